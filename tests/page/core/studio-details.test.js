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
const PATCH = 'PATCH /apps/:slug/videos/:id';
const TAGS = 'GET /apps/:slug/tags';
const NO_TITLE = 'Escribe un título';
const VIDEO = {
  title: 'Clip', durationSec: 12, width: 1280, height: 720, sourceBytes: 1000,
  renditions: [{ name: '720p', width: 1280, height: 720, bandwidth: 3000000, codecs: 'avc1.64001f', segments: 2 }],
};
const PROBE = { durationSec: 12, width: 1280, height: 720, fps: 30, hasAudio: true, videoCodec: 'h264' };

const settle = async () => {
  for (let i = 0; i < 20; i += 1) await new Promise((resolve) => setImmediate(resolve));
};

// A signed-in hub with one job; `remote` gives it a video on the double.
async function setup(t, { remote = true, tagsEnabled = true } = {}) {
  const clock = useFakeClock(t);
  const double = createServiceDouble();
  const { platform, host } = createFakePlatform({
    double,
    overrides: { remove: async () => null },
  });
  const events = [];
  const studio = new Studio({ platform, base: platform.apiBase, onChange: (event) => events.push(event) });
  await studio.load();
  await studio.sendCode(SEED);
  await studio.verifyCode(SEED, double.otpFor(SEED));
  studio.state.apps.find((app) => app.slug === SLUG).tagsEnabled = tagsEnabled;
  let videoId = null;
  if (remote) videoId = (await studio.api.createVideo(SLUG, VIDEO, 'k-1')).id;
  const job = newJob({ id: 'j1', appSlug: SLUG, path: '/videos/clip.mp4', stat: { size: 1000, mtimeMs: 5 }, probe: PROBE });
  job.status = 'uploading';
  job.remote = remote ? { id: videoId, maxBytes: 0 } : null;
  studio.state.jobs.push(job);
  double.clearRequests();
  events.length = 0;
  const advance = async (ms) => {
    await settle();
    clock.tick(ms);
    await settle();
  };
  const patches = () => double.requestsFor(PATCH).map((request) => JSON.parse(request.bodyText));
  return { clock, double, host, studio, events, job, videoId, advance, patches };
}

test('three quick keys: three edits, one PATCH 800 ms after the last with the trimmed title', async (t) => {
  const { studio, job, advance, patches, double, videoId, events, host } = await setup(t);
  const savesBefore = host.saves.length;
  assert.equal(studio.detailsStatus('j1'), '');
  for (const title of [' N', ' Nu', ' Nue ']) {
    await studio.setDetails('j1', { title });
    await advance(300);
  }
  assert.equal(job.detailsRev, 3);
  assert.equal(host.saves.length - savesBefore, 3);
  assert.equal(studio.detailsStatus('j1'), 'saving');
  await advance(499);
  assert.equal(patches().length, 0);
  await advance(1);
  assert.deepEqual(patches(), [{ title: 'Nue', description: '', tags: [] }]);
  assert.equal(job.title, ' Nue ');
  assert.equal(job.sentRev, 3);
  assert.equal(studio.detailsStatus('j1'), 'saved');
  assert.equal(double.video(videoId).title, 'Nue');
  assert.equal(JSON.parse(host.stateText).jobs[0].sentRev, 3);
  assert.ok(events.every((event) => event.type === 'details' && event.id === 'j1'));
});

test('setDetails stores cut texts and a copy of the tags, and refuses a job not in the queue', async (t) => {
  const { studio, job } = await setup(t, { remote: false });
  const tags = ['culto'];
  await studio.setDetails('j1', { title: 't'.repeat(130), description: 'd'.repeat(2100), tags });
  tags.push('otra');
  assert.equal(job.title, 't'.repeat(120));
  assert.equal(job.description.length, 2000);
  assert.deepEqual(job.tags, ['culto']);
  await studio.setDetails('j1', { description: 'solo' });
  assert.equal(job.title, 't'.repeat(120));
  assert.equal(job.detailsRev, 2);
  await assert.rejects(studio.setDetails('nada', { title: 'x' }), { message: 'Video no encontrado en la cola' });
});

