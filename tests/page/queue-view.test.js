import { test, beforeEach, afterEach } from 'node:test';
import assert from 'node:assert/strict';

import { createServiceDouble } from '../double/index.js';
import { newJob } from '../../src/core/queue.js';
import { MAX_ORIGINAL_BYTES } from '../../src/core/original.js';
import { Studio } from '../../src/core/studio.js';
import { WHOLE_LIST } from '../../src/screens/uploads/list-window.js';
import { CANCEL_ARMED_MS, RETRY_MS, STATUS, chipText } from '../../src/screens/uploads/queue-parts.js';
import { ACTIVE as PROCESSING } from '../../src/core/job-fields.js';
import { setupQueue } from '../../src/screens/uploads/queue-view.js';
import { installDom } from '../support/dom.js';
import { createFakePlatform } from '../support/fake-platform.js';
import { PAGE_BODY } from '../support/page-body.js';

const SEED = 'ana@mirelo.test';
const SLUG = 'radio-sur';
const GIB = 1024 ** 3;
const PROBE = { durationSec: 60, width: 1280, height: 720, fps: 30, hasAudio: true, videoCodec: 'h264' };

const settle = async () => {
  for (let i = 0; i < 30; i += 1) await new Promise((resolve) => setImmediate(resolve));
};

let cleanup;
beforeEach(() => {
  cleanup = installDom({ html: PAGE_BODY });
});
afterEach(async () => {
  // Background fetches still on their way end before the page goes.
  await settle();
  await cleanup();
});

// The panel's own clock: timers run only when the test moves it.
function fakeClock() {
  let now = 0;
  let next = 1;
  const due = new Map();
  return {
    setTimeout(fn, ms) {
      due.set(next, { at: now + ms, fn });
      next += 1;
      return next - 1;
    },
    clearTimeout(id) {
      due.delete(id);
    },
    tick(ms) {
      now += ms;
      for (const [id, timer] of [...due].sort((a, b) => a[1].at - b[1].at)) {
        if (timer.at > now) continue;
        due.delete(id);
        timer.fn();
      }
    },
    get pending() {
      return due.size;
    },
  };
}

async function fresh() {
  await settle();
  await cleanup();
  cleanup = installDom({ html: PAGE_BODY });
}

let serial = 0;
function jobOf(fields = {}) {
  serial += 1;
  const id = fields.id ?? `j${serial}`;
  return {
    ...newJob({ id, appSlug: SLUG, path: `/v/clip_${id}.mp4`, stat: { size: 200_000_000, mtimeMs: 1 }, probe: PROBE }),
    title: `Video ${id}`,
    ...fields,
  };
}

// A signed-in hub on the in-memory platform with the double in process, the panel over the
// page's own markup, and the hub's events driving the panel as the composition root does.
async function setup({ jobs = [], signIn = true, engine = true, quota, before, timers = fakeClock(), frame, idle } = {}) {
  const double = createServiceDouble();
  if (quota !== undefined) double.seedApp.quotaBytes = quota;
  before?.(double);
  const { platform, host } = createFakePlatform({
    double,
    overrides: {
      subtitleStatus: async () => ({ engine, model: false }),
      // The work folder of a cancelled job: nothing on disk here.
      remove: async () => null,
    },
  });
  let view = null;
  const studio = new Studio({
    platform,
    base: platform.apiBase,
    onChange: (event) => {
      if (!view) return;
      if (event?.type === 'progress') view.progress(event.id);
      else if (event?.type === 'details') view.details(event.id);
      else view.render();
    },
  });
  await studio.load();
  if (signIn) {
    await studio.sendCode(SEED);
    await studio.verifyCode(SEED, double.otpFor(SEED));
    studio.state.appSlug = SLUG;
  }
  studio.state.jobs = jobs;
  const toasts = [];
  const edits = [];
  const subtitles = {
    consent: true,
    ensureModel: async () => subtitles.consent,
    edit: async (options) => {
      edits.push(options);
    },
  };
  view = setupQueue({ studio, platform, subtitles, timers, frame, idle, toast: (text) => toasts.push(text) });
  view.render();
  await settle();
  const cardOf = (id) => [...document.querySelectorAll('#queue > .job')].find((el) => el.querySelector('.job-name').textContent === studio.job(id).title);
  // The side pane is the selected job's: chosen first, as a person does to reach it.
  const sideOf = (id) => {
    cardOf(id).querySelector('.job-select').click();
    return paneOf(studio.job(id));
  };
  return { double, host, platform, studio, view, toasts, edits, subtitles, cardOf, sideOf, timers };
}

// The one side pane in the page, when it is the job's.
const paneOf = (job) => {
  const panes = [...document.querySelectorAll('#uploads-side > .details')];
  assert.ok(panes.length <= 1, `${panes.length} side panes`);
  return panes.find((el) => el.getAttribute('aria-label') === `Datos del video ${job.title}`);
};

const shown = (el) => Boolean(el) && !el.hidden;
const selectedTitle = () => document.querySelector('#queue > .job.is-selected .job-name')?.textContent ?? null;

test('chips: the status text, and "Respaldando" and "Publicado" for a done job', async () => {
  const cases = [
    // [job fields, chip]
    ...Object.entries(STATUS).map(([status, text]) => [{ status }, text]),
    [{ status: 'done', published: true }, 'Publicado'],
    [{ status: 'done', original: { status: 'pending' } }, 'Respaldando'],
    [{ status: 'done', original: { status: 'waiting' } }, 'Respaldando'],
    [{ status: 'done', published: true, original: { status: 'uploading' } }, 'Respaldando'],
    [{ status: 'done', original: { status: 'stored' } }, 'Listo'],
    [{ status: 'done', original: { status: 'failed' } }, 'Listo'],
    [{ status: 'uploading', original: { status: 'pending' } }, 'Subiendo'],
    [{ status: 'error', published: true }, 'Error'],
  ];
  const jobs = cases.map(([fields]) => jobOf(fields));
  const s = await setup({ jobs });
  const chips = [...document.querySelectorAll('#queue > .job')].map((el) => [el.dataset.status, el.querySelector('.chip').textContent]);
  assert.deepEqual(chips, cases.map(([fields, chip]) => [fields.status, chip]));
  assert.deepEqual(jobs.map(chipText), cases.map(([, chip]) => chip));
  // The selected job's side pane is named after its video and carries the same status; one
  // pane at a time, built when its job is chosen.
  for (const job of jobs) assert.equal(s.sideOf(job.id).dataset.status, job.status);
  assert.equal(document.querySelectorAll('#uploads-side > .details').length, 1);
  assert.deepEqual(PROCESSING, ['queued', 'converting', 'uploading', 'finalizing']);
  assert.equal(s.cardOf(jobs[0].id).querySelector('.file').textContent, `clip_${jobs[0].id}.mp4 → Radio Sur`);
});

