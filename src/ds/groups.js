// The gallery's component groups: every component of the kit in its states.
import { h } from '../ui/dom.js';
import { banner } from '../ui/banner.js';
import { button } from '../ui/button.js';
import { card } from '../ui/card.js';
import { dateTime } from '../ui/date-time.js';
import { drawer } from '../ui/drawer.js';
import { empty } from '../ui/empty.js';
import { fileDrop } from '../ui/file-drop.js';
import { header } from '../ui/header.js';
import { iconButton } from '../ui/icon-button.js';
import { menu } from '../ui/menu.js';
import { usageMeter, vuMeter } from '../ui/meter.js';
import { confirmModal } from '../ui/modal.js';
import { player } from '../ui/player.js';
import { progress } from '../ui/progress.js';
import { segmented } from '../ui/segmented.js';
import { select } from '../ui/select.js';
import { sidebar } from '../ui/sidebar.js';
import { skeleton } from '../ui/skeleton.js';
import { sparkline } from '../ui/sparkline.js';
import { statusPill } from '../ui/status-pill.js';
import { toggle } from '../ui/switch.js';
import { table } from '../ui/table.js';
import { choiceChips, tagInput } from '../ui/tag-chips.js';
import { textArea } from '../ui/text-area.js';
import { textField } from '../ui/text-field.js';
import { thumbnail } from '../ui/thumbnail.js';
import { showToast, toast } from '../ui/toast.js';
import { tray } from '../ui/tray.js';
import { trimmer } from '../ui/trimmer.js';
import { videoList } from '../ui/video-list.js';
import { createModelConsent } from '../widgets/model-consent.js';
import { APPS, BALANCE, CREDITS, DAYS, MORE, NAVIGATION, USER, VIDEOS } from './sample.js';

// ---- Demonstration frames ----

function demo(title, children, { wide = false } = {}) {
  return h('article', { class: wide ? 'ds-card g-demo g-wide' : 'ds-card g-demo' }, h('h3', {}, title), children);
}
function state(caption, component) {
  return h('div', { class: 'g-state' }, h('span', { class: 'g-caption' }, caption), component);
}
const row = (...children) => h('div', { class: 'g-row' }, children);
const grid = (...children) => h('div', { class: 'g-grid' }, children);

/** Adds a state class to the element, or to the control inside a field. */
function look(el, className, selector = null) {
  (selector ? el.querySelector(selector) : el).classList.add(className);
  return el;
}

/** Opens a dialog over the page and removes it when it closes. */
function openDialog(el) {
  el.classList.add('ds');
  el.addEventListener('close', () => el.remove(), { once: true });
  document.body.append(el);
  el.showModal();
}

// The speech model's consent over the page, with a download that only pretends: "ok" runs to
// the end, "hold" stops at 42 %, "fail" fails as a damaged download does.
const CONSENT_DEMOS = [
  ['Pedir el modelo', 'ok', false],
  ['Descargando', 'hold', true],
  ['Descarga fallida', 'fail', true],
];

async function openConsent(kind, accepted) {
  document.getElementById('model-consent')?.remove();
  const studio = {
    speechStatus: async () => ({ engine: true, model: false }),
    downloadModel: ({ signal, onProgress }) => new Promise((resolve, reject) => {
      let timer = null;
      signal.addEventListener('abort', () => {
        clearTimeout(timer);
        reject(new DOMException('Cancelado', 'AbortError'));
      }, { once: true });
      if (kind === 'fail') {
        timer = setTimeout(() => reject(new Error('La descarga llegó dañada. Inténtalo otra vez.')), 0);
        return;
      }
      let fraction = kind === 'hold' ? 0.42 : 0;
      onProgress(fraction);
      const step = () => {
        if (kind === 'hold') return;
        fraction = Math.min(1, fraction + 0.07);
        onProgress(fraction);
        if (fraction >= 1) resolve();
        else timer = setTimeout(step, 250);
      };
      timer = setTimeout(step, 250);
    }),
  };
  const consent = createModelConsent({ studio });
  consent.ensureModel().then(() => consent.element.remove());
  await new Promise((resolve) => setTimeout(resolve, 0));
  if (accepted) consent.element.querySelector('.ds-btn-primary').click();
}

