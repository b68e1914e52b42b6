// Still mock-up of a live control room. It does nothing when clicked.
import { h } from '../ui/dom.js';
import { button } from '../ui/button.js';
import { card } from '../ui/card.js';
import { dot } from '../ui/icons.js';
import { iconButton } from '../ui/icon-button.js';
import { vuMeter } from '../ui/meter.js';
import { player } from '../ui/player.js';
import { statusPill } from '../ui/status-pill.js';
import { table } from '../ui/table.js';
import { mockFrame, pageHead } from './mock-app.js';
import { NAVIGATION } from './sample.js';

const LINKS = [
  ['Enlace', 'https://mirelo.tv/v/radio-vida-nueva/en-vivo'],
  ['Código para incrustar', '<iframe src="https://mirelo.tv/embed/rvn-live"></iframe>'],
  ['Lista de la señal', 'https://live.mirelo.tv/rvn/principal/index.m3u8'],
];

export function mockLive() {
  const items = NAVIGATION.map((item) => (item.id === 'live' ? { ...item, badge: 'Al aire', live: true } : item));
  const signal = card({
    title: 'Señal',
    children: [
      h('ul', { class: 'g-plain' },
        ['1080p', '720p', '480p'].map((q) => h('li', { class: 'g-ok-line' }, dot(), h('span', {}, `${q} · OK`)))),
      h('p', { class: 'g-muted' }, 'Entrada 1920 × 1080 · 30 cuadros por segundo'),
    ],
  });
  const share = card({
    title: 'Compartir',
    children: LINKS.map(([label, value]) => h('div', { class: 'g-list-row' },
      h('div', { class: 'g-stack-tight g-grow' }, h('small', { class: 'g-muted' }, label), h('code', { class: 'g-ellipsis' }, value)),
      iconButton({ iconName: 'copy', label: `Copiar ${label.toLowerCase()}`, size: 'sm' }))),
  });
  const onAir = card({
    title: 'Al aire',
    actions: statusPill({ status: 'live', detail: '01:12:44' }),
    children: [
      h('p', { class: 'g-big' }, '01:12:44'),
      button({ label: 'Terminar transmisión', variant: 'danger', size: 'lg' }),
      h('small', { class: 'g-muted' }, 'Antes de terminar, Studio pide confirmación.'),
    ],
  });
  const health = card({
    title: 'Salud',
    children: table({
      caption: 'Medido cada 10 segundos',
      columns: [{ label: 'Medida' }, { label: 'Ahora', numeric: true }],
      rows: [
        ['Subida', '6,2 Mb/s'],
        ['Retraso', '4,1 s'],
        ['Procesador', '38 %'],
        ['Gráficos', '21 %'],
        ['Cuadros perdidos', '0'],
      ],
    }),
  });
  const viewers = card({
    title: 'Espectadores ahora',
    children: [h('p', { class: 'g-big' }, '214'), h('small', { class: 'g-muted' }, 'Aproximado, sin datos personales.')],
  });
  return mockFrame({
    current: 'live',
    items,
    trayOptions: {
      live: '01:12:44',
      count: 1,
      queue: { summary: '1 video en cola · 12 %', value: 12 },
    },
    content: h('div', { class: 'g-page' },
      pageHead('Canal principal', button({ label: 'Todos los canales', variant: 'ghost' })),
      h('div', { class: 'g-columns' },
        h('div', { class: 'g-stack' },
          player({ live: true, label: 'Señal de entrada', playing: true, badge: statusPill({ status: 'live' }) }),
          vuMeter({ levels: [0.62, 0.58], label: 'Audio de la señal' }),
          h('div', { class: 'g-cards' }, signal, share)),
        h('div', { class: 'g-stack' }, onAir, health, viewers))),
  });
}