test('selection, the drop zone and the pick button follow the queue', async () => {
  const s = await setup();
  const drop = document.getElementById('drop');
  const pick = document.getElementById('pick');
  const side = document.getElementById('uploads-side');
  const cols = document.getElementById('uploads-cols');
  // Empty: a large zone, "Elegir videos" as the primary button, no side column.
  assert.equal(drop.classList.contains('compact'), false);
  assert.equal(pick.textContent, 'Elegir videos');
  assert.deepEqual([pick.classList.contains('ds-btn-primary'), pick.classList.contains('ds-btn-secondary')], [true, false]);
  assert.equal(side.hidden, true);
  assert.equal(cols.classList.contains('has-side'), false);

  const done = jobOf({ status: 'done', title: 'Hecho' });
  s.studio.state.jobs.push(done);
  s.view.render();
  assert.equal(drop.classList.contains('compact'), true);
  assert.equal(pick.textContent, 'Agregar videos');
  assert.deepEqual([pick.classList.contains('ds-btn-primary'), pick.classList.contains('ds-btn-secondary')], [false, true]);
  assert.equal(selectedTitle(), 'Hecho');
  assert.equal(side.hidden, false);
  assert.equal(cols.classList.contains('has-side'), true);
  assert.equal(s.cardOf(done.id).querySelector('.job-select').getAttribute('aria-current'), 'true');

  // Two new drafts while a done job is selected: the first new draft.
  s.studio.state.jobs.push(jobOf({ title: 'Nuevo 1' }), jobOf({ title: 'Nuevo 2' }));
  s.view.render();
  assert.equal(selectedTitle(), 'Nuevo 1');
  // Two more while a draft is selected: it stays.
  s.studio.state.jobs.push(jobOf({ title: 'Nuevo 3' }), jobOf({ title: 'Nuevo 4' }));
  s.view.render();
  assert.equal(selectedTitle(), 'Nuevo 1');
  // Only the selected card's side pane shows.
  assert.deepEqual([...side.children].filter((pane) => !pane.hidden).map((pane) => pane.getAttribute('aria-label')), ['Datos del video Nuevo 1']);
  assert.equal(document.querySelectorAll('#queue [aria-current="true"]').length, 1);

  // A click on a card's body selects it; a click on one of its buttons does not.
  const third = s.cardOf(s.studio.state.jobs[3].id);
  third.querySelector('.steps-toggle').click();
  assert.equal(selectedTitle(), 'Nuevo 1');
  third.querySelector('.job-body').click();
  assert.equal(selectedTitle(), 'Nuevo 3');
  s.cardOf(s.studio.state.jobs[2].id).querySelector('.job-select').click();
  assert.equal(selectedTitle(), 'Nuevo 2');
});

test('removing the selected job selects the first draft, else the first not done, else the first job', async () => {
  const cases = [
    // [statuses in queue order, index selected then removed, title selected after]
    [['done', 'queued', 'draft', 'draft'], 2, 'v3'],
    [['done', 'error', 'converting'], 1, 'v2'],
    [['done', 'done', 'converting'], 2, 'v0'],
    [['draft'], 0, null],
  ];
  for (const [statuses, index, after] of cases) {
    const jobs = statuses.map((status, i) => jobOf({ status, title: `v${i}` }));
    const s = await setup({ jobs });
    s.cardOf(jobs[index].id).querySelector('.job-select').click();
    assert.equal(selectedTitle(), `v${index}`);
    s.studio.state.jobs = jobs.filter((_, i) => i !== index);
    s.view.render();
    assert.equal(selectedTitle(), after, statuses.join(','));
    assert.equal(document.getElementById('uploads-side').hidden, after === null);
    assert.equal(document.querySelectorAll('#queue > .job').length, statuses.length - 1);
    await fresh();
  }
});

test('buttons for each status, with the publish and backup cases', async () => {
  const saving = { status: 'uploading' };
  const cases = [
    // [name, job fields, waiting, visible buttons, start text, remove text]
    ['draft', { status: 'draft' }, false, ['start', 'remove'], 'Convertir y subir', 'Quitar'],
    ['queued', { status: 'queued' }, false, ['save-now', 'cancel'], '', 'Quitar'],
    ['converting', { status: 'converting' }, false, ['save-now', 'cancel'], '', 'Quitar'],
    ['uploading', { status: 'uploading' }, false, ['save-now', 'cancel'], '', 'Quitar'],
    ['finalizing', { status: 'finalizing' }, false, ['save-now'], '', 'Quitar'],
    ['finalizing, waiting for the network', { status: 'finalizing' }, true, ['save-now', 'cancel'], '', 'Quitar'],
    ['error', { status: 'error', error: 'x' }, false, ['remove'], '', 'Descartar'],
    ['cancelled', { status: 'cancelled' }, false, ['start', 'remove'], 'Reintentar', 'Descartar'],
    ['done, hidden', { status: 'done', videoId: 'v1' }, false, ['finish', 'links'], '', 'Quitar'],
    ['done, published', { status: 'done', videoId: 'v1', published: true }, false, ['finish', 'links'], '', 'Quitar'],
    ['done, plan now but publishing failed', { status: 'done', videoId: 'v1', publishPlan: { mode: 'now', at: null }, publishError: 'No se pudo publicar' },
      false, ['publish-now', 'remove', 'links'], '', 'Quitar'],
    ['done, hidden, saving the original', { status: 'done', videoId: 'v1', original: saving }, false, ['save-now', 'links'], '', 'Quitar'],
    ['done, plan now, saving the original', { status: 'done', videoId: 'v1', publishPlan: { mode: 'now', at: null }, original: saving },
      false, ['publish-now', 'links'], '', 'Quitar'],
  ];
  const jobs = cases.map(([, fields]) => jobOf(fields));
  const s = await setup({
    jobs,
    before: () => {},
  });
  cases.forEach(([, , waiting], i) => { if (waiting) s.studio.waiting.add(jobs[i].id); });
  s.view.render();
  const names = ['start', 'publish-now', 'save-now', 'cancel', 'remove'];
  cases.forEach(([name, , , visible, startText, removeText], i) => {
    const card = s.cardOf(jobs[i].id);
    const side = s.sideOf(jobs[i].id);
    const seen = names.filter((n) => shown(side.querySelector(`.job-actions > .${n}`)));
    if (shown(card.querySelector('.finish'))) seen.push('finish');
    if (shown(side.querySelector('.job-links'))) seen.push('links');
    assert.deepEqual(seen, visible, name);
    if (startText) assert.equal(side.querySelector('.job-actions > .start').textContent, startText, name);
    assert.equal(side.querySelector('.job-actions > .remove').textContent, removeText, name);
  });
  // The chip of a done job still saving its original.
  assert.equal(s.cardOf(jobs[11].id).querySelector('.chip').textContent, 'Respaldando');
});