const videoTabs = () => [
  { label: 'Detalles', content: h('div', { class: 'g-stack' }, textField({ label: 'Título', value: VIDEOS[0].title }), textArea({ label: 'Descripción', value: 'Prédica del pastor Luis Fuentes.', max: 2000 })) },
  { label: 'Publicación', content: segmented({ label: 'Publicación', options: ['Oculto', 'Ahora', 'Programar'], manual: true }) },
  { label: 'Subtítulos', content: h('p', {}, 'Subtítulos en español hechos en tu computador.') },
  { label: 'Estadísticas', content: sparkline({ values: DAYS, label: 'Minutos vistos', value: '2.776 min' }) },
  { label: 'Compartir', content: textField({ label: 'Enlace', value: 'https://mirelo.tv/v/a1b2c3', mono: true, readonly: true }) },
];

// ---- Groups ----

const SWATCHES = ['surface-0', 'surface-1', 'surface-2', 'border', 'border-strong', 'text-1', 'text-2', 'text-3',
  'ink', 'lime', 'ok', 'warn', 'error', 'live', 'live-solid', 'focus'];
const TYPE = [
  ['display', '12.500 reproducciones'],
  ['title', 'Biblioteca'],
  ['section', 'Últimos videos'],
  ['body', 'Studio convierte tus videos en tu computador.'],
  ['detail', 'Máximo 4 horas por video'],
];

function tokensGroup() {
  const swatches = SWATCHES.map((name) => {
    const chip = h('span', { class: 'g-swatch-chip' });
    chip.style.background = `var(--ds-${name})`;
    return h('figure', { class: 'g-swatch' }, chip, h('figcaption', { class: 'g-caption' }, name));
  });
  const type = TYPE.map(([name, text]) => {
    const line = h('p', {}, text);
    line.style.font = `var(--ds-${name})`;
    return state(name, line);
  });
  const mono = h('p', {}, '01:12:44 · https://live.mirelo.tv/rvn/index.m3u8');
  mono.style.font = 'var(--ds-mono)';
  type.push(state('mono', mono));
  const spaces = [1, 2, 3, 4, 5, 6, 7].map((n) => {
    const bar = h('span', { class: 'g-space-bar' });
    bar.style.width = `var(--ds-space-${n})`;
    return state(`space-${n}`, bar);
  });
  const radii = [1, 2, 3].map((n) => {
    const box = h('span', { class: 'g-radius-box' });
    box.style.borderRadius = `var(--ds-radius-${n})`;
    return state(`radius-${n}`, box);
  });
  const levels = [0, 1, 2].map((n) => h('div', { class: `g-elev ds-elev-${n}` }, `Nivel ${n}`));
  return [
    demo('Colores', h('div', { class: 'g-swatches' }, swatches), { wide: true }),
    demo('Tipografía', h('div', { class: 'g-stack' }, type), { wide: true }),
    demo('Espacios y radios', [h('div', { class: 'g-stack' }, spaces), row(radii)]),
    demo('Elevación', row(levels)),
  ];
}

const VARIANTS = [
  ['primary', 'Subir video'],
  ['secondary', 'Guardar cambios'],
  ['ghost', 'Cancelar'],
  ['danger', 'Eliminar'],
];
const STATES = [
  ['normal', {}, null],
  ['hover', {}, 'is-hover'],
  ['foco', {}, 'is-focus'],
  ['deshabilitado', { disabled: true }, null],
  ['cargando', { loading: true }, null],
];
const MENU_ITEMS = [
  { label: 'Copiar enlace', iconName: 'copy' },
  { label: 'Estadísticas', iconName: 'stats', disabled: true },
  '-',
  { label: 'Eliminar', iconName: 'trash', danger: true },
];