test('edits made during a send stay unsent and go in the next send', async (t) => {
  const { studio, job, advance, patches, double } = await setup(t);
  const gate = double.faults.gate(PATCH);
  await studio.setDetails('j1', { title: 'Primero' });
  await advance(800);
  await gate.waitForHeld(1);
  await studio.setDetails('j1', { title: 'Segundo' });
  gate.release();
  await advance(0);
  assert.equal(job.sentRev, 1);
  assert.equal(studio.detailsStatus('j1'), 'saving');
  await advance(800);
  assert.deepEqual(patches().map((body) => body.title), ['Primero', 'Segundo']);
  assert.equal(job.sentRev, 2);
  assert.equal(studio.detailsStatus('j1'), 'saved');
});

test('two flushes waiting on the same send do not both send', async (t) => {
  const { studio, job, advance, patches, double } = await setup(t);
  const gate = double.faults.gate(PATCH);
  await studio.setDetails('j1', { title: 'Uno' });
  const first = studio.flushDetails('j1');
  await gate.waitForHeld(1);
  await studio.setDetails('j1', { title: 'Dos' });
  const second = studio.flushDetails('j1');
  const third = studio.flushDetails('j1');
  gate.release();
  await Promise.all([first, second, third]);
  await advance(0);
  assert.deepEqual(patches().map((body) => body.title), ['Uno', 'Dos']);
  assert.equal(job.sentRev, 2);
  assert.equal(studio.detailsStatus('j1'), 'saved');
});

test('offline: the send is tried again every 5000 ms until the connection returns', async (t) => {
  const { studio, job, advance, patches, host } = await setup(t);
  host.offline = true;
  await studio.setDetails('j1', { title: 'Sin red' });
  await advance(800);
  assert.equal(studio.detailsStatus('j1'), 'saving');
  assert.match(studio.detailsError('j1'), /^Sin conexión/);
  await advance(4999);
  assert.equal(job.sentRev, 0);
  await advance(1);
  assert.equal(studio.detailsStatus('j1'), 'saving');
  host.offline = false;
  await advance(5000);
  assert.deepEqual(patches().map((body) => body.title), ['Sin red']);
  assert.equal(job.sentRev, 1);
  assert.equal(studio.detailsStatus('j1'), 'saved');
  assert.equal(studio.detailsError('j1'), '');
  await advance(20000);
  assert.equal(patches().length, 1);
});

test('detailsStatus and detailsError, case by case', async (t) => {
  const cases = [
    { name: 'nothing edited', status: '' },
    { name: 'before the video exists an edit is kept here', remote: false, edit: { title: 'Aquí' }, wait: 800, status: 'saved' },
    { name: 'a blank title wins over a pending timer', edit: { title: '   ' }, status: 'error', error: NO_TITLE },
    { name: 'a blank title is never sent', edit: { title: '  ' }, wait: 800, status: 'error', error: NO_TITLE, sent: 0 },
    { name: 'a pending timer', edit: { title: 'T' }, status: 'saving' },
    { name: 'sent', edit: { title: 'T' }, wait: 800, status: 'saved', sent: 1 },
    { name: 'a refusal waits for the next edit', edit: { title: 'T' }, fault: { status: 409, error: 'busy' }, wait: 800, status: 'error', error: MESSAGES[409], sent: 1, later: 1 },
    { name: 'a lost connection while the retry waits', edit: { title: 'T' }, offline: true, wait: 800, status: 'saving' },
    { name: 'signed out with unsent edits on an existing video', edit: { title: 'T' }, logout: true, wait: 800, status: 'pending', sent: 0 },
    { name: 'a refused session ends it', edit: { title: 'T' }, expire: true, wait: 800, status: 'error', error: MESSAGES[401], signedOut: true },
  ];
  for (const c of cases) {
    await t.test(c.name, async (tt) => {
      const { studio, advance, patches, double, host } = await setup(tt, { remote: c.remote ?? true });
      if (c.fault) double.faults.script(PATCH, [c.fault]);
      if (c.offline) host.offline = true;
      if (c.expire) double.expireToken(await studio.vault.token());
      if (c.logout) {
        studio.state.user = null;
      }
      if (c.edit) await studio.setDetails('j1', c.edit);
      if (c.wait) await advance(c.wait);
      assert.equal(studio.detailsStatus('j1'), c.status);
      assert.equal(studio.detailsError('j1'), c.error ?? (c.offline ? studio.detailsError('j1') : ''));
      if (c.sent !== undefined) assert.equal(patches().length, c.sent);
      if (c.signedOut) assert.equal(studio.signedIn, false);
      if (c.later) {
        await advance(30000);
        assert.equal(patches().length, c.later);
      }
    });
  }
});