test('"Cancelar": the first press arms for 6 s, a second cancels; a queued job cancels at once', async () => {
  const converting = jobOf({ status: 'converting', title: 'Convirtiendo' });
  const queued = jobOf({ status: 'queued', title: 'En cola' });
  const s = await setup({ jobs: [converting, queued] });
  const clock = s.timers;
  const button = s.sideOf(converting.id).querySelector('.cancel');
  button.click();
  assert.equal(button.textContent, 'Sí, cancelar y perder lo avanzado');
  assert.equal(converting.status, 'converting');
  clock.tick(CANCEL_ARMED_MS - 1);
  assert.equal(button.textContent, 'Sí, cancelar y perder lo avanzado');
  clock.tick(1);
  assert.equal(button.textContent, 'Cancelar');
  // Disarmed: the next press arms anew, the one after cancels.
  button.click();
  assert.equal(button.textContent, 'Sí, cancelar y perder lo avanzado');
  await settle();
  assert.equal(converting.status, 'converting');
  button.click();
  assert.equal(button.textContent, 'Cancelar');
  await settle();
  assert.equal(converting.status, 'cancelled');
  // Nothing left armed to fire later.
  assert.equal(clock.pending, 0);
  assert.equal(button.textContent, 'Cancelar');

  s.sideOf(queued.id).querySelector('.cancel').click();
  await settle();
  assert.equal(queued.status, 'cancelled');
});

test('the backup offer: its question, the 50 GB line, the space left, and the marks', async () => {
  const cases = [
    // [quota, source bytes, question, reason, disabled]
    [10 * GIB, 2 * GIB, '¿Guardar también el archivo original? Ocupará 2,0 GB de tu espacio (te quedan 10,0 GB).',
      'Es un respaldo del video tal como lo grabaste, para volver a convertirlo o descargarlo más adelante.', false],
    [10 * GIB, 10 * GIB, '¿Guardar también el archivo original? Ocupará 10,0 GB de tu espacio (te quedan 10,0 GB).',
      'Es un respaldo del video tal como lo grabaste, para volver a convertirlo o descargarlo más adelante.', false],
    [10 * GIB, 10 * GIB + 1, '¿Guardar también el archivo original? Ocupará 10,0 GB de tu espacio (te quedan 10,0 GB).',
      'No te alcanza el espacio. El video se puede subir igual.', true],
    [200 * GIB, MAX_ORIGINAL_BYTES, '¿Guardar también el archivo original? Ocupará 50,0 GB de tu espacio (te quedan 200,0 GB).',
      'Es un respaldo del video tal como lo grabaste, para volver a convertirlo o descargarlo más adelante.', false],
    [200 * GIB, MAX_ORIGINAL_BYTES + 1, '¿Guardar también el archivo original? Ocupará 50,0 GB de tu espacio (te quedan 200,0 GB).',
      'Supera el máximo de 50 GB por archivo.', true],
  ];
  for (const [quota, bytes, question, why, disabled] of cases) {
    const job = jobOf({ sourceBytes: bytes, keepOriginal: true });
    const s = await setup({ jobs: [job], quota });
    const keep = s.sideOf(job.id).querySelector('.keep');
    assert.equal(keep.hidden, false);
    assert.equal(keep.querySelector('.keep-question').textContent, question);
    // Each size keeps its number and unit on one line.
    assert.deepEqual([...keep.querySelectorAll('.keep-question .ds-unbroken')].map((el) => el.textContent), question.match(/\d+,\d GB/g));
    assert.equal(keep.querySelector('.keep-why').textContent, why);
    const box = keep.querySelector('input');
    assert.equal(box.disabled, disabled);
    assert.equal(box.checked, !disabled);
    // A mark the offer no longer allows is taken off.
    assert.equal(job.keepOriginal, !disabled);
    await fresh();
  }
});

test('the offer: no usage gives no space line, only drafts offer, and one mark re-renders the other drafts', async () => {
  const a = jobOf({ sourceBytes: 3 * GIB, title: 'A' });
  const b = jobOf({ sourceBytes: 3 * GIB, title: 'B' });
  const done = jobOf({ status: 'done', videoId: 'v9', title: 'C' });
  const s = await setup({
    jobs: [a, b, done],
    before: (double) => double.faults.script('GET /apps/:slug/usage', [{ status: 503, times: 5 }]),
  });
  // Without the usage the question tells no space left.
  assert.equal(s.sideOf(a.id).querySelector('.keep-question').textContent,
    '¿Guardar también el archivo original? Ocupará 3,0 GB de tu espacio.');
  assert.equal(s.sideOf(done.id).querySelector('.keep').hidden, true);
  await fresh();

  const t = await setup({ jobs: [jobOf({ sourceBytes: 3 * GIB, title: 'A' }), jobOf({ sourceBytes: 3 * GIB, title: 'B' })], quota: 10 * GIB });
  const [first, second] = t.studio.state.jobs;
  const box = t.sideOf(first.id).querySelector('.keep input');
  box.checked = true;
  box.dispatchEvent(new Event('change'));
  await settle();
  assert.equal(first.keepOriginal, true);
  assert.equal(t.sideOf(second.id).querySelector('.keep-question').textContent,
    '¿Guardar también el archivo original? Ocupará 3,0 GB de tu espacio (te quedan 7,0 GB).');
});

