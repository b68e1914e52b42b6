import { test } from 'node:test';
import assert from 'node:assert/strict';

import { createServiceDouble } from '../../double/index.js';
import { MESSAGES } from '../../../src/core/api.js';
import { newJob } from '../../../src/core/queue.js';
import { Studio } from '../../../src/core/studio.js';
import { createFakePlatform } from '../../support/fake-platform.js';
import { useFakeClock } from './fake-clock.js';

const SEED = 'ana@mirelo.test';
const SLUG = 'radio-sur';
const OTHER = 'tv-norte';
const LIST = 'GET /apps/:slug/templates';
const LIMIT = 'Ya hay 50 plantillas, el máximo por app.';
const PROBE = { durationSec: 12, width: 1280, height: 720, fps: 30, hasAudio: true, videoCodec: 'h264' };
const TEMPLATE = {
  name: 'Culto', title: '{archivo}', description: 'Desde la radio', tags: ['Culto', 'culto', 'Prédica'],
  galleryRows: ['row-1'], publishMode: 'schedule', schedule: { weekday: 0, time: '10:00' },
};

async function setup(t, doubleOptions = {}) {
  useFakeClock(t);
  const double = createServiceDouble(doubleOptions);
  double.createApp({ slug: OTHER, name: 'TV Norte', role: 'owner' });
  const { platform, host } = createFakePlatform({ double });
  const events = [];
  const studio = new Studio({ platform, base: platform.apiBase, onChange: (event) => events.push(event) });
  await studio.load();
  await studio.sendCode(SEED);
  await studio.verifyCode(SEED, double.otpFor(SEED));
  double.clearRequests();
  events.length = 0;
  const app = (slug) => studio.state.apps.find((item) => item.slug === slug);
  return { double, host, studio, events, app };
}

function addJob(studio, fields = {}) {
  const job = newJob({ id: 'j1', appSlug: SLUG, path: '/videos/culto_domingo.mp4', stat: { size: 1000, mtimeMs: Date.UTC(2025, 0, 12, 15) }, probe: PROBE });
  Object.assign(job, fields);
  studio.state.jobs.push(job);
  return job;
}

test('templates: read once per app, again when fresh; null with no request when off', async (t) => {
  const { studio, double, app } = await setup(t);
  await studio.saveTemplate(SLUG, TEMPLATE);
  double.clearRequests();
  studio.templateLists.clear();
  const first = await studio.templates(SLUG);
  assert.deepEqual(first.map((item) => item.name), ['Culto']);
  assert.equal(await studio.templates(SLUG), first);
  assert.deepEqual(await studio.templates(OTHER), []);
  assert.equal(double.requestsFor(LIST).length, 2);
  await studio.templates(SLUG, { fresh: true });
  assert.equal(double.requestsFor(LIST).length, 3);
  double.faults.script(LIST, [{ status: 500, error: 'boom' }]);
  const kept = studio.templateLists.get(SLUG);
  await assert.rejects(studio.templates(SLUG, { fresh: true }), { status: 500 });
  assert.equal(studio.templateLists.get(SLUG), kept);
  app(OTHER).templatesEnabled = false;
  double.clearRequests();
  assert.equal(await studio.templates(OTHER), null);
  assert.equal(double.requestsFor(LIST).length, 0);
});

test('saveTemplate creates, updates and re-reads; deleteTemplate removes; both repaint', async (t) => {
  const { studio, double, events } = await setup(t);
  const made = await studio.saveTemplate(SLUG, TEMPLATE);
  assert.match(made.id, /.+/);
  assert.deepEqual(JSON.parse(double.requestsFor('POST /apps/:slug/templates')[0].bodyText).tags, ['Culto', 'Prédica']);
  assert.deepEqual(studio.templateLists.get(SLUG).map((item) => item.id), [made.id]);
  assert.deepEqual(events, [{ type: 'state' }]);
  const updated = await studio.saveTemplate(SLUG, { ...TEMPLATE, name: 'Culto dominical', publishMode: 'now' }, made.id);
  assert.equal(updated.name, 'Culto dominical');
  assert.equal(double.requestsFor('PATCH /apps/:slug/templates/:tid').length, 1);
  assert.deepEqual(studio.templateLists.get(SLUG).map((item) => [item.name, item.publishMode, item.schedule]), [['Culto dominical', 'now', null]]);
  await studio.deleteTemplate(SLUG, made.id);
  assert.deepEqual(studio.templateLists.get(SLUG), []);
  assert.equal(events.length, 3);
  await assert.rejects(studio.deleteTemplate(SLUG, made.id), { status: 404, message: MESSAGES[404] });
});

