// The video drawer in a DOM against the service double in process: opening, saving, the action
// wrapper's rules, the 404 and 401 ways out, the publication control's modes, the two-step
// schedule, deleting, subtitles and the gallery rows.
import { test, beforeEach, afterEach } from 'node:test';
import assert from 'node:assert/strict';

import { ApiError } from '../../src/core/api.js';
import { DRAWER_TEXTS as T } from '../../src/screens/library/video-drawer.js';
import { installDom } from '../support/dom.js';
import { SLUG, settle, setupDrawer } from '../support/video-drawer.js';

const PATCH = 'PATCH /apps/:slug/videos/:id';
const GET = 'GET /apps/:slug/videos/:id';

let cleanup;
beforeEach(() => {
  cleanup = installDom({ html: '<p id="notice" hidden></p>' });
});
afterEach(() => cleanup());

test('open paints the head, the details and the publishing tab from the list record, shows "Detalles" and focuses its tab', async () => {
  const s = await setupDrawer({ videos: [{ title: 'Culto del domingo', description: 'Prédica', tags: ['culto'], durationSec: 125, status: 'failed', reason: 'Falta 720p' }] });
  const video = await s.record(s.ids[0]);
  s.double.clearRequests();
  s.drawer.open(SLUG, video);
  // Nothing is asked before the drawer shows but the gallery rows and the tag suggestions.
  assert.deepEqual(s.double.requests.map((r) => r.route).sort(), []);
  assert.equal(s.el.open, true);
  assert.ok(s.el.classList.contains('ds') && s.el.classList.contains('video-drawer'));
  assert.equal(s.q('.ds-drawer-title').textContent, 'Culto del domingo');
  assert.deepEqual([...s.el.querySelectorAll('[role="tab"]')].map((b) => b.textContent),
    ['Detalles', 'Publicación', 'Subtítulos', 'Estadísticas', 'Compartir']);
  assert.equal(s.tab('Detalles').getAttribute('aria-selected'), 'true');
  assert.equal(document.activeElement, s.tab('Detalles'));
  assert.equal(s.q('.ds-drawer-body').firstElementChild, s.errorLine());
  assert.equal(s.q('.drawer-pill').textContent, 'Con error');
  assert.equal(s.q('.ds-thumb-time').textContent, '2:05');
  assert.deepEqual([s.q('.drawer-reason').hidden, s.q('.drawer-reason').textContent], [false, 'Falta 720p']);
  assert.equal(s.q('.drawer-form input').value, 'Culto del domingo');
  assert.equal(s.q('.drawer-form textarea').value, 'Prédica');
  assert.equal(s.q('.drawer-form .ds-counter').textContent, '7 / 2000');
  assert.deepEqual([...s.el.querySelectorAll('.tag-chips .chip span')].map((c) => c.textContent), ['culto']);
  assert.equal(s.q('.drawer-delete h3').textContent, 'Eliminar video');
  await settle();
  assert.deepEqual(s.double.requests.map((r) => r.route).sort(), ['GET /apps/:slug/gallery-rows', 'GET /apps/:slug/tags']);
});

test('gallery rows are asked only while the hub has no answer for the app, a "no gallery" answer included', async () => {
  const s = await setupDrawer();
  const rowsAsked = () => s.double.requestsFor('GET /apps/:slug/gallery-rows').length;
  for (const [known, asked] of [[undefined, 1], [null, 0], [[{ id: 'row-1', title: 'Destacados' }], 0]]) {
    if (known === undefined) s.studio.galleries.delete(SLUG);
    else s.studio.galleries.set(SLUG, known);
    s.double.clearRequests();
    await s.openOn();
    assert.equal(rowsAsked(), asked, `known ${JSON.stringify(known)}`);
    s.drawer.close();
  }
  // A service without a gallery for the app (404) is remembered: the next opening asks nothing.
  s.studio.galleries.delete(SLUG);
  s.double.faults.script('GET /apps/:slug/gallery-rows', [{ status: 404, error: 'no_gallery' }]);
  await s.openOn();
  s.drawer.close();
  s.double.clearRequests();
  await s.openOn();
  assert.equal(rowsAsked(), 0);
});