test('two marked drafts that each fit but not together: one keeps its mark', async () => {
  const a = jobOf({ sourceBytes: 6 * GIB, keepOriginal: true, title: 'A' });
  const b = jobOf({ sourceBytes: 6 * GIB, keepOriginal: true, title: 'B' });
  const s = await setup({ jobs: [a, b], quota: 10 * GIB });
  assert.deepEqual([a.keepOriginal, b.keepOriginal].filter(Boolean).length, 1);
  const kept = a.keepOriginal ? a : b;
  const other = a.keepOriginal ? b : a;
  assert.equal(s.sideOf(kept.id).querySelector('.keep input').checked, true);
  assert.equal(s.sideOf(other.id).querySelector('.keep input').disabled, true);
  assert.equal(s.sideOf(other.id).querySelector('.keep-why').textContent, 'No te alcanza el espacio. El video se puede subir igual.');
});

test('usage and template fetches fail quietly and are asked again only after 30 s', async () => {
  const job = jobOf({ sourceBytes: GIB });
  const s = await setup({
    jobs: [job],
    before: (double) => {
      double.faults.script('GET /apps/:slug/usage', [{ status: 500, times: 10 }]);
      double.faults.script('GET /apps/:slug/templates', [{ status: 500, times: 10 }]);
    },
  });
  const count = (part) => s.host.requests.filter((r) => r.method === 'GET' && r.url.endsWith(`/apps/${SLUG}/${part}`)).length;
  assert.equal(count('usage'), 1);
  assert.equal(count('templates'), 1);
  for (let i = 0; i < 5; i += 1) {
    s.studio.changed();
    await settle();
  }
  assert.equal(count('usage'), 1);
  assert.equal(count('templates'), 1);
  assert.equal(document.getElementById('notice').hidden, true);
  s.timers.tick(RETRY_MS - 1);
  s.studio.changed();
  await settle();
  assert.equal(count('usage'), 1);
  s.timers.tick(1);
  s.studio.changed();
  await settle();
  assert.equal(count('usage'), 2);
  assert.equal(count('templates'), 2);
});

test('templates: the field shows for an editable job of an app with templates; a choice applies it', async () => {
  const s = await setup({ jobs: [] });
  const made = await s.studio.saveTemplate(SLUG, { name: 'Culto', title: 'Culto {fecha}', description: 'Completo', tags: [], galleryRows: [], publishMode: 'hidden' });
  s.studio.templateLists.clear();
  const draft = jobOf({ title: 'Borrador' });
  const converting = jobOf({ status: 'converting', title: 'Convirtiendo' });
  s.studio.state.jobs.push(draft, converting);
  s.view.render();
  await settle();
  const field = s.sideOf(draft.id).querySelector('.template-pick');
  assert.equal(field.hidden, false);
  assert.equal(field.firstChild.textContent, 'Plantilla');
  const select = field.querySelector('select');
  assert.deepEqual([...select.options].map((o) => o.textContent), ['Sin plantilla', 'Culto']);
  assert.equal(s.sideOf(converting.id).querySelector('.template-pick').hidden, true);
  select.value = String(made.id);
  select.dispatchEvent(new Event('change'));
  await settle();
  assert.equal(draft.templateId, made.id);
  assert.match(draft.title, /^Culto /);
});

test('templates: one over the limits is not applied; the alert line names it and the list shows the job\'s own again', async () => {
  const s = await setup({ jobs: [] });
  const good = await s.studio.saveTemplate(SLUG, { name: 'Culto', title: 'Culto', tags: [], galleryRows: [], publishMode: 'hidden' });
  const long = await s.studio.saveTemplate(SLUG, { name: 'Estudio', title: 'Estudio', tags: [], galleryRows: [], publishMode: 'hidden' });
  s.double.seedApp.templates[1].tags = Array.from({ length: 500 }, (_, i) => `t${i}`);
  s.studio.templateLists.clear();
  const draft = jobOf({ title: 'Borrador' });
  s.studio.state.jobs.push(draft);
  s.view.render();
  await settle();
  const select = s.sideOf(draft.id).querySelector('.template-pick select');
  select.value = String(good.id);
  select.dispatchEvent(new Event('change'));
  await settle();
  assert.equal(draft.templateId, good.id);

  select.value = String(long.id);
  select.dispatchEvent(new Event('change'));
  await settle();
  assert.equal(document.getElementById('notice').textContent,
    'La plantilla «Estudio» no se puede usar: tiene más de 10 etiquetas. Corrígela en Automático.');
  assert.deepEqual([draft.templateId, draft.title], [good.id, 'Culto']);
  assert.equal(select.value, String(good.id));
});

test('side pane order', async () => {
  const job = jobOf();
  const s = await setup({ jobs: [job] });
  const pane = s.sideOf(job.id);
  const kinds = [...pane.children].map((el) => el.className.split(' ').find((name) => [
    'details-head', 'job-links', 'template-pick', 'cover-panel', 'cover-later', 'gallery-picker', 'rows-note', 'publish', 'job-extras', 'job-actions',
  ].includes(name)) ?? el.tagName.toLowerCase()).filter((name) => !['label', 'input', 'textarea', 'span', 'div'].includes(name));
  assert.deepEqual(kinds, ['details-head', 'job-links', 'template-pick', 'cover-panel', 'cover-later', 'gallery-picker', 'rows-note', 'publish', 'job-extras', 'job-actions']);
  assert.deepEqual([...pane.querySelector('.job-extras').children].map((el) => el.classList[0]), ['media', 'subs', 'keep']);
});

