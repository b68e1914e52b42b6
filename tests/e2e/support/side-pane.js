// Mounts the pieces of a job's side pane (details pane with its tag field, template pick list,
// cover and trim panels, gallery rows, publishing control) in the real window with the app's
// own style sheets, from sample jobs and a studio that answers frames with drawn pictures.
// Used by the window tests of their look; nothing here is sent anywhere.

// Page source run through executeAsyncScript; it resolves to true, or to a text that says what
// failed.
export const MOUNT_SIDE_PANE = `
const done = arguments[arguments.length - 1];
(async () => {
  const base = new URL('.', location.href);
  const load = (name) => import(new URL(name, base).href);
  const [{ createDetailsPanel }, { createMediaEditor }, { createPublishControl }, { createGalleryPicker },
    { templateOptions }, { h }] = await Promise.all([
    load('screens/uploads/details-panel.js'), load('screens/uploads/media-editor.js'), load('widgets/publish-control.js'),
    load('widgets/gallery-picker.js'), load('widgets/template-options.js'), load('ui/dom.js')]);

  // The app's sheets, in the page's order; the gallery's own are dropped.
  for (const old of document.querySelectorAll('link[rel=stylesheet], style')) old.remove();
  const sheets = ['styles.css', 'ui/tokens.css', 'ui/components.css', 'shell.css', 'views.css', 'screens.css'];
  await Promise.all(sheets.map((name) => {
    const link = h('link', { rel: 'stylesheet', href: new URL(name, base).href });
    const loaded = new Promise((ok, fail) => { link.onload = ok; link.onerror = () => fail(new Error(name)); });
    document.head.append(link);
    return loaded;
  }));

  // Frames: a drawn picture per time, as JPEG bytes.
  const canvas = document.createElement('canvas');
  canvas.width = 480;
  canvas.height = 270;
  const paint = async (at) => {
    const c = canvas.getContext('2d');
    const g = c.createLinearGradient(0, 0, 480, 270);
    g.addColorStop(0, 'hsl(' + Math.round(at * 7) % 360 + ' 60% 45%)');
    g.addColorStop(1, 'hsl(' + Math.round(at * 7 + 120) % 360 + ' 50% 25%)');
    c.fillStyle = g;
    c.fillRect(0, 0, 480, 270);
    c.fillStyle = 'white';
    c.font = '600 48px sans-serif';
    c.fillText(at.toFixed(1) + ' s', 24, 80);
    const blob = await new Promise((ok) => canvas.toBlob(ok, 'image/jpeg', 0.8));
    return new Uint8Array(await blob.arrayBuffer());
  };

  const probe = { durationSec: 2723.4, width: 1920, height: 1080, fps: 29.97, hasAudio: true };
  const jobs = new Map([
    ['draft', { id: 'draft', status: 'draft', appSlug: 'radio', title: 'Misa dominical desde la parroquia San Pedro de Atacama',
      description: 'Transmisión completa con coro y homilía.', tags: ['misa', 'domingo', 'coro'],
      trim: { startSec: 312.5, endSec: 2480 }, cover: { type: 'frame', atSec: 900 }, probe, detailsRev: 2, sentRev: 0,
      publishPlan: { mode: 'schedule', at: null } }],
    ['done', { id: 'done', status: 'done', appSlug: 'radio', title: 'Programa de la tarde', description: '',
      tags: ['uno', 'dos', 'tres', 'cuatro', 'cinco', 'seis', 'siete', 'ocho', 'nueve', 'diez'],
      trim: null, cover: null, probe, videoId: 'v1', encrypted: true, detailsRev: 3, sentRev: 1 }],
  ]);
  const statuses = { draft: 'saved', done: 'pending' };
  const studio = {
    images: new Map(),
    tagLists: new Map([['radio', ['misa', 'rosario', 'noticias', 'entrevista']]]),
    job: (id) => jobs.get(id),
    frame: (id, at) => paint(at),
    setTrim: async () => {}, setCover: async () => {}, setDetails: async () => {},
    detailsStatus: (id) => statuses[id],
    detailsError: () => 'El servidor no respondió a tiempo',
    tagsEnabled: () => true,
    enabled: () => true,
    loadTags: async () => [],
  };
  studio.images.set('draft', { cover: await paint(900) });
  studio.images.set('done', { poster: await paint(1500) });
  const templates = [{ id: 't1', name: 'Misa de domingo' }, { id: 't2', name: 'Noticias de la mañana con el equipo de prensa' }];
  const rows = [{ id: 'r1', title: 'Destacados' }, { id: 'r2', title: 'Misas' }, { id: 'r3', title: 'Programas de conversación' }];

  // One side pane per job, put together as the uploads panel does.
  function pane(id, publish) {
    const details = createDetailsPanel({ studio, id });
    const editor = createMediaEditor({ studio, platform: { pickImage: async () => null }, id });
    const control = createPublishControl({ onChange: async () => {} });
    const picker = createGalleryPicker({ onToggle: async () => {} });
    const select = h('select', { class: 'ds-input ds-select' });
    templateOptions(select, templates, id === 'draft' ? 't2' : null, 'Sin plantilla');
    const template = h('label', { class: 'field-label template-pick' }, 'Plantilla', select);
    const rowsNote = h('p', { class: 'muted small rows-note' + (id === 'done' ? ' error' : '') },
      id === 'done' ? 'No se agregó a la TV: Esa fila ya está llena. Quita un video en el panel.' : 'Al terminar se agregará a las filas de la plantilla.');
    details.el.firstChild.after(template);
    details.el.append(editor.cover, editor.later, picker.el, rowsNote, control.el, h('div', { class: 'job-extras' }, editor.trim));
    details.update(jobs.get(id));
    editor.update(jobs.get(id));
    picker.set(rows, id === 'done' ? ['r1', 'r3'] : ['r2']);
    control.set(publish);
    editor.cover.open = true;
    editor.trim.open = true;
    return details.el;
  }

  const inFuture = new Date(Date.now() + 3 * 86400000).toISOString().replace(/\\.\\d+Z$/, 'Z');
  // The page's policy refuses style attributes: the frame is laid out through the style objects.
  const styled = (el, style) => Object.assign(el.style, style) && el;
  const column = (content) => styled(h('div', {}, content), { flex: '0 1 400px', minWidth: '0' });
  const frame = styled(h('div', { class: 'side-look ds' },
    styled(h('div', {},
      column(pane('draft', { mode: 'schedule', at: inFuture, pending: true })),
      column(pane('done', { mode: 'hidden', error: 'No tienes permiso para publicar en esta app.' }))),
    { display: 'flex', flexWrap: 'wrap', gap: '24px', alignItems: 'flex-start' })),
  { flex: '1', minHeight: '0', overflow: 'hidden auto', padding: '24px' });
  document.body.className = '';
  document.body.replaceChildren(h('p', { id: 'notice', role: 'alert', hidden: true }), frame);
  document.title = 'Panel de un video';
  // Let the strips load (twenty drawn frames) and the pictures decode.
  for (let i = 0; i < 200 && document.querySelectorAll('.strip-thumbs img').length < 20; i += 1) {
    await new Promise((ok) => setTimeout(ok, 25));
  }
  await Promise.all([...document.images].map((image) => image.decode().catch(() => {})));
  await document.fonts.ready;
  return true;
})().then(done, (error) => done('failed: ' + error.message));
`;
