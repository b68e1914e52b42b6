// The hub's publishing plans and gallery rows against the service double, in process.
import { test } from 'node:test';
import assert from 'node:assert/strict';

import { createServiceDouble } from '../../double/index.js';
import { makeVideo } from '../../double/table.js';
import { MESSAGES } from '../../../src/core/api.js';
import { newJob } from '../../../src/core/queue.js';
import { ROW_FULL } from '../../../src/core/rows.js';
import { Studio } from '../../../src/core/studio.js';
import { fetchOnce } from '../../../src/screens/uploads/queue-parts.js';
import { sessionAccount } from '../../../src/core/vault.js';
import { createFakePlatform } from '../../support/fake-platform.js';
import { useFakeClock } from './fake-clock.js';

const SLUG = 'radio-sur';
const PATCH = 'PATCH /apps/:slug/videos/:id';
const ADD_ROWS = 'POST /apps/:slug/videos/:id/gallery-rows';
const DROP_ROW = 'DELETE /apps/:slug/videos/:id/gallery-rows/:rowId';
const PROBE = { durationSec: 12.5, width: 1920, height: 1080, fps: 30, hasAudio: true, videoCodec: 'h264' };
const HOUR = 3_600_000;

const flush = () => new Promise((resolve) => setImmediate(resolve));
const isoIn = (ms) => new Date(Date.now() + ms).toISOString().replace(/\.\d{3}Z$/, 'Z');

function jobOf(id, fields = {}) {
  const job = newJob({ id, appSlug: SLUG, path: `/videos/${id}.mp4`, stat: { size: 1000, mtimeMs: 5 }, probe: PROBE });
  return { ...job, title: `Video ${id}`, ...fields };
}

// A signed-in hub whose state document holds the given jobs.
async function setup(jobs = [], { double = createServiceDouble() } = {}) {
  const token = double.issueToken();
  const user = { email: 'ana@mirelo.test', name: 'Ana Rojas' };
  const stateText = JSON.stringify({
    version: 1, user, apps: [{ slug: SLUG, role: 'owner', timezone: 'America/Santiago' }], appSlug: SLUG, jobs,
  });
  const { platform, host } = createFakePlatform({
    double,
    stateText,
    keychain: { [sessionAccount('https://mirelo.test/api/studio/v1')]: JSON.stringify({ token }) },
  });
  const studio = new Studio({ platform, base: platform.apiBase });
  await studio.load();
  const sent = (key) => double.requestsFor(key).map((r) => JSON.parse(r.bodyText || '{}'));
  return { double, host, studio, sent };
}

const saved = (host, id) => JSON.parse(host.stateText).jobs.find((job) => job.id === id);

test('a schedule waits for the service video, then travels once; hidden afterwards cancels it once', async () => {
  const double = createServiceDouble();
  const videoId = await makeVideo(double);
  const { studio, host, sent } = await setup([jobOf('a', { status: 'converting' })], { double });
  const at = isoIn(2 * HOUR);
  await studio.setPublishPlan('a', { mode: 'schedule', at });
  let job = studio.job('a');
  assert.deepEqual([job.publishPlan, job.publishPending, job.publishError], [{ mode: 'schedule', at }, true, null]);
  assert.equal(sent(PATCH).length, 0, 'nothing to send to before the video exists');
  assert.equal(saved(host, 'a').publishPending, true, 'the plan is saved with the job');

  job.remote = { id: videoId, maxBytes: 0 };
  job.status = 'uploading';
  await studio.applyPublish('a');
  assert.deepEqual(sent(PATCH), [{ publishAt: at }]);
  assert.deepEqual([job.publishPending, job.publishAt, double.video(videoId).publishAt], [false, at, at]);

  await studio.applyPublish('a');
  assert.equal(sent(PATCH).length, 1, 'nothing pending, nothing sent');
  await studio.setPublishPlan('a', { mode: 'hidden', at: 'ignored' });
  job = studio.job('a');
  assert.deepEqual(sent(PATCH), [{ publishAt: at }, { publishAt: null }]);
  assert.deepEqual([job.publishPlan, job.publishPending, job.publishAt], [{ mode: 'hidden', at: null }, false, null]);
  await studio.setPublishPlan('a', { mode: 'hidden' });
  assert.equal(sent(PATCH).length, 2, 'hidden with no schedule held needs no request');
});