test('subtitles box: offered for drafts with audio, the button for done jobs, the notes', async () => {
  const cases = [
    // [job fields, checkbox row, button text or null, note, note is an error]
    [{ status: 'draft' }, true, null, null, false],
    [{ status: 'draft', probe: { ...PROBE, hasAudio: false } }, false, null, null, false],
    [{ status: 'draft', subtitlesError: 'sin voz' }, true, null, 'Se subirá sin subtítulos: sin voz', true],
    [{ status: 'converting' }, false, null, null, false],
    [{ status: 'done', videoId: 'v1', probe: { ...PROBE, hasAudio: false } }, false, 'Agregar subtítulos (.vtt)', null, false],
    [{ status: 'done', videoId: 'v1', subtitleBytes: 900 }, false, 'Revisar subtítulos', 'Subtítulos en español incluidos. Revísalos: pueden tener errores.', false],
    [{ status: 'done', videoId: 'v1', subtitlesError: 'sin voz' }, false, 'Agregar subtítulos (.vtt)', 'Se subió sin subtítulos: sin voz', true],
  ];
  const jobs = cases.map(([fields]) => jobOf(fields));
  const s = await setup({ jobs });
  cases.forEach(([fields, row, button, note, error], i) => {
    const subs = s.sideOf(jobs[i].id).querySelector('.subs');
    const name = JSON.stringify(fields);
    assert.equal(subs.hidden, !(row || button || note), name);
    assert.equal(shown(subs.querySelector('label')), row, name);
    if (row) assert.equal(subs.querySelector('label').textContent.trim(), 'Generar subtítulos en español (automáticos)');
    assert.equal(shown(subs.querySelector('button')) ? subs.querySelector('button').textContent : null, button, name);
    const p = subs.querySelector('p');
    assert.equal(shown(p) ? p.textContent : null, note, name);
    assert.equal(p.classList.contains('error'), error, name);
  });

  // Turned off for the app: no box at all.
  s.studio.state.apps.find((app) => app.slug === SLUG).subtitlesEnabled = false;
  s.view.render();
  for (const job of jobs) assert.equal(s.sideOf(job.id).querySelector('.subs').hidden, true);
});

test('subtitles: the checkbox asks for the model; the editor\'s change is saved through the hub', async () => {
  const draft = jobOf({ title: 'Borrador' });
  const done = jobOf({ status: 'done', videoId: 'v1', title: 'Hecho' });
  const s = await setup({ jobs: [draft, done] });
  const box = s.sideOf(draft.id).querySelector('.subs input');
  s.subtitles.consent = false;
  box.checked = true;
  box.dispatchEvent(new Event('change'));
  await settle();
  assert.equal(box.checked, false);
  assert.equal(draft.wantsSubtitles, false);
  s.subtitles.consent = true;
  box.checked = true;
  box.dispatchEvent(new Event('change'));
  await settle();
  assert.equal(draft.wantsSubtitles, true);
  assert.equal(box.checked, true);

  s.sideOf(done.id).querySelector('.subs button').click();
  await settle();
  assert.equal(s.edits.length, 1);
  assert.deepEqual({ ...s.edits[0], onChange: undefined }, { slug: SLUG, videoId: 'v1', remote: false, onChange: undefined });
  const savesBefore = s.host.saves.length;
  s.edits[0].onChange(true);
  await settle();
  assert.equal(done.subtitleBytes, 1);
  assert.ok(s.host.saves.length > savesBefore, 'saved at once');
  assert.equal(JSON.parse(s.host.stateText).jobs.find((job) => job.id === done.id).subtitleBytes, 1);
  assert.equal(s.sideOf(done.id).querySelector('.subs button').textContent, 'Revisar subtítulos');
  s.edits[0].onChange(false);
  await settle();
  assert.equal(JSON.parse(s.host.stateText).jobs.find((job) => job.id === done.id).subtitleBytes, null);
});

test('"Guardar cambios" toasts, the publish-now choice on a done job, and the notification question', async () => {
  const queued = jobOf({ status: 'queued', title: 'En cola' });
  const remote = jobOf({ status: 'uploading', title: 'Subiendo', remote: { id: 'v7' } });
  const done = jobOf({ status: 'done', videoId: 'v8', title: 'Hecho' });
  const s = await setup({ jobs: [queued, remote, done] });
  s.sideOf(queued.id).querySelector('.save-now').click();
  await settle();
  s.sideOf(remote.id).querySelector('.save-now').click();
  await settle();
  assert.deepEqual(s.toasts.filter((t) => t.startsWith('Datos')), ['Datos guardados. Se envían junto con el video.', 'Datos guardados']);
  // A blank title: the pane shows the error, no toast.
  const queuedSide = s.sideOf(queued.id);
  queued.title = '   ';
  queuedSide.querySelector('.save-now').click();
  await settle();
  assert.equal(s.toasts.filter((t) => t.startsWith('Datos')).length, 2);

  // "Ahora" on a done job only shows "Publicar"; nothing is sent yet.
  const side = s.sideOf(done.id);
  assert.equal(side.querySelector('.publish-now').hidden, true);
  [...side.querySelectorAll('.publish button')].find((b) => b.textContent === 'Ahora').click();
  await settle();
  assert.equal(side.querySelector('.publish-now').hidden, false);
  assert.equal(side.querySelector('.remove').hidden, false);
  assert.equal(done.publishPlan.mode, 'hidden');

  // The question: unanswered with work running; "No" hides it for good.
  const ask = document.getElementById('ask-notify');
  assert.equal(ask.hidden, false);
  document.getElementById('notify-no').click();
  await settle();
  assert.equal(s.studio.state.notifications, false);
  assert.equal(ask.hidden, true);
});

test('a removed card is disposed and progress of an unknown job does nothing', async () => {
  const job = jobOf({ status: 'converting' });
  const s = await setup({ jobs: [job] });
  assert.equal(document.querySelectorAll('#queue > .job').length, 1);
  s.studio.state.jobs = [];
  s.view.render();
  assert.equal(document.querySelectorAll('#queue > .job').length, 0);
  assert.equal(document.querySelectorAll('#uploads-side > *').length, 0);
  assert.doesNotThrow(() => s.view.progress(job.id));
  assert.doesNotThrow(() => s.view.progress('nadie'));
  assert.doesNotThrow(() => s.view.details('nadie'));
});