function actionsGroup() {
  const buttons = VARIANTS.map(([variant, label]) => row(STATES.map(([caption, options, cls]) => state(caption,
    button({ label, variant, class: cls ?? '', ...options })))));
  const sizes = row(['sm', 'md', 'lg'].map((size) => state(size,
    button({ label: 'Subir', variant: 'primary', size, iconName: 'upload' }))));
  const iconButtons = row(STATES.slice(0, 4).map(([caption, options, cls]) => state(caption,
    iconButton({ iconName: 'more', label: 'Más acciones', class: cls ?? '', ...options }))));
  const menus = row(
    state('abierto', menu({ trigger: iconButton({ iconName: 'more', label: 'Acciones del video' }), items: MENU_ITEMS, align: 'start', open: true, label: 'Acciones del video' })),
    state('cerrado', menu({ trigger: button({ label: 'Acciones', iconName: 'more' }), items: MENU_ITEMS, align: 'start', label: 'Acciones' })),
  );
  return [
    demo('Botones', h('div', { class: 'g-stack' }, buttons), { wide: true }),
    demo('Tamaños', sizes),
    demo('Botón de icono', iconButtons),
    demo('Menú', h('div', { class: 'g-menu-room' }, menus), { wide: true }),
  ];
}

function fieldsGroup() {
  const text = (options) => textField({ label: 'Título', placeholder: 'Nombre del video', ...options });
  return [
    demo('Campo de texto', grid(
      state('normal', text({})),
      state('hover', look(text({}), 'is-hover', 'input')),
      state('foco', look(text({ value: 'Culto de domingo' }), 'is-focus', 'input')),
      state('deshabilitado', text({ value: 'Culto de domingo', disabled: true })),
      state('error', text({ error: 'Escribe un título' })),
      state('cargando', text({ loading: true })),
      state('monoespaciado', textField({ label: 'Enlace', value: 'https://mirelo.tv/v/a1b2c3', mono: true, readonly: true, help: 'Solo lectura' })),
    ), { wide: true }),
    demo('Área de texto', grid(
      state('contador', textArea({ label: 'Descripción', value: 'Prédica del pastor Luis Fuentes.', max: 2000 })),
      state('error', textArea({ label: 'Descripción', error: 'Máximo 2000 caracteres' })),
      state('deshabilitado', textArea({ label: 'Descripción', value: 'Sin cambios', disabled: true })),
    ), { wide: true }),
    demo('Selección', grid(
      state('normal', select({ label: 'Calidad máxima', options: ['1080p', '720p', '480p'] })),
      state('foco', look(select({ label: 'Calidad máxima', options: ['1080p', '720p', '480p'], value: '720p' }), 'is-focus', 'select')),
      state('error', select({ label: 'Lista', options: ['Elige una lista', 'Cultos'], error: 'Elige una lista' })),
      state('deshabilitado', select({ label: 'Calidad máxima', options: ['1080p'], disabled: true })),
    ), { wide: true }),
    demo('Control segmentado', h('div', { class: 'g-stack' },
      state('normal', segmented({ label: 'Publicación', options: ['Oculto', 'Ahora', 'Programar'], manual: true })),
      state('deshabilitado', segmented({ label: 'Publicación', options: ['Oculto', 'Ahora', 'Programar'], value: 'Ahora', disabled: true })))),
    demo('Interruptores', h('div', { class: 'g-stack' },
      state('apagado', toggle({ label: 'Subtítulos automáticos' })),
      state('encendido', toggle({ label: 'Subtítulos automáticos', checked: true })),
      state('con ayuda', toggle({ label: 'Cifrar segmentos', help: 'Solo quien tenga la llave puede ver el video' })),
      state('foco', toggle({ label: 'Avisarme al terminar', class: 'is-focus' })),
      state('deshabilitado', toggle({ label: 'Respaldar el original', disabled: true })),
      state('cargando y encendido', toggle({ label: 'Respaldar el original', checked: true, loading: true })))),
    demo('Etiquetas y opciones', grid(
      state('normal', tagInput({ label: 'Etiquetas', tags: ['Culto', 'Prédica'] })),
      state('error', tagInput({ label: 'Etiquetas', tags: ['Culto'], error: 'Máximo 10 etiquetas' })),
      state('deshabilitado', tagInput({ label: 'Etiquetas', tags: ['Culto'], disabled: true })),
      state('opciones', choiceChips({ label: 'Listas de la app', options: ['Cultos', 'Estudios', 'Juveniles'], selected: ['Cultos'] })),
      state('opciones con error', h('div', { class: 'g-stack-tight' },
        choiceChips({ label: 'Listas de la app', options: ['Cultos', 'Estudios'] }),
        h('p', { class: 'ds-field-error' }, 'La lista «Cultos» está llena'))),
      state('opciones deshabilitadas', choiceChips({ label: 'Listas de la app', options: ['Cultos', 'Estudios'], selected: ['Estudios'], disabled: true })),
    ), { wide: true }),
    demo('Fecha y hora', grid(
      state('normal', dateTime({ label: 'Publicar', date: '2025-03-22', time: '19:00' })),
      state('error', dateTime({ label: 'Publicar', date: '2025-03-01', time: '09:00', error: 'Elige una hora futura' })),
      state('deshabilitado', dateTime({ label: 'Publicar', date: '2025-03-22', time: '19:00', disabled: true })),
    ), { wide: true }),
    demo('Zona para soltar archivos', grid(
      state('normal', fileDrop({})),
      state('arrastrando', fileDrop({ over: true })),
      state('compacta', fileDrop({ compact: true, title: 'Agrega más videos' })),
      state('error', fileDrop({ error: 'Ese archivo no es un video' })),
      state('cargando', fileDrop({ loading: true })),
      state('deshabilitada', fileDrop({ disabled: true })),
    ), { wide: true }),
  ];
}