test('"now" waits for the job to be done; a schedule that ran out publishes instead', async () => {
  const double = createServiceDouble();
  const ready = await makeVideo(double, SLUG, { ready: true });
  const other = await makeVideo(double, SLUG, { ready: true });
  const { studio, sent } = await setup([
    jobOf('now', { status: 'converting', remote: { id: ready } }),
    jobOf('late', { status: 'done', videoId: other, publishPlan: { mode: 'schedule', at: isoIn(30_000) }, publishPending: true }),
  ], { double });
  await studio.setPublishPlan('now', { mode: 'now' });
  assert.equal(sent(PATCH).length, 0);
  assert.equal(studio.job('now').publishPending, true);
  studio.job('now').status = 'done';
  studio.pump();
  await studio.idle();
  await flush();
  await flush();
  const bodies = double.requestsFor(PATCH).map((r) => [r.params.id, JSON.parse(r.bodyText)]).sort(([a], [b]) => a.localeCompare(b));
  assert.deepEqual(bodies, [[ready, { published: true }], [other, { published: true }]].sort(([a], [b]) => a.localeCompare(b)));
  for (const id of ['now', 'late']) {
    const job = studio.job(id);
    assert.deepEqual([job.published, job.publishPending, job.publishAt], [true, false, null], id);
  }
});

test('a plan changed while its request runs is sent after it, and the first reply does not clear it', async (t) => {
  const cases = [
    // [what the first request meets, the second plan, whether the second plan needs a request]
    ['accepted', { mode: 'hidden' }, true],
    ['accepted', { mode: 'schedule', later: 3 * HOUR }, true],
    ['refused', { mode: 'schedule', later: 3 * HOUR }, true],
    // The service never held the refused schedule: hidden has nothing to cancel.
    ['refused', { mode: 'hidden' }, false],
  ];
  for (const [first, second, resend] of cases) {
    await t.test(`${first}, then ${second.mode}`, async () => {
      const double = createServiceDouble();
      const videoId = await makeVideo(double);
      const { studio, sent } = await setup([jobOf('a', { status: 'uploading', remote: { id: videoId } })], { double });
      const at = isoIn(2 * HOUR);
      if (first === 'refused') double.faults.script(PATCH, [{ status: 422, error: 'invalid_publish_at' }]);
      const gate = double.faults.gate(PATCH);
      const firstSend = studio.setPublishPlan('a', { mode: 'schedule', at });
      await gate.waitForHeld(1);
      const plan = { mode: second.mode, at: second.later ? isoIn(second.later) : null };
      await studio.setPublishPlan('a', plan);
      assert.equal(gate.held, 1, 'one request per job at a time');
      gate.release();
      await firstSend;
      const job = studio.job('a');
      assert.deepEqual(sent(PATCH), resend ? [{ publishAt: at }, { publishAt: plan.at }] : [{ publishAt: at }]);
      assert.deepEqual([job.publishPlan, job.publishPending, job.publishError, job.publishAt], [plan, false, null, plan.at]);
      assert.equal(double.video(videoId).publishAt, plan.at);
      assert.equal(studio.publishing.size, 0);
    });
  }
});

test('a refusal sets publishError; offline and a refused session keep the plan pending', async (t) => {
  const cases = [
    ['refused', (d) => d.faults.script(PATCH, [{ status: 409, error: 'not_ready' }]), { pending: false, error: MESSAGES[409], signedIn: true }],
    ['offline', (d, host) => { host.offline = true; }, { pending: true, error: null, signedIn: true }],
    ['connection reset', (d) => d.faults.script(PATCH, [{ fault: 'reset' }]), { pending: true, error: null, signedIn: true }],
    ['session refused', (d) => d.faults.script(PATCH, [{ status: 401, error: 'invalid_token' }]), { pending: true, error: null, signedIn: false }],
  ];
  for (const [name, arrange, want] of cases) {
    await t.test(name, async () => {
      const double = createServiceDouble();
      const videoId = await makeVideo(double, SLUG, { ready: true });
      const { studio, host, sent } = await setup([jobOf('a', { status: 'done', videoId })], { double });
      arrange(double, host);
      await studio.setPublishPlan('a', { mode: 'now' });
      const job = studio.job('a');
      assert.deepEqual(
        { pending: job.publishPending, error: job.publishError, signedIn: studio.signedIn },
        want,
      );
      assert.equal(job.published, false);
      assert.deepEqual(saved(host, 'a').publishPlan, { mode: 'now', at: null });
      if (!want.pending) return;
      host.offline = false;
      if (!studio.signedIn) {
        await studio.sendCode('ana@mirelo.test');
        await studio.verifyCode('ana@mirelo.test', double.otpFor('ana@mirelo.test'));
      } else {
        studio.pump();
      }
      for (let i = 0; i < 10 && job.publishPending; i += 1) await flush();
      assert.deepEqual([job.publishPending, job.published, double.video(videoId).published], [false, true, true]);
      assert.equal(sent(PATCH).at(-1).published, true);
    });
  }
});