test('saving sends the trimmed title, the description and the typed tag, repaints from the reply and reports it', async () => {
  const s = await setupDrawer({ videos: [{ title: 'Viejo', tags: ['culto'] }] });
  await s.openOn();
  s.q('.drawer-form input').value = '  Nuevo título ';
  s.q('.drawer-form textarea').value = 'Otra';
  s.q('.tags-field input').value = 'jóvenes';
  s.q('.drawer-form button[type="submit"]').click();
  assert.equal(s.q('.drawer-save-status').textContent, T.saving);
  await settle();
  assert.deepEqual(s.patches(), [{ title: 'Nuevo título', description: 'Otra', tags: ['culto', 'jóvenes'] }]);
  assert.deepEqual([s.double.video(s.ids[0]).title, s.double.video(s.ids[0]).tags], ['Nuevo título', ['culto', 'jóvenes']]);
  assert.equal(s.q('.drawer-save-status').textContent, T.saved);
  assert.equal(s.q('.ds-drawer-title').textContent, 'Nuevo título');
  assert.equal(s.changes.at(-1).title, 'Nuevo título');
  assert.ok(Array.isArray(s.changes.at(-1).files) === false, 'the detail\'s files are not kept');

  // A blank title: the drawer's message and nothing sent.
  s.double.clearRequests();
  s.q('.drawer-form input').value = '   ';
  s.q('.drawer-form button[type="submit"]').click();
  await settle();
  assert.deepEqual(s.patches(), []);
  assert.deepEqual([s.errorLine().hidden, s.errorLine().textContent], [false, 'Escribe un título']);
  assert.equal(s.q('.drawer-save-status').textContent, '');
  assert.equal(s.notice(), '');
});

test('an action disables the enabled buttons and gives back only those: locked and unpublished controls stay off', async () => {
  const s = await setupDrawer({ videos: [{ title: 'Subiendo', status: 'processing' }] });
  await s.openOn();
  s.tab('Compartir').click();
  await settle();
  const shareSwitch = s.q('.share-switch');
  assert.equal(shareSwitch.disabled, true, 'sharing waits for the video to be published');
  const now = s.q('.publish [data-value="now"]');
  assert.equal(now.disabled, true);
  const before = [...s.q('.ds-drawer-body').querySelectorAll('button')].filter((b) => !b.disabled);
  assert.ok(before.length > 4);

  const gate = s.double.faults.gate(PATCH);
  s.tab('Detalles').click();
  const save = s.q('.drawer-form button[type="submit"]');
  save.focus();
  save.click();
  await gate.waitForHeld(1);
  assert.deepEqual([...s.q('.ds-drawer-body').querySelectorAll('button')].filter((b) => !b.disabled), [],
    'every button of the body is off while the change runs');
  gate.release();
  await settle();
  assert.deepEqual(before.filter((b) => b.disabled), []);
  assert.equal(shareSwitch.disabled, true);
  assert.equal(now.disabled, true);
  assert.equal(document.activeElement, save, 'the focus goes back where it was');
});

const ENDINGS = [
  { name: '404 on save', status: 404, route: PATCH, run: (s) => s.q('.drawer-form button[type="submit"]').click(), gone: 1 },
  { name: '401 on save', status: 401, route: PATCH, run: (s) => s.q('.drawer-form button[type="submit"]').click(), gone: 0 },
  { name: '404 on a plan', status: 404, route: PATCH, run: (s) => s.q('.publish [data-value="now"]').click(), gone: 1 },
  { name: '404 of the share tab', status: 404, route: GET, run: (s) => s.tab('Compartir').click(), gone: 1 },
  { name: '401 of the share tab', status: 401, route: GET, run: (s) => s.tab('Compartir').click(), gone: 0 },
  { name: '404 of a row chip', status: 404, route: 'POST /apps/:slug/videos/:id/gallery-rows', run: (s) => { s.tab('Publicación').click(); s.q('.gallery-picker button').click(); }, gone: 1 },
];

for (const c of ENDINGS) {
  test(`a ${c.name} closes the drawer${c.gone ? ' and awaits onGone' : ' and ends the session'}; nothing lands in its error line`, async () => {
    const s = await setupDrawer();
    await s.openOn();
    await settle();
    s.double.faults.script(c.route, [{ status: c.status }]);
    c.run(s);
    await settle();
    assert.equal(s.el.open, false);
    assert.equal(s.gone.length, c.gone);
    assert.equal(s.errorLine().hidden, true);
    assert.equal(s.notice(), '');
    if (c.status === 401) assert.equal(s.studio.state.user, null, 'the session ended');
  });
}

