// The subtitles editor in its states, drawn by the real controller with the application's
// sheet, over sample hubs that answer at once and send nothing.
import { h } from '../ui/dom.js';
import { button } from '../ui/button.js';
import { conflict } from '../core/subtitle-sync.js';
import { createSubtitles } from '../screens/subtitles-view.js';

/** The application sheet the editor needs besides the gallery's; the gallery drops it on other routes. */
export const SUBTITLES_SHEETS = ['styles.css'];

const SAMPLE = [
  'WEBVTT',
  '00:00:01.200 --> 00:00:03.800\nBuenas tardes y bienvenidos\na la transmisión de Radio Sur.',
  '00:00:04.100 --> 00:00:06.900\nHoy conversamos con la ministra\nsobre las lluvias en Chiloé.',
  '00:00:07.300 --> 00:00:09.000\nGracias por la invitación.',
  '00:00:09.450 --> 00:00:12.800\nEmpecemos por lo que pasó\nel martes en Castro.',
  '00:01:02.000 --> 00:01:04.500\n¿Qué medidas se tomaron?',
].join('\n\n');

const OFFLINE = 'Sin conexión con Mirelo: Could not resolve host: mirelo.tv';

// A hub that answers the editor from `opened`; `conflicted` makes a save without force meet
// someone else's change.
function sampleStudio(opened, { conflicted = false } = {}) {
  return {
    openSubtitles: async () => structuredClone(opened),
    saveSubtitles: async (slug, videoId, text, { force = false } = {}) => {
      if (conflicted && !force) throw conflict();
      return { video: {}, base: { text, etag: '"muestra"' } };
    },
    removeSubtitles: async () => null,
    speechStatus: async () => ({ engine: true, model: true }),
    downloadModel: async () => {},
  };
}

const platform = { pickSubtitles: async () => null };
const server = { text: SAMPLE, source: 'server', base: { text: SAMPLE, etag: '"muestra"' }, error: null };
const VIDEO = { slug: 'radio-sur', videoId: 'muestra', onChange: () => {} };

function useSheets() {
  for (const href of SUBTITLES_SHEETS) {
    if (document.querySelector(`link[data-app-sheet="${href}"]`)) continue;
    document.head.append(h('link', { rel: 'stylesheet', href, 'data-app-sheet': href }));
  }
}

// One state of the editor mounted in a box, as the drawer's tab shows it.
function state(title, opened, { remote = true, conflicted = false, then } = {}) {
  const box = h('div', { class: 'g-subs-box' });
  // Each controller keeps its own dialogs out of the page: ids stay unique.
  const subtitles = createSubtitles({ studio: sampleStudio(opened, { conflicted }), platform, root: h('div', {}) });
  subtitles.mount(box, { ...VIDEO, remote }).then(() => then?.(box));
  return h('article', { class: 'ds-card g-demo' }, h('h3', {}, title), box);
}

const clickNamed = (text) => (box) => {
  [...box.querySelectorAll('button')].find((b) => b.textContent === text)?.click();
};

/** The mock-up: the editor in the drawer's tab in four states, and as its own dialog. */
export function mockSubtitles() {
  useSheets();
  const frame = h('main', { class: 'g-main g-subs' });
  const dialogEditor = createSubtitles({ studio: sampleStudio(server), platform, root: frame });
  const open = button({
    label: 'Abrir como diálogo',
    variant: 'secondary',
    class: 'g-subs-open',
    onClick: () => dialogEditor.edit({ ...VIDEO, remote: true }),
  });
  frame.append(
    h('section', { class: 'g-group' },
      h('h2', {}, 'Editor de subtítulos'),
      h('div', { class: 'g-row' }, open),
      h('div', { class: 'g-demos' },
        state('En Mirelo', server),
        state('Alguien los cambió', server, { conflicted: true, then: clickNamed('Guardar subtítulos') }),
        state('Copia de este computador', { text: SAMPLE, source: 'local', base: { text: null, etag: null }, error: null }, { remote: false }),
        state('Sin conexión y sin copia', { text: null, source: 'offline', base: { text: null, etag: null }, error: OFFLINE }, { remote: false }))));
  return frame;
}