function structureGroup() {
  const side = (options) => sidebar({ items: NAVIGATION, more: MORE, cta: { ...CREDITS, note: BALANCE }, ...options });
  const openDrawer = button({
    label: 'Abrir cajón',
    onClick: () => openDialog(drawer({ title: VIDEOS[0].title, items: videoTabs(), footer: button({ label: 'Guardar cambios', variant: 'primary' }) })),
  });
  const openModal = button({
    label: 'Abrir modal',
    variant: 'danger',
    onClick: () => {
      const dialog = confirmModal({
        title: '¿Eliminar este video?',
        message: 'Se borra del servicio y de tu app. No se puede deshacer.',
        confirm: 'Eliminar',
        danger: true,
        onConfirm: () => dialog.close(),
      });
      openDialog(dialog);
    },
  });
  return [
    demo('Encabezado', header({ apps: APPS, app: APPS[0], user: USER, notifications: 2 }), { wide: true }),
    demo('Barra lateral', row(
      state('ampliada', h('div', { class: 'g-side-box' }, side({ current: 'library' }))),
      state('plegada', h('div', { class: 'g-side-box' }, side({ current: 'usage', collapsed: true }))),
    ), { wide: true }),
    demo('Tarjetas', grid(
      card({ title: 'Culto de domingo', actions: statusPill({ status: 'ready' }), children: h('p', {}, 'Subido el 16 de marzo.') }),
      card({ title: 'Uso del mes', children: skeleton({}) }),
      card({
        title: 'Estadísticas',
        children: banner({ tone: 'error', title: 'No se pudieron cargar', message: 'Revisa tu conexión.', action: button({ label: 'Reintentar', size: 'sm' }) }),
      }),
    ), { wide: true }),
    demo('Cajón', h('div', { class: 'g-stack' },
      drawer({ title: VIDEOS[0].title, items: videoTabs(), inline: true, footer: button({ label: 'Guardar cambios', variant: 'primary' }) }),
      row(openDrawer)), { wide: true }),
    demo('Confirmación', h('div', { class: 'g-stack' },
      h('div', { class: 'g-backdrop' },
        confirmModal({ title: '¿Eliminar este video?', message: 'Se borra del servicio y de tu app. No se puede deshacer.', confirm: 'Eliminar', danger: true, inline: true }),
        confirmModal({ title: '¿Publicar ahora?', message: 'El video queda visible en tu app.', confirm: 'Publicar', loading: true, inline: true }),
        confirmModal({ title: '¿Eliminar este video?', message: 'Se borra del servicio y de tu app.', confirm: 'Eliminar', danger: true, error: 'No se pudo eliminar. Intenta otra vez.', inline: true })),
      row(openModal)), { wide: true }),
    demo('Consentimiento del modelo de voz', row(
      CONSENT_DEMOS.map(([label, kind, accepted]) => button({ label, onClick: () => openConsent(kind, accepted) })))),
    demo('Bandeja', h('div', { class: 'g-stack' },
      state('en cola y en vivo', tray({ count: 3, live: '01:12:44', queue: { summary: '3 videos en cola · 42 %', value: 42 } })),
      state('con las subidas abiertas', tray({ count: 2, open: true, queue: { summary: '2 videos en cola · 80 %', value: 80 } })),
      state('vacía', tray({}))), { wide: true }),
  ];
}