test('a schedule without a usable time is an error, never a publication', async () => {
  const double = createServiceDouble();
  const videoId = await makeVideo(double, SLUG, { ready: true });
  const { studio, sent } = await setup([
    jobOf('a', { status: 'done', videoId }),
    jobOf('b', { status: 'done', videoId, publishPlan: { mode: 'schedule', at: 'mañana' }, publishPending: true }),
  ], { double });
  await studio.setPublishPlan('a', { mode: 'schedule', at: null });
  await studio.applyPublish('b');
  for (const id of ['a', 'b']) {
    const job = studio.job(id);
    assert.deepEqual([job.publishPending, job.publishError, job.published], [false, 'Elige la fecha y la hora', false], id);
  }
  assert.equal(sent(PATCH).length, 0);
  await assert.rejects(studio.setPublishPlan('nadie', { mode: 'now' }), { message: 'Video no encontrado en la cola' });
});

test('publish: a done job at once; failures reach the caller and change nothing', async () => {
  const double = createServiceDouble();
  const ready = await makeVideo(double, SLUG, { ready: true });
  const notReady = await makeVideo(double);
  const { studio, sent } = await setup([
    jobOf('a', { status: 'done', videoId: ready, publishPlan: { mode: 'schedule', at: isoIn(HOUR) }, publishAt: isoIn(HOUR) }),
    jobOf('b', { status: 'done', videoId: notReady }),
    jobOf('c', { status: 'converting' }),
  ], { double });
  await studio.publish('a');
  const a = studio.job('a');
  assert.deepEqual([a.published, a.publishAt, a.publishPending, a.publishPlan], [true, null, false, { mode: 'now', at: null }]);
  await assert.rejects(studio.publish('b'), { message: MESSAGES[409] });
  assert.deepEqual([studio.job('b').published, studio.job('b').publishPlan.mode], [false, 'hidden']);
  await studio.publish('c');
  assert.deepEqual(sent(PATCH), [{ published: true }, { published: true }]);
});

test('loadGalleries: the rows, no gallery (404) as null, other failures thrown and not stored', async () => {
  const double = createServiceDouble();
  double.createApp({ slug: 'sin-galeria', galleryRows: null, role: 'owner' });
  const { studio } = await setup([], { double });
  assert.deepEqual(await studio.loadGalleries(SLUG), [{ id: 'row-1', title: 'Destacados' }, { id: 'row-2', title: 'Noticias' }]);
  assert.equal(await studio.loadGalleries('sin-galeria'), null);
  assert.equal(studio.galleries.has('sin-galeria'), true);
  double.faults.script('GET /apps/:slug/gallery-rows', [{ status: 500 }]);
  studio.galleries.clear();
  await assert.rejects(studio.loadGalleries(SLUG), { status: 500 });
  assert.equal(studio.galleries.has(SLUG), false);
});

test('setGalleryRow: a full row, a done job following the reply, one request after another per video', async () => {
  const double = createServiceDouble();
  double.createApp({ slug: 'llena', role: 'owner', galleryRows: [{ id: 'row-9', title: 'Llena', capacity: 0 }] });
  const videoId = await makeVideo(double, SLUG, { ready: true });
  const full = await makeVideo(double, 'llena', { ready: true });
  const { studio, host } = await setup([jobOf('a', { status: 'done', videoId, wantedRows: ['row-2'] })], { double });
  await assert.rejects(studio.setGalleryRow('llena', full, 'row-9', true), { message: ROW_FULL });

  const gate = double.faults.gate(ADD_ROWS);
  const adding = studio.setGalleryRow(SLUG, videoId, 'row-1', true);
  // Releasing a row that is only wanted drops it from the wanted rows too.
  const releasing = studio.setGalleryRow(SLUG, videoId, 'row-2', false);
  await gate.waitForHeld(1);
  for (let i = 0; i < 5; i += 1) await flush();
  assert.equal(double.requestsFor(DROP_ROW).length, 0, 'the second request waits for the first');
  gate.release();
  assert.deepEqual(await adding, [{ id: 'row-1', title: 'Destacados' }]);
  assert.deepEqual(await releasing, [{ id: 'row-1', title: 'Destacados' }]);
  const job = studio.job('a');
  assert.deepEqual([job.galleryRows, job.wantedRows], [['row-1'], []]);
  assert.deepEqual(saved(host, 'a').galleryRows, ['row-1']);
  assert.deepEqual(await studio.setGalleryRow(SLUG, videoId, 'row-1', false), []);
  assert.deepEqual(job.galleryRows, []);
});