test('a 404 while mounting the subtitles closes the drawer and calls onGone; another failure goes to the page\'s alert line', async () => {
  for (const [failure, gone, notice] of [
    [new ApiError(404, 'not_found', 'El video ya no existe en Mirelo.'), 1, ''],
    [new Error('Disco lleno'), 0, 'Disco lleno'],
  ]) {
    const mounted = [];
    const s = await setupDrawer({
      videos: [{ title: 'Con subtítulos' }],
      subtitles: { mount: async (box, options) => { mounted.push(options); throw failure; } },
    });
    await s.openOn();
    s.tab('Subtítulos').click();
    await settle();
    assert.deepEqual(mounted.map((o) => [o.slug, o.videoId, o.remote]), [[SLUG, s.ids[0], false]]);
    assert.equal(s.el.open, gone === 0);
    assert.equal(s.gone.length, gone);
    assert.equal(s.notice(), notice);
  }
});

test('subtitles are mounted once per opening, the editor\'s news reaches the list, and closing empties the tab', async () => {
  const mounted = [];
  const s = await setupDrawer({
    videos: [{ title: 'Listo' }, { title: 'Falló', status: 'failed' }],
    subtitles: {
      mount: async (box, options) => {
        mounted.push(options.videoId);
        box.append(Object.assign(document.createElement('div'), { className: 'subs-editor' }));
        options.onChange(true);
      },
    },
  });
  await s.openOn(0);
  for (let i = 0; i < 2; i += 1) {
    s.tab('Subtítulos').click();
    s.tab('Detalles').click();
  }
  await settle();
  assert.deepEqual(mounted, [s.ids[0]]);
  assert.deepEqual(s.changes.at(-1).subtitles, ['es']);
  assert.ok(s.q('.drawer-subtitles .subs-editor'));
  s.drawer.close();
  await settle();
  assert.equal(s.q('.drawer-subtitles').children.length, 0);
  await s.openOn(1);
  s.tab('Subtítulos').click();
  assert.equal(s.q('.drawer-subtitles').textContent, T.subtitlesLater);
  assert.deepEqual(mounted, [s.ids[0]]);
});

const MODES = [
  { name: 'ready and published', video: { published: true }, mode: 'now', off: [], hint: T.hintPublished },
  { name: 'ready and hidden', video: {}, mode: 'hidden', off: [], hint: T.hintHidden },
  { name: 'scheduled', video: { publishAt: '2031-05-01T15:00:00Z' }, mode: 'schedule', off: [], hint: /^Programado · / },
  { name: 'scheduled, scheduling off', video: { publishAt: '2031-05-01T15:00:00Z' }, flags: { scheduleEnabled: false }, mode: 'hidden', off: [], hidden: ['schedule'], hint: T.hintHidden },
  { name: 'failed', video: { status: 'failed' }, mode: 'hidden', off: ['now', 'schedule'], hint: T.hintFailed },
  { name: 'processing', video: { status: 'processing' }, mode: 'hidden', off: ['now'], hint: T.hintProcessing },
];

for (const c of MODES) {
  test(`publication control of a ${c.name} video`, async () => {
    const s = await setupDrawer({ videos: [{ title: 'V', ...c.video }], flags: c.flags });
    await s.openOn();
    const modes = s.modes();
    assert.equal(Object.entries(modes).find(([, m]) => m.checked)?.[0], c.mode);
    assert.deepEqual(Object.entries(modes).filter(([, m]) => m.disabled).map(([k]) => k), c.off);
    assert.deepEqual(Object.entries(modes).filter(([, m]) => m.hidden).map(([k]) => k), c.hidden ?? []);
    const note = s.q('.publish-note').textContent;
    if (c.hint instanceof RegExp) assert.match(note, c.hint);
    else assert.equal(note, c.hint);
    // Rows only for a ready video; the note stands in for the picker otherwise.
    const ready = (c.video.status ?? 'ready') === 'ready';
    assert.equal(s.q('.gallery-picker').hidden, !ready);
    assert.equal(s.q('.drawer-rows-note').hidden, ready);
  });
}