function stateGroup() {
  const stack = h('div', { class: 'g-toasts', 'aria-live': 'polite' });
  const add = button({
    label: 'Mostrar aviso',
    onClick: () => showToast({ host: stack, tone: 'ok', message: 'Video publicado en tu app.' }),
  });
  return [
    demo('Píldoras de estado', row(
      ['ready', 'processing', 'scheduled', 'hidden', 'error'].map((status) => statusPill({ status })),
      statusPill({ status: 'live', detail: '01:12:44' }),
      statusPill({ status: 'live' }),
    ), { wide: true }),
    demo('Barras de avance', h('div', { class: 'g-stack' },
      progress({ label: 'Convirtiendo a 1080p', value: 42, detail: '42 % · quedan 6 min' }),
      progress({ label: 'En pausa: sin conexión', value: 63, state: 'paused' }),
      progress({ label: 'La conversión falló', value: 18, state: 'error' }),
      progress({ label: 'Preparando', value: null }),
      progress({ label: 'Subido', value: 100 }),
      progress({ label: 'Compacta', value: 30, compact: true })), { wide: true }),
    demo('Esqueletos', row(
      h('div', { class: 'g-grow' }, skeleton({})),
      h('div', { class: 'g-grow' }, skeleton({ kinds: ['video', 'line', 'line'] })))),
    demo('Vacío', empty({ title: 'Todavía no hay videos', text: 'Los que subas aparecen aquí.', action: button({ label: 'Subir videos', variant: 'primary', iconName: 'upload' }) })),
    demo('Avisos', h('div', { class: 'g-stack' },
      toast({ tone: 'ok', message: 'Video publicado en tu app.' }),
      toast({ tone: 'info', message: 'Hay una nueva versión de Studio.', action: button({ label: 'Ver novedades', size: 'sm', variant: 'ghost' }) }),
      toast({ tone: 'warn', message: 'Queda poco espacio en tu plan.' }),
      toast({ tone: 'error', message: 'No se pudo subir el video.' }),
      row(add),
      stack), { wide: true }),
    demo('Banners', h('div', { class: 'g-stack' },
      banner({ tone: 'ok', title: 'Todo al día', message: 'Tus videos están subidos.' }),
      banner({ tone: 'info', title: 'Subtítulos en camino', message: 'Studio los hace en tu computador.' }),
      banner({ tone: 'warn', title: 'Queda poco espacio', message: 'Usaste el 86 % de tu plan.', action: button({ label: 'Ver planes', size: 'sm' }) }),
      banner({ tone: 'error', title: 'Sin conexión', message: 'Las subidas siguen cuando vuelva.' })), { wide: true }),
  ];
}