test('a finalizing job waiting for the network can be cancelled', async () => {
  const job = jobOf({ status: 'finalizing' });
  const s = await setup({ jobs: [job] });
  const cancel = s.sideOf(job.id).querySelector('.cancel');
  assert.equal(cancel.hidden, true);
  s.studio.waiting.add(job.id);
  s.view.render();
  assert.equal(cancel.hidden, false);
  cancel.click();
  cancel.click();
  await settle();
  assert.equal(document.getElementById('notice').textContent, '');
  assert.equal(job.status, 'cancelled');
});

test('a title typed in the details pane names the card and its pane at once', async () => {
  const job = jobOf({ title: 'clip_antes' });
  const s = await setup({ jobs: [job] });
  const card = document.querySelector('#queue > .job');
  const pane = document.querySelector('#uploads-side > .details');
  let renders = 0;
  const render = s.view.render;
  s.view.render = () => { renders += 1; render(); };
  const input = pane.querySelector('input[type="text"]');
  input.value = 'Ensayo del coro';
  input.dispatchEvent(new window.Event('input', { bubbles: true }));
  await settle();
  assert.equal(job.title, 'Ensayo del coro');
  assert.equal(card.querySelector('.job-name').textContent, 'Ensayo del coro');
  assert.equal(pane.getAttribute('aria-label'), 'Datos del video Ensayo del coro');
  // Typing is a details event, not a full render of the panel.
  assert.equal(renders, 0);
});

test('the notification question stays hidden while only drafts are in the list', async () => {
  const draft = jobOf({ status: 'draft' });
  const s = await setup({ jobs: [draft, jobOf({ status: 'draft' })] });
  const ask = document.getElementById('ask-notify');
  assert.equal(ask.hidden, true);
  draft.status = 'queued';
  s.view.render();
  assert.equal(ask.hidden, false);
});

test('the side pane\'s links, gallery rows and publishing reach the hub', async () => {
  const calls = { library: 0, pick: 0 };
  let videoId = null;
  const draft = jobOf({ title: 'Borrador' });
  const done = jobOf({ status: 'done', title: 'Hecho' });
  const s = await setup({
    jobs: [draft, done],
    before: (double) => {
      [videoId] = double.seedVideos(SLUG, [{ title: 'Hecho', published: false }]);
      done.videoId = videoId;
    },
  });
  // The panel as the composition root makes it, with the links' callbacks.
  await fresh();
  const view = setupQueue({
    studio: s.studio,
    platform: s.platform,
    subtitles: s.subtitles,
    timers: fakeClock(),
    toast: () => {},
    onShowLibrary: () => { calls.library += 1; },
    onPickMore: () => { calls.pick += 1; },
  });
  s.studio.onChange = (event) => (event?.type === 'progress' ? view.progress(event.id) : view.render());
  view.render();
  await settle();
  const cardOf = (job) => [...document.querySelectorAll('#queue > .job')].find((el) => el.querySelector('.job-name').textContent === job.title);
  const side = (job) => {
    cardOf(job).querySelector('.job-select').click();
    return paneOf(job);
  };

  // Links, only on the finished job.
  assert.equal(side(draft).querySelector('.job-links').hidden, true);
  const links = side(done).querySelector('.job-links');
  assert.equal(links.hidden, false);
  links.querySelector('.to-library').click();
  links.querySelector('.more-videos').click();
  links.querySelector('.to-panel').click();
  await settle();
  assert.deepEqual(calls, { library: 1, pick: 1 });
  assert.deepEqual(s.host.opened, [new URL(s.studio.panelUrl(done)).href]);

  // Gallery rows: a draft keeps what it wants; a finished video goes into the row on the service.
  const chip = (job, title) => [...side(job).querySelectorAll('.gallery-picker button')].find((b) => b.textContent.includes(title));
  chip(draft, 'Noticias').click();
  await settle();
  assert.deepEqual(draft.wantedRows, ['row-2']);
  chip(done, 'Destacados').click();
  await settle();
  assert.deepEqual(s.double.video(videoId).galleryRows, ['row-1']);
  assert.equal(chip(done, 'Destacados').getAttribute('aria-pressed'), 'true');

  // Publishing: a draft's choice is its plan; on the finished job "Ahora" then "Publicar".
  const choice = (job, label) => [...side(job).querySelectorAll('.publish button')].find((b) => b.textContent === label);
  choice(draft, 'Ahora').click();
  await settle();
  assert.equal(draft.publishPlan.mode, 'now');
  choice(done, 'Ahora').click();
  await settle();
  side(done).querySelector('.publish-now').click();
  await settle();
  assert.equal(done.published, true);
  assert.equal(s.double.video(videoId).published, true);
});

// A long queue in a window with no layout engine: every card counts as 120 px (the panel's guess
// before it measures), the list's top sits `y` px above the window's and a scroll event moves
// it there; frames, and the turns after them, run when the test says: `flush()` runs them all,
// `scrollOnly(y)` scrolls and runs the frames alone. `reveal(el)` scrolls as the engine does when
// a card takes the focus: the card comes into view.
async function longQueue(jobs) {
  const frames = [];
  const turns = [];
  const s = await setup({ jobs, frame: (fn) => frames.push(fn), idle: (fn) => turns.push(fn) });
  const queue = document.getElementById('queue');
  let y = 0;
  queue.getBoundingClientRect = () => ({ top: -y, bottom: -y, left: 0, right: 0, width: 0, height: 0, x: 0, y: -y });
  const flush = () => {
    while (frames.length || turns.length) (frames.length ? frames : turns).shift()();
  };
  // Scrolled, but only the frames run, not the turns after them.
  const scrollOnly = (to) => {
    y = to;
    document.getElementById('uploads-list').dispatchEvent(new Event('scroll'));
    while (frames.length) frames.shift()();
  };
  const scrollTo = (to) => {
    scrollOnly(to);
    flush();
  };
  const built = () => [...queue.children].map((el) => Number(el.getAttribute('aria-posinset')));
  const reveal = (el) => scrollTo(Math.max(0, (Number(el.closest('.job').getAttribute('aria-posinset')) - 1) * 120 - 300));
  return { ...s, queue, scrollTo, scrollOnly, flush, turns, built, reveal };
}