test('plans: "Ahora", hiding a published video and scheduling it in two steps', async () => {
  const s = await setupDrawer({ videos: [{ title: 'Oculto' }, { title: 'Visible', published: true }, { title: 'Otro visible', published: true }] });
  await s.openOn(0);
  s.q('.publish [data-value="now"]').click();
  await settle();
  assert.deepEqual(s.patches(), [{ published: true }]);
  assert.equal(s.q('.drawer-pill').textContent, 'Publicado');
  assert.equal(s.changes.at(-1).published, true);

  await s.openOn(1);
  s.double.clearRequests();
  s.q('.publish [data-value="hidden"]').click();
  await settle();
  assert.deepEqual(s.patches(), [{ publishAt: null, published: false }]);
  assert.equal(s.double.video(s.ids[1]).published, false);

  await s.openOn(2);
  s.double.clearRequests();
  s.q('.publish [data-value="schedule"]').click();
  await settle();
  const [first, second] = s.patches();
  assert.deepEqual(first, { published: false });
  assert.match(second.publishAt, /^\d{4}-\d\d-\d\dT/);
  assert.equal(s.q('.drawer-pill').textContent, 'Programado');
  assert.match(s.q('.drawer-schedule').textContent, /^Se publica /);
  assert.deepEqual([s.changes.at(-1).published, Boolean(s.changes.at(-1).publishAt)], [false, true]);
});

test('when the second request of a two-step schedule fails, the drawer and the list show the video hidden', async () => {
  const s = await setupDrawer({ videos: [{ title: 'Visible', published: true }] });
  await s.openOn();
  s.double.faults.script(PATCH, [{ pass: true }, { status: 500, message: 'Falla del servicio' }]);
  s.q('.publish [data-value="schedule"]').click();
  await settle();
  assert.equal(s.double.requestsFor(PATCH).length, 2);
  assert.equal(s.double.video(s.ids[0]).published, false);
  assert.deepEqual([s.errorLine().hidden, s.errorLine().textContent], [false, 'Falla del servicio']);
  assert.equal(s.modes().hidden.checked, true);
  assert.equal(s.q('.drawer-pill').textContent, 'Oculto');
  assert.equal(s.changes.at(-1).published, false);
  assert.equal(s.notice(), '');
});

test('a failed plan puts the control back on the video\'s real state', async () => {
  const s = await setupDrawer({ videos: [{ title: 'Oculto' }] });
  await s.openOn();
  s.double.faults.script(PATCH, [{ status: 409, message: 'Mirelo no permite esa acción en este momento.' }]);
  s.q('.publish [data-value="now"]').click();
  await settle();
  assert.equal(s.modes().hidden.checked, true);
  assert.equal(s.errorLine().textContent, 'Mirelo no permite esa acción en este momento.');
});

test('deleting asks first, tells of the 90-day minimum for a stored original, then removes the video and its local subtitles', async () => {
  const removedDirs = [];
  const s = await setupDrawer({
    videos: [{ title: 'Simple' }, { title: 'Respaldado', original: 'stored' }],
    overrides: { remove: async (path) => { removedDirs.push(path); throw new Error('No such file or directory'); } },
  });
  for (const [index, extra] of [[0, false], [1, true]]) {
    await s.openOn(index);
    s.q('.drawer-delete button').click();
    const dialog = document.querySelector('dialog[role="alertdialog"]');
    assert.equal(dialog.querySelector('.ds-modal-title').textContent, T.confirmTitle);
    const title = index ? 'Respaldado' : 'Simple';
    assert.equal(dialog.querySelector('.ds-modal-text').textContent, T.confirmText(title) + (extra ? T.confirmOriginal : ''));
    assert.match(dialog.querySelector('.ds-modal-text').textContent, extra ? /mínimo de 90 días/ : /^[^9]*$/);
    const [cancel, confirm] = dialog.querySelectorAll('.ds-modal-actions button');
    assert.deepEqual([cancel.textContent, confirm.textContent, confirm.className.includes('ds-btn-danger')], ['Cancelar', 'Eliminar', true]);
    if (index === 0) {
      // Escape on the drawer closes the confirmation too.
      s.el.dispatchEvent(new Event('cancel', { cancelable: true }));
      await settle();
      assert.equal(s.el.open, false);
      assert.equal(document.querySelector('dialog[role="alertdialog"]'), null);
      assert.ok(s.double.video(s.ids[0]));
      continue;
    }
    confirm.click();
    await settle();
  }
  assert.equal(s.double.video(s.ids[1]), null);
  assert.deepEqual(s.removed, [s.ids[1]]);
  assert.equal(s.el.open, false);
  assert.deepEqual(removedDirs, [s.platform.workDir(`subs-${s.ids[1]}`)]);
  assert.equal(s.errorLine().hidden, true, 'the failed folder removal is ignored');
});