function dataGroup() {
  return [
    demo('Lista de videos', videoList({ videos: VIDEOS, selected: 'b' }), { wide: true }),
    demo('Cuadrícula de videos', videoList({ videos: VIDEOS, view: 'grid' }), { wide: true }),
    demo('Lista cargando y vacía', row(
      h('div', { class: 'g-grow' }, videoList({ loading: true })),
      h('div', { class: 'g-grow' }, videoList({ videos: [] }))), { wide: true }),
    demo('Medidores de uso', h('div', { class: 'g-stack' },
      usageMeter({ label: 'Entrega', used: 27, total: 200, unit: 'GB' }),
      usageMeter({ label: 'Video guardado', used: 860, total: 1000, unit: 'min' }),
      usageMeter({ label: 'Almacenamiento', used: 5, total: 5, unit: 'GB' }))),
    demo('Medidores de audio', h('div', { class: 'g-stack' },
      state('con señal', vuMeter({ levels: [0.62, 0.55] })),
      state('saturando', vuMeter({ levels: [1, 0.93] })),
      state('apagado', vuMeter({ levels: [0.5, 0.5], off: true })))),
    demo('Líneas', row(
      h('div', { class: 'g-grow' }, sparkline({ values: DAYS, label: 'Minutos vistos', value: '2.776 min' })),
      h('div', { class: 'g-grow' }, sparkline({ values: new Array(14).fill(0), label: 'Reproducciones', value: '0' })))),
    demo('Tablas', h('div', { class: 'g-stack' },
      table({
        caption: 'Videos más vistos',
        columns: [{ label: 'Video' }, { label: 'Vistas', numeric: true }, { label: 'Minutos', numeric: true }],
        rows: [[VIDEOS[0].title, '1.240', '18.600'], [VIDEOS[1].title, '830', '9.120'], [VIDEOS[2].title, '412', '3.050']],
      }),
      table({ caption: 'Países', columns: [{ label: 'País' }, { label: 'Vistas', numeric: true }], rows: [] })), { wide: true }),
  ];
}

function videoGroup() {
  return [
    demo('Miniaturas', grid(
      VIDEOS.slice(0, 3).map((v) => state(v.duration, thumbnail({ duration: v.duration, tone: v.tone }))),
      state('cargando', thumbnail({ loading: true })),
    ), { wide: true }),
    demo('Reproductor', grid(
      state('normal', player({ duration: 2700, position: 754, badge: statusPill({ status: 'ready' }) })),
      state('cargando', player({ duration: 2700, loading: true })),
      state('error', player({ duration: 2700, error: 'No se puede mostrar este formato' })),
    ), { wide: true }),
    demo('Recorte', h('div', { class: 'g-stack' },
      state('45 minutos recortado', trimmer({ duration: 2700, start: 95, end: 2580 })),
      state('deshabilitado', trimmer({ duration: 2700, start: 0, end: 2700, disabled: true }))), { wide: true }),
  ];
}

export const GROUPS = [
  { id: 'tokens', title: 'Tokens', build: tokensGroup },
  { id: 'acciones', title: 'Acciones', build: actionsGroup },
  { id: 'campos', title: 'Campos', build: fieldsGroup },
  { id: 'estructura', title: 'Estructura', build: structureGroup },
  { id: 'estado', title: 'Estado', build: stateGroup },
  { id: 'datos', title: 'Datos', build: dataGroup },
  { id: 'video', title: 'Video', build: videoGroup },
];
