// The real "Automático" screen inside the frame, painted from sample folders and
// templates by a stand-in hub that keeps changes in memory and sends nothing.
import { setupAutomation } from '../screens/automation-view.js';
import { h } from '../ui/dom.js';
import { mockFrame } from './mock-app.js';

const APPS = [
  { slug: 'radio', name: 'Radio Vida Nueva' },
  { slug: 'tv', name: 'Iglesia Central TV' },
];

const ROWS = [
  { id: 'r1', title: 'Destacados' },
  { id: 'r2', title: 'Cultos' },
  { id: 'r3', title: 'Programas juveniles' },
];

function sample() {
  const templates = new Map([
    ['radio', [
      { id: 't1', name: 'Culto de domingo', title: 'Culto del {fecha}', description: 'Transmisión completa.', tags: ['culto', 'domingo'],
        galleryRows: ['r2'], publishMode: 'schedule', schedule: { weekday: 0, time: '12:30' } },
      { id: 't2', name: 'Estudio bíblico', title: '', description: '', tags: [], galleryRows: [], publishMode: 'now', schedule: null },
    ]],
    ['tv', []],
  ]);
  const folders = [
    { id: 'f1', path: '/home/marta/Videos/Cultos', appSlug: 'radio', templateId: 't1', paused: false, handled: [], error: null,
      lastFile: 'culto-2025-03-16.mp4' },
    { id: 'f2', path: '/media/marta/GRABADORA/DCIM/100MEDIA/Estudios bíblicos de los miércoles', appSlug: 'radio', templateId: 'borrada',
      paused: false, handled: [], error: 'La plantilla elegida ya no existe. Elige otra.', lastFile: null },
    { id: 'f3', path: '/home/marta/Escritorio/Juveniles', appSlug: 'tv', templateId: null, paused: true, handled: [], error: null,
      lastFile: null },
  ];
  let view = null;
  const changed = async () => view?.render();
  const find = (id) => folders.find((folder) => folder.id === id);
  const studio = {
    signedIn: true,
    state: { appSlug: 'radio', apps: APPS, folders },
    folders: {
      list: folders,
      add: async () => null,
      async update(id, { paused, templateId } = {}) {
        const folder = find(id);
        if (paused !== undefined) folder.paused = Boolean(paused);
        if (templateId !== undefined) folder.templateId = templateId || null;
        folder.error = null;
        await changed();
      },
      async remove(id) {
        folders.splice(folders.indexOf(find(id)), 1);
        await changed();
      },
    },
    galleries: new Map([['radio', ROWS], ['tv', []]]),
    loadGalleries: async (slug) => studio.galleries.get(slug) ?? [],
    templates: async (slug) => templates.get(slug) ?? null,
    async saveTemplate(slug, data, id) {
      const list = templates.get(slug);
      const at = list.findIndex((item) => item.id === id);
      const saved = { ...data, id: id ?? `t${Date.now()}` };
      if (at < 0) list.push(saved);
      else list[at] = saved;
      await changed();
      return saved;
    },
    async deleteTemplate(slug, id) {
      templates.set(slug, templates.get(slug).filter((item) => item.id !== id));
      await changed();
    },
    tagsEnabled: () => true,
    enabled: () => true,
    zone: () => 'America/Santiago',
  };
  return { studio, setView: (made) => { view = made; } };
}

export function mockAuto() {
  const { studio, setView } = sample();
  const page = h('div', { class: 'g-page g-auto' });
  const view = setupAutomation({ studio, root: page });
  setView(view);
  view.render();
  return mockFrame({ current: 'auto', content: page });
}