test('tags: sent only when tags are on, an empty list included', async (t) => {
  for (const tagsEnabled of [true, false]) {
    await t.test(`tags ${tagsEnabled ? 'on' : 'off'}`, async (tt) => {
      const { studio, advance, patches } = await setup(tt, { tagsEnabled });
      await studio.setDetails('j1', { tags: ['culto', 'radio'] });
      await advance(800);
      await studio.setDetails('j1', { tags: [] });
      await advance(800);
      const sent = patches();
      assert.equal(sent.length, 2);
      if (tagsEnabled) assert.deepEqual(sent.map((body) => body.tags), [['culto', 'radio'], []]);
      else assert.ok(sent.every((body) => !('tags' in body)));
    });
  }
});

test('loadTags: the app names once, forgotten after a send with tags; [] when tags are off', async (t) => {
  const { studio, double, advance } = await setup(t);
  await studio.api.createVideo(SLUG, { ...VIDEO, tags: ['culto', 'radio'] }, 'k-2');
  await studio.api.createVideo(SLUG, { ...VIDEO, tags: ['radio'] }, 'k-3');
  assert.deepEqual(await studio.loadTags(SLUG), ['radio', 'culto']);
  assert.deepEqual(studio.tagLists.get(SLUG), ['radio', 'culto']);
  await studio.setDetails('j1', { title: 'Sin tocar etiquetas' });
  await advance(800);
  assert.equal(studio.tagLists.has(SLUG), false);
  studio.state.apps[0].tagsEnabled = false;
  double.clearRequests();
  assert.deepEqual(await studio.loadTags(SLUG), []);
  assert.equal(double.requestsFor(TAGS).length, 0);
  studio.state.apps[0].tagsEnabled = true;
  double.faults.script(TAGS, [{ status: 500, error: 'boom' }]);
  await assert.rejects(studio.loadTags(SLUG), { status: 500 });
});

test('removing a job 100 ms after typing sends the text first, then forgets its entry', async (t) => {
  const { studio, advance, patches } = await setup(t);
  await studio.setDetails('j1', { description: 'Último cambio' });
  await advance(100);
  await studio.remove('j1');
  assert.deepEqual(patches().map((body) => body.description), ['Último cambio']);
  assert.equal(studio.details.has('j1'), false);
  await advance(2000);
  assert.equal(patches().length, 1);
  await studio.flushDetails('j1');
  assert.equal(studio.details.has('j1'), false);
});

test('pump sends unsent edits of a loaded job whose video exists', async (t) => {
  const { studio, job, patches, advance } = await setup(t);
  job.title = 'Del disco';
  job.detailsRev = 4;
  job.sentRev = 2;
  studio.pump();
  await advance(0);
  assert.deepEqual(patches().map((body) => body.title), ['Del disco']);
  assert.equal(job.sentRev, 4);
});