const manyJobs = (count, fields = () => ({})) =>
  Array.from({ length: count }, (_, i) => jobOf({ status: 'done', videoId: `v${i}`, title: `Video ${i + 1}`, ...fields(i) }));
const visiblePane = () => [...document.querySelectorAll('#uploads-side > .details')].filter((pane) => !pane.hidden)
  .map((pane) => pane.getAttribute('aria-label'));

test('a long queue builds only the cards around the view, wherever the list is scrolled', async () => {
  // The first draft is far down: it is selected, and its card is built for its side pane.
  const jobs = manyJobs(300, (i) => (i === 250 ? { status: 'draft' } : {}));
  const l = await longQueue(jobs);
  const cases = [
    // [list scrolled by px, first and last card expected in the list]
    [0, 1, 14],
    [12_000, 94, 114],
    [120 * 300 - 800, 287, 300],
    [6_000, 44, 64],
  ];
  for (const [y, first, last] of cases) {
    l.scrollTo(y);
    const built = l.built();
    assert.deepEqual([built[0], built.at(-1)], [first, last], `scrolled ${y}`);
    assert.deepEqual(built, Array.from({ length: last - first + 1 }, (_, i) => first + i), 'in queue order, none missing');
    assert.ok(built.length <= 24, `${built.length} cards`);
    // One side pane: the selected job's.
    assert.equal(document.querySelectorAll('#uploads-side > .details').length, 1);
    assert.deepEqual(visiblePane(), ['Datos del video Video 251']);
    // The jobs without a card stand in as the list's padding, at 120 px each.
    assert.equal(l.queue.style.paddingTop, first > 1 ? `${(first - 1) * 120}px` : '');
    assert.equal(l.queue.style.paddingBottom, last < 300 ? `${(300 - last) * 120}px` : '');
  }
  assert.equal(l.queue.firstElementChild.getAttribute('aria-setsize'), '300');
  // The selected card goes into the list where it belongs once it is in view.
  l.scrollTo(250 * 120);
  const selected = l.queue.querySelector('.job.is-selected');
  assert.equal(selected.getAttribute('aria-posinset'), '251');
  assert.equal(selected.querySelector('.job-select').getAttribute('aria-current'), 'true');
  // A short list builds every card: nothing changes for a person with a few videos.
  await fresh();
  const few = await longQueue(manyJobs(WHOLE_LIST));
  few.scrollTo(3000);
  assert.equal(few.built().length, WHOLE_LIST);
  assert.equal(few.queue.style.paddingTop, '');
});

test('a scroll frame builds only the cards the view lacks; those around the view come in the turns after it', async () => {
  const l = await longQueue(manyJobs(300));
  l.flush();
  // 12,000 px down the view (768 px) holds cards 100 to 107; the reach around it, 94 to 114.
  l.scrollOnly(12_000);
  const inFrame = l.built();
  assert.ok(inFrame[0] >= 100 && inFrame.at(-1) <= 108, `built in the frame: ${inFrame.join(',')}`);
  assert.ok(l.turns.length > 0, 'the rest is left for after the frame');
  // Each turn builds a few cards, nearest to the view first, and the list stays one run.
  let before = inFrame.length;
  while (l.turns.length) {
    l.turns.shift()();
    const now = l.built();
    assert.deepEqual(now, Array.from({ length: now.length }, (_, i) => now[0] + i), 'in queue order, none missing');
    assert.ok(now.length > before || !l.turns.length, 'each turn builds');
    before = now.length;
  }
  l.flush();
  assert.deepEqual([l.built()[0], l.built().at(-1)], [94, 114]);
  assert.equal(l.queue.style.paddingTop, `${93 * 120}px`);
  // A few pixels on, the reach is the same: nothing to build after the frame.
  l.scrollOnly(12_010);
  assert.equal(l.turns.length, 0);
  assert.deepEqual([l.built()[0], l.built().at(-1)], [94, 114]);
});

test('in a long queue the keyboard reaches every job, each can be selected, and the cards built stay few', async () => {
  const l = await longQueue(manyJobs(300));
  let most = 0;
  let current = l.queue.querySelector('.job-select');
  const reached = [];
  while (current) {
    current.focus();
    l.flush();
    // The card's neighbours are built as soon as it takes the focus, before the list scrolls (the
    // test below takes the cards at the edges of the built run, where the view's reach ends).
    const at = Number(current.closest('.job').getAttribute('aria-posinset'));
    assert.ok(l.built().includes(Math.min(300, at + 1)), `the card after ${at} is built`);
    l.reveal(current);
    current.click();
    reached.push(at);
    assert.equal(current.getAttribute('aria-current'), 'true');
    if (at % 50 === 0) assert.deepEqual(visiblePane(), [`Datos del video Video ${at}`]);
    assert.equal(document.activeElement, current, 'the focused card stays');
    most = Math.max(most, l.queue.children.length);
    // What Tab reaches next among the cards' select buttons, in the page's order.
    const buttons = [...l.queue.querySelectorAll('.job-select')];
    current = buttons[buttons.indexOf(current) + 1] ?? null;
  }
  assert.deepEqual(reached, Array.from({ length: 300 }, (_, i) => i + 1));
  assert.ok(most <= 30, `at most ${most} cards at once`);

  // A card scrolled away with the focus in it hands the focus to the list, not to the page.
  const last = l.queue.querySelector('.job-select');
  last.focus();
  l.scrollTo(0);
  assert.equal(last.isConnected, false);
  assert.equal(document.activeElement, l.queue);
});