test('the drawer closed by its own close button takes its open confirmation with it', async () => {
  const s = await setupDrawer({ videos: [{ title: 'Simple' }] });
  await s.openOn();
  s.q('.drawer-delete button').click();
  const dialog = document.querySelector('dialog[role="alertdialog"]');
  assert.equal(dialog.open, true);
  s.q('.ds-drawer-head button').click();
  await settle();
  assert.equal(s.el.open, false);
  assert.equal(dialog.open, false);
  assert.equal(document.querySelector('dialog[role="alertdialog"]'), null);
  assert.ok(s.double.video(s.ids[0]), 'nothing was deleted');
});

test('a row chip places the video and the list gets the new rows; the note stands for the rows of an unfinished video', async () => {
  const s = await setupDrawer({ videos: [{ title: 'Listo', galleryRows: ['row-2'] }, { title: 'Subiendo', status: 'processing', galleryRows: ['row-1', 'row-2'] }] });
  await s.openOn(0);
  s.tab('Publicación').click();
  const chips = () => [...s.el.querySelectorAll('.gallery-picker button')].map((b) => [b.textContent, b.getAttribute('aria-pressed')]);
  assert.deepEqual(chips(), [['Destacados', 'false'], ['Noticias', 'true']]);
  s.el.querySelector('.gallery-picker button').click();
  await settle();
  assert.deepEqual(s.double.video(s.ids[0]).galleryRows.sort(), ['row-1', 'row-2']);
  assert.deepEqual(s.changes.at(-1).galleryRows.map((r) => r.id).sort(), ['row-1', 'row-2']);
  assert.deepEqual(chips(), [['Destacados', 'true'], ['Noticias', 'true']]);

  await s.openOn(1);
  assert.equal(s.q('.drawer-rows-note').textContent, 'En las galerías: Destacados, Noticias.');
});

test('statistics: asked once per opening for the current video only; a 422 turns into the note, another failure into the panel\'s message', async () => {
  const s = await setupDrawer({ videos: [{ title: 'Primero' }, { title: 'Segundo' }, { title: 'Subiendo', status: 'processing' }] });
  const STATS = 'GET /apps/:slug/videos/:id/stats';
  s.double.recordViews({ videoId: s.ids[1], views: 40, minutes: 90, device: 'tv' });
  const asked = () => s.double.requestsFor(STATS).map((r) => r.params.id);

  // A late reply for the first opening is dropped once the second opening is current.
  const gate = s.double.faults.gate(STATS);
  await s.openOn(0);
  s.tab('Estadísticas').click();
  await gate.waitForHeld(1);
  await s.openOn(1);
  s.tab('Estadísticas').click();
  s.tab('Detalles').click();
  s.tab('Estadísticas').click();
  await gate.waitForHeld(2);
  gate.release();
  await settle();
  assert.deepEqual(asked(), [s.ids[0], s.ids[1]]);
  assert.match(s.q('.drawer-stats legend').textContent, /últimos 30 días/);
  assert.equal(s.q('.drawer-stats .stat-row').textContent.replace(/\s+/g, ' '), '40vistas90minutos vistos');
  assert.equal(s.el.querySelectorAll('.drawer-stats .stats-panel').length, 1);

  // Not ready: the note, nothing asked.
  s.double.clearRequests();
  await s.openOn(2);
  s.tab('Estadísticas').click();
  await settle();
  assert.deepEqual([asked(), s.q('.drawer-stats').textContent], [[], T.statsLater]);

  for (const [step, shown] of [[{ status: 422, error: 'stats_disabled' }, T.statsOff], [{ status: 500 }, T.statsFailed]]) {
    s.double.faults.script(STATS, [step]);
    await s.openOn(1);
    s.tab('Estadísticas').click();
    await settle();
    const visible = [...s.q('.drawer-stats').querySelectorAll('p')].filter((p) => !p.closest('[hidden]') && !p.hidden);
    assert.deepEqual(visible.map((p) => p.textContent), [shown]);
  }
});