test('wanted rows: chosen on a converting job, added in one request once it is done', async () => {
  const double = createServiceDouble();
  const videoId = await makeVideo(double, SLUG, { ready: true });
  const { studio, host, sent } = await setup([jobOf('a', { status: 'converting', rowsError: 'antes' })], { double });
  await studio.setWantedRow('a', 'row-1', true);
  await studio.setWantedRow('a', 'row-2', true);
  await studio.setWantedRow('a', 'row-1', false);
  const job = studio.job('a');
  assert.deepEqual([job.wantedRows, job.rowsError, saved(host, 'a').wantedRows], [['row-2'], null, ['row-2']]);
  await studio.applyRows('a');
  assert.equal(sent(ADD_ROWS).length, 0, 'not before the job is done');
  Object.assign(job, { status: 'done', videoId });
  await studio.applyRows('a');
  assert.deepEqual(sent(ADD_ROWS), [{ rowIds: ['row-2'] }]);
  assert.deepEqual([job.wantedRows, job.galleryRows, job.rowsError], [[], ['row-2'], null]);
  await assert.rejects(studio.setWantedRow('nadie', 'row-1', true), { message: 'Video no encontrado en la cola' });
});

test('a deferred addition: offline and a refused session keep the rows; a refusal drops them with its message', async (t) => {
  const cases = [
    ['offline', (d, host) => { host.offline = true; }, { wanted: ['row-1'], error: null, signedIn: true }],
    ['session refused', (d) => d.faults.script(ADD_ROWS, [{ status: 401, error: 'invalid_token' }]), { wanted: ['row-1'], error: null, signedIn: false }],
    ['row full', (d) => d.faults.script(ADD_ROWS, [{ status: 409, error: 'row_full' }]), { wanted: [], error: ROW_FULL, signedIn: true }],
    ['not ready', (d) => d.faults.script(ADD_ROWS, [{ status: 409, error: 'not_ready' }]), { wanted: [], error: MESSAGES[409], signedIn: true }],
  ];
  for (const [name, arrange, want] of cases) {
    await t.test(name, async () => {
      const double = createServiceDouble();
      const videoId = await makeVideo(double, SLUG, { ready: true });
      const { studio, host } = await setup([jobOf('a', { status: 'done', videoId, wantedRows: ['row-1'] })], { double });
      arrange(double, host);
      await studio.applyRows('a');
      const job = studio.job('a');
      assert.deepEqual({ wanted: job.wantedRows, error: job.rowsError, signedIn: studio.signedIn }, want);
      assert.equal(studio.publishing.has('rows:a'), false);
      if (want.wanted.length === 0) return;
      host.offline = false;
      if (!studio.signedIn) {
        await studio.sendCode('ana@mirelo.test');
        await studio.verifyCode('ana@mirelo.test', double.otpFor('ana@mirelo.test'));
      } else {
        studio.pump();
      }
      for (let i = 0; i < 10 && job.wantedRows.length; i += 1) await flush();
      assert.deepEqual([job.wantedRows, job.galleryRows], [[], ['row-1']]);
    });
  }
});

test('asking for an app\'s rows: once at a time, and after a failure not again for 30 s', async (t) => {
  const double = createServiceDouble();
  double.createApp({ slug: 'sin-galeria', galleryRows: null, role: 'owner' });
  const { studio } = await setup([], { double });
  const clock = useFakeClock(t);
  const ROWS = 'GET /apps/:slug/gallery-rows';
  const asked = () => double.requestsFor(ROWS).length;
  const loaded = [];
  // As the side pane asks for them: only while the app's rows are not known.
  const fetcher = fetchOnce({ timers: globalThis, load: (slug) => studio.loadGalleries(slug), onLoaded: (slug, rows) => loaded.push(rows) });
  const want = (slug) => !studio.galleries.has(slug) && fetcher.want(slug);
  double.faults.script(ROWS, [{ status: 503 }]);
  assert.equal(want(SLUG), true);
  assert.equal(want(SLUG), false, 'one request at a time');
  await clock.flush();
  await clock.flush();
  assert.deepEqual([asked(), studio.galleries.has(SLUG), loaded], [1, false, []]);
  clock.tick(29_999);
  assert.equal(want(SLUG), false, 'not before 30 s have passed');
  clock.tick(1);
  assert.equal(want(SLUG), true);
  await clock.flush();
  await clock.flush();
  assert.deepEqual([asked(), loaded], [2, [[{ id: 'row-1', title: 'Destacados' }, { id: 'row-2', title: 'Noticias' }]]]);
  assert.equal(want(SLUG), false, 'known rows are not asked again');
  // No gallery is an answer too: never asked again in the page's life.
  assert.equal(want('sin-galeria'), true);
  await clock.flush();
  await clock.flush();
  clock.tick(60_000);
  assert.deepEqual([want('sin-galeria'), studio.galleries.get('sin-galeria'), asked()], [false, null, 3]);
});