test('cards built above the view at other heights than estimated leave the card at its top where it was', async (t) => {
  // The selected draft's card is built first and kept, so it is the oldest card the list holds.
  const l = await longQueue(manyJobs(300, (i) => (i === 250 ? { status: 'draft' } : {})));
  // The cards lay out as the engine would, each as tall as its place says, under the list's top
  // padding; the page scrolls by `y`, which the window's own correction moves too.
  const tall = (el) => 100 + (Number(el.getAttribute('aria-posinset')) % 4) * 40;
  let y = 0;
  const box = (top, height) => ({ top, bottom: top + height, left: 0, right: 0, width: 0, height, x: 0, y: top });
  l.queue.getBoundingClientRect = () => box(-y, 0);
  const real = Element.prototype.getBoundingClientRect;
  t.mock.method(Element.prototype, 'getBoundingClientRect', function rect() {
    if (this.parentElement !== l.queue) return real.call(this);
    let top = -y + (Number.parseFloat(l.queue.style.paddingTop) || 0);
    for (let el = l.queue.firstElementChild; el !== this; el = el.nextElementSibling) top += tall(el);
    return box(top, tall(this));
  });
  t.mock.getter(HTMLElement.prototype, 'offsetHeight', function height() {
    return this.parentElement === l.queue ? tall(this) : 0;
  });
  Object.defineProperty(document, 'scrollingElement', {
    configurable: true,
    value: {
      get scrollTop() {
        return y;
      },
      set scrollTop(to) {
        y = to;
      },
    },
  });
  const topCard = () => [...l.queue.children].find((el) => el.getBoundingClientRect().bottom > 0);
  const selected = () => l.queue.querySelector('.job[aria-posinset="251"]');

  // The selected card below the view, in the list's reach.
  y = 257 * 160;
  l.scrollTo(y);
  const below = selected()?.getBoundingClientRect().top;
  assert.ok(below > window.innerHeight, `the selected card is built below the view (at ${below} px)`);
  // A view up: the frame builds the cards the view lacks at their own heights and the selected
  // card leaves the list; the turns after it build the rest of the reach above.
  y -= window.innerHeight;
  for (const settle of [() => l.scrollOnly(y), () => l.flush()]) {
    const card = topCard();
    const before = card.getBoundingClientRect().top;
    const first = l.queue.firstElementChild;
    settle();
    assert.notEqual(l.queue.firstElementChild, first, 'cards come in above it');
    assert.equal(card.getBoundingClientRect().top, before, `card ${card.getAttribute('aria-posinset')} stays`);
  }
  assert.equal(selected(), null);
});

test('the card that takes the focus at either end of the built cards has its neighbours built before the list scrolls', async () => {
  const l = await longQueue(manyJobs(300));
  // [the card given the focus: the first or the last built, the cards that must be built then]
  const cases = [
    ['last', (built) => built.at(-1), (at) => [at + 1, at + 2, at + 3]],
    ['first', (built) => built[0], (at) => [at - 3, at - 2, at - 1]],
  ];
  for (const [which, pick, neighbours] of cases) {
    l.scrollTo(12_000);
    const at = pick(l.built());
    const card = l.queue.querySelector(`.job[aria-posinset="${at}"] .job-select`);
    card.focus();
    l.flush();
    const built = l.built();
    for (const next of neighbours(at)) assert.ok(built.includes(next), `${which} card ${at}: card ${next} is built (${built[0]}..${built.at(-1)})`);
    assert.equal(document.activeElement, card);
  }
});

test('a job without a card still tells its changes, and keeps its unfolded stages for its card', async () => {
  const jobs = manyJobs(300, (i) => (i === 200 ? { status: 'converting', videoId: null, title: 'Lejano' } : {}));
  const far = jobs[200];
  const l = await longQueue(jobs);
  assert.equal(l.built().includes(201), false);
  far.status = 'done';
  far.videoId = 'v200';
  l.studio.changed();
  assert.deepEqual(l.toasts, ['✓ «Lejano» está listo']);

  // Unfolded, scrolled away and back: still unfolded, and nothing told twice.
  l.scrollTo(200 * 120);
  const toggle = () => l.queue.querySelector('.job[aria-posinset="201"] .steps-toggle');
  toggle().click();
  assert.equal(toggle().textContent, 'Ocultar detalles');
  l.scrollTo(0);
  assert.equal(toggle(), null);
  l.scrollTo(200 * 120);
  assert.deepEqual([toggle().textContent, toggle().getAttribute('aria-expanded')], ['Ocultar detalles', 'true']);
  assert.equal(l.toasts.length, 1);
});

test('a button that goes away with the focus hands it to its card: "Convertir y subir" once started, "Ocultar detalles" once done', async () => {
  const draft = jobOf({ title: 'Borrador' });
  const converting = jobOf({ status: 'converting', title: 'Convirtiendo' });
  const s = await setup({ jobs: [draft, converting] });
  // The hub queues the job and tells it; the run itself is not this test's.
  s.studio.start = async (id) => {
    s.studio.job(id).status = 'queued';
    s.studio.changed();
  };
  const inPanel = () => document.getElementById('uploads').contains(document.activeElement);

  const start = s.sideOf(draft.id).querySelector('.job-actions > .start');
  start.focus();
  start.click();
  await settle();
  assert.equal(draft.status, 'queued');
  assert.equal(start.hidden, true);
  assert.equal(document.activeElement, s.cardOf(draft.id).querySelector('.job-select'));
  // Escape is the panel's: the focus must be inside it for the key to close it.
  assert.equal(inPanel(), true);

  // Opened while working, then done: the list folds again and its toggle hands the focus over.
  const card = s.cardOf(converting.id);
  const toggle = card.querySelector('.steps-toggle');
  toggle.focus();
  toggle.click();
  assert.deepEqual([card.querySelector('.steps').classList.contains('all'), toggle.textContent], [true, 'Ocultar detalles']);
  converting.status = 'done';
  converting.videoId = 'v1';
  s.studio.changed();
  assert.equal(toggle.hidden, true);
  assert.deepEqual([card.querySelector('.steps').classList.contains('all'), toggle.getAttribute('aria-expanded'), toggle.textContent],
    [false, 'false', 'Ver detalles']);
  assert.equal(document.activeElement, card.querySelector('.job-select'));
});