test('saveTemplate: invalid data sends nothing; the per-app limit has its own message', async (t) => {
  const { studio, double } = await setup(t, { templateLimit: 1 });
  await assert.rejects(studio.saveTemplate(SLUG, { ...TEMPLATE, schedule: { weekday: 0, time: '24:00' } }), { message: 'Elige el día y la hora de publicación' });
  await assert.rejects(studio.saveTemplate(SLUG, { ...TEMPLATE, name: ' ' }), { message: 'Ponle un nombre a la plantilla (hasta 60 caracteres)' });
  assert.equal(double.requests.length, 0);
  await studio.saveTemplate(SLUG, TEMPLATE);
  await assert.rejects(studio.saveTemplate(SLUG, { ...TEMPLATE, name: 'Otra' }), { message: LIMIT, status: 409, code: 'limit' });
  assert.equal(studio.templateLists.get(SLUG).length, 1);
  // The limit is per app.
  await studio.saveTemplate(OTHER, TEMPLATE);
  double.faults.script('POST /apps/:slug/templates', [{ status: 403, error: 'forbidden' }]);
  await assert.rejects(studio.saveTemplate(OTHER, { ...TEMPLATE, name: 'Tercera' }), { message: MESSAGES[403] });
});

test('applyTemplate fills an editable job; none restores the file\'s own details', async (t) => {
  const { studio, app, host } = await setup(t);
  const job = addJob(studio, { rowsError: 'antes' });
  const template = { id: 'tpl-1', ...TEMPLATE, title: '{archivo} {fecha}', tags: ['culto', 'radio'] };
  await studio.applyTemplate('j1', template);
  assert.deepEqual(
    [job.title, job.description, job.tags, job.wantedRows, job.templateId, job.rowsError, job.detailsRev],
    ['culto domingo 12 de enero de 2025', 'Desde la radio', ['culto', 'radio'], ['row-1'], 'tpl-1', null, 1],
  );
  assert.deepEqual(job.publishPlan, { mode: 'schedule', at: '2025-01-19T13:00:00Z' });
  assert.equal(JSON.parse(host.stateText).jobs[0].templateId, 'tpl-1');
  await studio.applyTemplate('j1', null);
  assert.deepEqual(
    [job.title, job.description, job.tags, job.wantedRows, job.templateId, job.detailsRev, job.publishPlan],
    ['culto domingo', '', [], [], null, 2, { mode: 'hidden', at: null }],
  );
  app(SLUG).tagsEnabled = false;
  app(SLUG).scheduleEnabled = false;
  await studio.applyTemplate('j1', template);
  assert.deepEqual([job.tags, job.publishPlan], [[], { mode: 'hidden', at: null }]);
  await assert.rejects(studio.applyTemplate('nada', template), { message: 'Video no encontrado en la cola' });
});

test('applyTemplate leaves a job that is no longer editable alone', async (t) => {
  for (const status of ['queued', 'converting', 'uploading', 'finalizing', 'done', 'error']) {
    await t.test(status, async (tt) => {
      const { studio } = await setup(tt);
      const job = addJob(studio, { status });
      const before = structuredClone(job);
      await studio.applyTemplate('j1', { id: 'tpl-1', ...TEMPLATE });
      assert.deepEqual(job, before);
    });
  }
});

test('a template the service keeps over the limits is not applied: its text names it, the others still apply', async (t) => {
  const { studio, double, host } = await setup(t);
  const good = await studio.saveTemplate(SLUG, { ...TEMPLATE, name: 'Noticias', tags: ['radio'] });
  await studio.saveTemplate(SLUG, { ...TEMPLATE, name: 'Culto largo' });
  // As the web panel may leave it: 10,000 characters of description.
  double.seedApp.templates[1].description = 'd'.repeat(10_000);
  const [listedGood, faulty] = await studio.templates(SLUG, { fresh: true });
  const job = addJob(studio);
  const before = structuredClone(job);
  const saves = host.saves.length;
  await assert.rejects(studio.applyTemplate('j1', faulty), {
    message: 'La plantilla «Culto largo» no se puede usar: su descripción pasa de 2000 caracteres. Corrígela en Automático.',
  });
  assert.deepEqual(job, before);
  assert.equal(host.saves.length, saves, 'nothing saved');
  await studio.applyTemplate('j1', listedGood);
  assert.deepEqual([job.templateId, job.description, job.tags], [good.id, 'Desde la radio', ['radio']]);
});
