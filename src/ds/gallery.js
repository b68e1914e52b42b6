// The development component gallery: every component of the kit in its
// states, a few still mock-ups of whole screens, and a theme switch. It needs
// neither the service nor the native host.
import { h } from '../ui/dom.js';
import { segmented } from '../ui/segmented.js';
import { applyTheme } from '../widgets/theme.js';
import { GROUPS } from './groups.js';
import { NARROW, mockHome, mockMore, mockUploads } from './mock-app.js';
import { mockLive } from './mock-live.js';
import { mockSubtitles } from './mock-subtitles.js';
import { mockAuto } from './mock-auto.js';
import { mockLibrary } from './mock-library.js';
import { LOGIN_SHEETS, mockLogin } from './mock-login.js';
import { JOB_SHEETS, mockJobs } from './mock-jobs.js';
import { mockCredits, mockDirect } from './mock-credits.js';
import { QUEUE_SHEETS, mockQueue } from './mock-queue.js';
import { STATS_SHEETS, mockStats, mockStatsFallback } from './mock-stats.js';

const TITLE = 'Mirelo Studio · Sistema de diseño';
const SHEETS = ['ui/tokens.css', 'ui/components.css', 'views.css', 'ds/gallery.css'];

export const ROUTES = [
  ['', 'Todo'],
  ['tokens', 'Tokens'],
  ['acciones', 'Acciones'],
  ['campos', 'Campos'],
  ['estructura', 'Estructura'],
  ['estado', 'Estado'],
  ['datos', 'Datos'],
  ['video', 'Video'],
  ['app', 'Maqueta: app'],
  ['mas', 'Maqueta: «Más»'],
  ['subidas', 'Maqueta: subidas'],
  ['creditos', 'Maqueta: créditos'],
  ['directo', 'Maqueta: directo sin activar'],
  ['vivo', 'Maqueta: sala de control'],
  ['subtitulos', 'Maqueta: subtítulos'],
  ['automatico', 'Maqueta: automático'],
  ['biblioteca', 'Maqueta: biblioteca'],
  ['entrar', 'Maqueta: inicio de sesión'],
  ['tarjetas', 'Maqueta: tarjetas de subida'],
  ['panel', 'Maqueta: panel de subidas'],
  ['estadisticas', 'Maqueta: estadísticas'],
  ['estadisticas-uso', 'Maqueta: estadísticas sin datos'],
];

const MOCKS = {
  app: mockHome,
  mas: mockMore,
  subidas: mockUploads,
  vivo: mockLive,
  subtitulos: mockSubtitles,
  automatico: mockAuto,
  biblioteca: mockLibrary,
  entrar: mockLogin,
  tarjetas: mockJobs,
  creditos: mockCredits,
  directo: mockDirect,
  panel: mockQueue,
  estadisticas: mockStats,
  'estadisticas-uso': mockStatsFallback,
};

// Mock-ups drawn with the application's own sheets rather than inside a kit
// box: the sheets join on their route and leave on any other.
const APP_LOOK = {
  entrar: LOGIN_SHEETS, tarjetas: JOB_SHEETS, panel: QUEUE_SHEETS, estadisticas: STATS_SHEETS, 'estadisticas-uso': STATS_SHEETS,
};

function appSheets(route) {
  const wanted = APP_LOOK[route] ?? [];
  for (const link of document.querySelectorAll('link[data-app-sheet]')) {
    if (!wanted.includes(link.dataset.appSheet)) link.remove();
  }
  for (const href of wanted) {
    if (document.querySelector(`link[data-app-sheet="${href}"]`)) continue;
    document.head.append(h('link', { rel: 'stylesheet', href, 'data-app-sheet': href }));
  }
}

const THEMES = [
  { value: 'system', label: 'Sistema' },
  { value: 'light', label: 'Claro' },
  { value: 'dark', label: 'Oscuro' },
];

// The theme choice survives re-renders, not a reload.
let theme = 'system';

/** The route: the third part of the fragment split at "/", empty when absent. */
export function routeOf(hash) {
  return String(hash ?? '').split('/')[2] ?? '';
}

function loadSheet(href) {
  return new Promise((resolve, reject) => {
    const link = h('link', { rel: 'stylesheet', href });
    link.addEventListener('load', () => resolve(), { once: true });
    link.addEventListener('error', () => reject(new Error(`No se pudo cargar ${href}`)), { once: true });
    document.head.append(link);
  });
}

/** Paints the gallery for the current address fragment. */
export function render() {
  const route = routeOf(location.hash);
  appSheets(route);
  document.body.classList.toggle('ds', !Object.hasOwn(APP_LOOK, route));
  if (Object.hasOwn(MOCKS, route)) {
    document.body.replaceChildren(MOCKS[route]());
    return;
  }
  const top = h('header', { class: 'g-top' },
    h('h1', {}, TITLE),
    segmented({
      label: 'Tema',
      options: THEMES,
      value: theme,
      onChange: (next) => {
        theme = next;
        applyTheme(next);
      },
    }));
  const nav = h('nav', { class: 'g-nav', 'aria-label': 'Galería' },
    h('ul', {}, ROUTES.map(([id, text]) => h('li', {},
      h('a', { href: id ? `#/ds/${id}` : '#/ds', 'aria-current': id === route ? 'page' : null }, text)))));
  const groups = route ? GROUPS.filter((g) => g.id === route) : GROUPS;
  const main = h('main', { class: 'g-main' },
    groups.map((g) => h('section', { class: 'g-group', id: g.id },
      h('h2', {}, g.title),
      h('div', { class: 'g-demos' }, g.build()))));
  document.body.replaceChildren(top, nav, main);
}

/** Replaces the application with the gallery; called once by the boot module. */
export async function openGallery() {
  // The gallery shares no styles with the application.
  for (const link of document.querySelectorAll('link[rel~="stylesheet"]')) link.remove();
  await Promise.all(SHEETS.map(loadSheet));
  document.title = TITLE;
  render();
  window.addEventListener('hashchange', () => {
    render();
    window.scrollTo(0, 0);
  });
  // A mock-up folds or unfolds its sidebar with the window, as the shell does.
  matchMedia(NARROW).addEventListener('change', () => {
    if (Object.hasOwn(MOCKS, routeOf(location.hash))) render();
  });
  document.documentElement.dataset.ready = 'true';
}
