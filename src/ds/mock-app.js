// Still mock-ups of whole screens inside the real frame pieces. They save and
// send nothing.
import { h } from '../ui/dom.js';
import { button } from '../ui/button.js';
import { card } from '../ui/card.js';
import { header } from '../ui/header.js';
import { icon } from '../ui/icons.js';
import { iconButton } from '../ui/icon-button.js';
import { usageMeter } from '../ui/meter.js';
import { progress } from '../ui/progress.js';
import { sidebar } from '../ui/sidebar.js';
import { sparkline } from '../ui/sparkline.js';
import { statusPill } from '../ui/status-pill.js';
import { toggle } from '../ui/switch.js';
import { textField } from '../ui/text-field.js';
import { thumbnail } from '../ui/thumbnail.js';
import { tray } from '../ui/tray.js';
import { videoList } from '../ui/video-list.js';
import { APPS, BALANCE, CREDITS, DAYS, MORE, NAVIGATION, USER, VIDEOS } from './sample.js';

/** The narrow window in which the shell folds its sidebar; the mock-ups do the same. */
export const NARROW = '(max-width: 899px)';

/** Header, sidebar and tray around a mock-up's content. */
export function mockFrame({ current, moreOpen = false, items = NAVIGATION, trayOptions = {}, content }) {
  const collapsed = matchMedia(NARROW).matches;
  return h('div', { class: 'g-frame' },
    header({ apps: APPS, app: APPS[0], user: USER, notifications: null }),
    h('div', { class: 'g-frame-body' },
      h('div', { class: 'g-frame-side' },
        sidebar({ items, more: MORE, moreOpen, cta: { ...CREDITS, note: BALANCE }, current, collapsed })),
      h('main', { class: 'g-frame-main' }, content)),
    h('div', { class: 'g-frame-tray' }, tray({ controls: 'g-mock-panel', ...trayOptions })));
}

/** A page head: the title and its actions. */
export function pageHead(title, ...actions) {
  return h('div', { class: 'g-page-head' }, h('h1', {}, title), h('div', { class: 'g-actions' }, actions));
}

const queueTray = (n, percent, extra = {}) => ({
  count: n,
  queue: { summary: `${n} ${n === 1 ? 'video' : 'videos'} en cola · ${percent} %`, value: percent },
  ...extra,
});

export function mockHome() {
  const next = VIDEOS.find((v) => v.status === 'scheduled');
  return mockFrame({
    current: 'home',
    trayOptions: queueTray(3, 42),
    content: h('div', { class: 'g-page' },
      pageHead('Inicio', button({ label: 'Subir videos', variant: 'primary', iconName: 'upload' })),
      h('div', { class: 'g-columns' },
        card({
          title: 'Últimos videos',
          actions: button({ label: 'Ver biblioteca', variant: 'ghost', size: 'sm' }),
          children: videoList({ videos: VIDEOS, label: 'Últimos videos' }),
        }),
        h('div', { class: 'g-stack' },
          card({
            title: 'Próxima publicación',
            actions: statusPill({ status: 'scheduled' }),
            children: [
              h('div', { class: 'g-media-row' },
                thumbnail({ duration: next.duration, tone: next.tone }),
                h('div', { class: 'g-stack-tight' },
                  h('strong', {}, next.title),
                  h('span', {}, 'Sábado 22 de marzo, 19:00'),
                  h('small', { class: 'g-muted' }, 'Hora de Chile (America/Santiago)'))),
            ],
          }),
          card({
            title: 'Uso del mes',
            children: [
              usageMeter({ label: 'Video guardado', used: 135, total: 1000, unit: 'min' }),
              usageMeter({ label: 'Entrega', used: 172, total: 200, unit: 'GB' }),
              sparkline({ values: DAYS, label: 'Minutos vistos', value: '2.776 min' }),
            ],
          })))),
  });
}

export function mockMore() {
  const folder = (path, detail, on) => h('div', { class: 'g-list-row' },
    icon({ name: 'auto' }),
    h('div', { class: 'g-stack-tight g-grow' }, h('strong', { class: 'ds-mono' }, path), h('small', { class: 'g-muted' }, detail)),
    toggle({ label: 'Subir solos', checked: on }));
  const template = (name, detail) => h('div', { class: 'g-list-row' },
    icon({ name: 'copy' }),
    h('div', { class: 'g-stack-tight g-grow' }, h('strong', {}, name), h('small', { class: 'g-muted' }, detail)),
    iconButton({ iconName: 'more', label: `Acciones de ${name}`, size: 'sm' }));
  return mockFrame({
    current: 'auto',
    moreOpen: true,
    trayOptions: queueTray(1, 12),
    content: h('div', { class: 'g-page' },
      pageHead('Automático', button({ label: 'Vigilar una carpeta', variant: 'primary', iconName: 'auto' })),
      h('div', { class: 'g-cards' },
        card({
          title: 'Carpetas vigiladas',
          children: [
            folder('~/Videos/Cultos', '3 videos subidos esta semana', true),
            folder('~/Escritorio/Juveniles', 'Sin videos nuevos', false),
          ],
        }),
        card({
          title: 'Plantillas',
          children: [
            template('Culto de domingo', 'Título, etiquetas y lista «Cultos»'),
            template('Estudio bíblico', 'Programado a las 19:00 · subtítulos'),
          ],
        }))),
  });
}

export function mockUploads() {
  const converting = card({
    title: 'Culto de domingo.mov',
    actions: statusPill({ status: 'processing', detail: '42 %' }),
    children: [
      progress({ label: 'Paso 2 de 6 · Convirtiendo a 1080p', value: 42, detail: '42 % · quedan 6 min' }),
      h('div', { class: 'g-actions' }, button({ label: 'Cancelar', variant: 'ghost' })),
    ],
  });
  const probed = card({
    title: 'Estudio bíblico.mp4',
    actions: h('span', { class: 'g-muted' }, '48:32 · 1080p · 2,1 GB'),
    children: h('div', { class: 'g-media-row' },
      thumbnail({ duration: '48:32', tone: 1 }),
      h('p', { class: 'g-muted' }, 'Listo para convertir. Revisa los datos y súbelo cuando quieras.')),
  });
  const details = card({
    title: 'Datos del video',
    children: [
      textField({ label: 'Título', value: 'Estudio bíblico: Romanos 8' }),
      h('div', { class: 'g-actions' }, button({ label: 'Convertir y subir', variant: 'primary' })),
    ],
  });
  return mockFrame({
    current: null,
    trayOptions: { ...queueTray(2, 42), open: true },
    content: h('section', { class: 'g-panel', id: 'g-mock-panel', 'aria-label': 'Subidas' },
      h('div', { class: 'g-page-head' },
        h('h1', {}, 'Subidas'),
        iconButton({ iconName: 'close', label: 'Cerrar las subidas' })),
      h('div', { class: 'g-columns' },
        h('div', { class: 'g-stack' }, converting, probed),
        details)),
  });
}
