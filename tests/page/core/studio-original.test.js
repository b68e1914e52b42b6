import { test } from 'node:test';
import assert from 'node:assert/strict';
import { randomBytes } from 'node:crypto';
import { mkdtemp, rm, stat, utimes, writeFile } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

import { createServiceDouble } from '../../double/index.js';
import { makeVideo } from '../../double/table.js';
import { ORIGINAL_MESSAGES } from '../../../src/core/original.js';
import { newJob } from '../../../src/core/queue.js';
import { Studio } from '../../../src/core/studio.js';
import { createFakePlatform } from '../../support/fake-platform.js';
import { createFakePutPart } from '../../support/fake-parts.js';

const SEED = 'ana@mirelo.test';
const SLUG = 'radio-sur';
const STORAGE_ROUTE = 'PUT /originals/:upload/:part';
const PARTS_ROUTE = 'POST /apps/:slug/videos/:id/original/parts';
const START_ROUTE = 'POST /apps/:slug/videos/:id/original';
const ABORT_ROUTE = 'POST /apps/:slug/videos/:id/original/abort';
const GiB = 1024 ** 3;

const fileStat = async (path) => {
  try {
    const info = await stat(path);
    return { size: info.size, mtimeMs: Math.trunc(info.mtimeMs) };
  } catch {
    return null;
  }
};

async function signIn(studio, double) {
  await studio.sendCode(SEED);
  await studio.verifyCode(SEED, double.otpFor(SEED));
}

// Waits until no backup runs any more (a run ends by starting the next one).
async function settled(studio) {
  while (studio.originalRunning) await studio.originalRunning.promise;
}

// A signed-in Studio on the fake platform, with real files on disk behind stat and put_part.
async function setup(t, { partSize = 100, beforePart = () => {} } = {}) {
  const double = createServiceDouble({ partSize });
  const dir = await mkdtemp(join(tmpdir(), 'mirelo-studio-original-'));
  t.after(() => {
    double.close();
    return rm(dir, { recursive: true, force: true });
  });
  const parts = createFakePutPart({ double });
  const putPart = (request) => {
    beforePart(request);
    return parts.putPart(request);
  };
  const { platform, host } = createFakePlatform({ double, overrides: { putPart, stat: fileStat } });
  const events = [];
  const studio = new Studio({ platform, base: platform.apiBase, retry: { baseMs: 1 }, onChange: (event) => events.push(event) });
  const statuses = [];
  events.push = function push(event) {
    Array.prototype.push.call(this, event);
    if (event.type === 'state') statuses.push(studio.state.jobs[0]?.original?.status);
    return this.length;
  };
  await studio.load();
  await signIn(studio, double);
  studio.state.notifications = true;
  const token = double.issueToken();

  // A job whose video exists on the double with a started backup of a real file.
  async function addJob({ id = 'job-1', bytes = 450, status = 'done', start = true } = {}) {
    const source = randomBytes(bytes);
    const path = join(dir, `${id}.mp4`);
    await writeFile(path, source);
    const info = await fileStat(path);
    const job = { ...newJob({ id, appSlug: SLUG, path, stat: info, probe: null }), title: `Video ${id}`, status, keepOriginal: true };
    const videoId = await makeVideo(double, SLUG, { token });
    job.videoId = videoId;
    job.original = { videoId, bytes, done: [], status: 'pending', error: null };
    if (start) Object.assign(job.original, (await studio.api.originalStart(SLUG, videoId, { bytes, name: job.fileName, contentType: 'video/mp4' })).original);
    else job.original.restart = true;
    studio.state.jobs.push(job);
    return { job, source, path, videoId };
  }
  return { double, platform, host, parts, studio, events, statuses, addJob };
}

const savedOriginal = (text) => JSON.parse(text).jobs[0].original;

test('a pending backup goes up: uploading, its parts saved at a bounded rate and all before completion, then stored and the file whole', async (t) => {
  const { double, host, studio, events, statuses, addJob } = await setup(t);
  const { job, source, videoId } = await addJob();
  studio.usages.set(SLUG, { quotaBytes: GiB });
  host.saves.length = 0;
  statuses.length = 0;

  studio.pumpOriginals();
  assert.equal(studio.originalRunning?.id, job.id, 'taken before anything is awaited');
  await settled(studio);

  assert.deepEqual([statuses[0], statuses.at(-1)], ['uploading', 'stored']);
  assert.deepEqual(job.original.done, []);
  assert.ok(double.originalBytes(videoId).equals(source));
  // Parts finished within PART_SAVE_MS of the start wait, and every part is on disk before the
  // upload is completed.
  const doneCounts = host.saves.map((text) => savedOriginal(text).done.length);
  assert.deepEqual(doneCounts.slice(0, -1), [5]);
  assert.equal(savedOriginal(host.saves.at(-1)).status, 'stored');
  assert.ok(events.filter((e) => e.type === 'progress' && e.id === job.id).length >= 6);
  assert.equal(studio.originalProgress.has(job.id), false);
  assert.equal(studio.usages.has(SLUG), false, 'the usage is read again after a backup');
  assert.deepEqual(host.notifications, [{ title: 'Original guardado', body: 'El respaldo de «Video job-1» quedó listo.' }]);
  assert.equal(studio.waiting.size, 0);
});

test('a slow backup keeps its finished parts on the way, not after every part', async (t) => {
  // Each part takes 900 ms of the clock: the parts done are written once 2 s have gone by.
  let clock = Date.now();
  t.mock.method(Date, 'now', () => clock);
  const { host, studio, addJob } = await setup(t, { beforePart: () => { clock += 900; } });
  await addJob();
  host.saves.length = 0;
  studio.pumpOriginals();
  await settled(studio);
  const doneCounts = host.saves.map((text) => savedOriginal(text).done.length);
  const onTheWay = doneCounts.slice(0, -2);
  assert.ok(onTheWay.length >= 1 && onTheWay.length <= 2, `written on the way: ${doneCounts}`);
  assert.ok(onTheWay.every((count) => count > 0 && count < 5), `written on the way: ${doneCounts}`);
  assert.deepEqual(doneCounts.slice(-2), [5, 0]);
  assert.equal(savedOriginal(host.saves.at(-1)).status, 'stored');
});

test('"Original guardado" only for a finished job while no job is processed', async (t) => {
  const cases = [
    { status: 'done', running: false, notified: true },
    { status: 'uploading', running: false, notified: false },
    { status: 'done', running: true, notified: false },
  ];
  for (const c of cases) {
    const { host, studio, addJob } = await setup(t);
    await addJob({ status: c.status });
    if (c.running) studio.running = { id: 'otro', controller: new AbortController(), promise: Promise.resolve() };
    studio.pumpOriginals();
    await settled(studio);
    assert.equal(studio.state.jobs[0].original.status, 'stored');
    assert.equal(host.notifications.length, c.notified ? 1 : 0, JSON.stringify(c));
  }
});

test('a source file touched after it was added fails for good, and the upload is dropped', async (t) => {
  const { double, host, studio, parts, addJob } = await setup(t);
  const { job, path } = await addJob();
  await utimes(path, new Date(), new Date(Date.now() + 5000));
  studio.pumpOriginals();
  await settled(studio);
  assert.equal(job.original.status, 'failed');
  assert.equal(job.original.error, ORIGINAL_MESSAGES.changed);
  assert.equal(job.original.permanent, true);
  assert.equal(job.original.restart, false);
  assert.deepEqual(job.original.serverReply, { status: null, code: null, message: ORIGINAL_MESSAGES.changed });
  assert.equal(parts.calls.length, 0);
  assert.equal(double.requestsFor(ABORT_ROUTE).length, 1);
  assert.deepEqual(host.notifications, [{ title: 'No se pudo guardar el original', body: `«Video job-1»: ${ORIGINAL_MESSAGES.changed}` }]);
  await studio.retryOriginal(job.id);
  assert.equal(job.original.status, 'failed', 'no "Reintentar" for a permanent failure');
  assert.equal(studio.originalRunning, null);
});

test('"No guardar el original" while parts are sent: cancelled, nothing kept, abort told after the run ended', async (t) => {
  const { double, host, studio, addJob } = await setup(t);
  const { job, videoId } = await addJob();
  const gate = double.faults.gate(STORAGE_ROUTE);
  t.after(() => gate.release());
  studio.pumpOriginals();
  await gate.waitForHeld(3);
  let runEnded = false;
  studio.originalRunning.promise.then(() => {
    runEnded = true;
  });
  const abortSeenAfterRun = [];
  host.httpHook = async (request) => {
    if (request.url.endsWith('/original/abort')) abortSeenAfterRun.push(runEnded);
  };
  await studio.cancelOriginal(job.id);
  assert.equal(job.original.status, 'cancelled');
  assert.deepEqual(job.original.done, []);
  assert.equal(job.keepOriginal, false);
  assert.deepEqual(abortSeenAfterRun, [true]);
  assert.equal(savedOriginal(host.stateText).status, 'cancelled');
  gate.release();
  await settled(studio);
  assert.equal(double.video(videoId).original.status, 'aborted');
  assert.equal(double.originalBytes(videoId), null);
  assert.equal(host.notifications.length, 0);
});

test('signing out pauses the backup; signing in resumes it with only the missing parts', async (t) => {
  const { double, studio, parts, addJob } = await setup(t);
  const { job, source, videoId } = await addJob();
  // Parts 1 and 2 go through; 3, 4 and 5 are held.
  const gate = double.faults.gate(STORAGE_ROUTE, { match: /\/originals\/[^/]+\/[345]\?/ });
  t.after(() => gate.release());
  studio.pumpOriginals();
  await gate.waitForHeld(3);
  while (job.original.done.length < 2) await new Promise((resolve) => setTimeout(resolve, 5));
  await studio.logout();
  assert.equal(job.original.status, 'pending');
  assert.deepEqual(job.original.done.map((p) => p.partNumber).sort(), [1, 2]);
  assert.equal(studio.originalRunning, null);
  gate.release();

  parts.calls.length = 0;
  await signIn(studio, double);
  await settled(studio);
  assert.equal(job.original.status, 'stored');
  assert.deepEqual(parts.calls.map((c) => c.offset).sort((a, b) => a - b), [200, 300, 400]);
  assert.ok(double.originalBytes(videoId).equals(source));
});

test('a refused session puts the backup back to pending and ends the session as expired', async (t) => {
  const { double, host, studio, addJob } = await setup(t);
  const { job } = await addJob();
  double.faults.script(PARTS_ROUTE, [{ status: 401, error: 'invalid_token' }]);
  studio.pumpOriginals();
  await settled(studio);
  assert.equal(job.original.status, 'pending');
  assert.equal(job.original.error, null);
  assert.equal(studio.signedIn, false);
  assert.equal(studio.sessionExpired, true);
  assert.equal(studio.originalRunning, null, 'nobody signed in: the runner waits');
  assert.equal(host.notifications.length, 0);
});

test('failures, "Reintentar" and a fresh upload after storage lost it', async (t) => {
  const cases = [
    {
      name: 'storage refuses a part (400): retryable, resumes',
      steps: [{ status: 400, body: '<Error/>' }],
      error: ORIGINAL_MESSAGES.storage,
      restart: undefined,
      serverReply: { status: null, code: null, message: ORIGINAL_MESSAGES.storage },
      aborts: 0,
      starts: 0,
    },
    {
      name: 'storage lost the upload (404): a fresh one sends every part',
      steps: [{ status: 404, body: '<Error/>' }],
      error: ORIGINAL_MESSAGES.gone,
      restart: true,
      serverReply: { status: null, code: null, message: ORIGINAL_MESSAGES.storage },
      aborts: 1,
      starts: 1,
      resent: [0, 100, 200, 300, 400],
    },
  ];
  for (const c of cases) {
    const { double, host, studio, parts, addJob } = await setup(t);
    const { job, source, videoId } = await addJob();
    double.faults.script(STORAGE_ROUTE, c.steps, { match: /\/originals\/[^/]+\/3\?/ });
    studio.pumpOriginals();
    await settled(studio);
    const original = job.original;
    assert.equal(original.status, 'failed', c.name);
    assert.equal(original.error, c.error, c.name);
    assert.equal(original.permanent, false, c.name);
    assert.equal(original.restart, c.restart, c.name);
    assert.deepEqual(original.serverReply, c.serverReply, c.name);
    assert.equal(double.requestsFor(ABORT_ROUTE).length, c.aborts, c.name);
    assert.deepEqual(host.notifications, [{ title: 'No se pudo guardar el original', body: `«Video job-1»: ${c.error}` }], c.name);

    double.clearRequests();
    const before = new Set(original.done.map((p) => p.partNumber));
    parts.calls.length = 0;
    await studio.retryOriginal(job.id);
    await settled(studio);
    assert.equal(original.status, 'stored', c.name);
    assert.equal(double.requestsFor(START_ROUTE).length, c.starts, c.name);
    const offsets = parts.calls.map((call) => call.offset).sort((a, b) => a - b);
    const missing = [0, 100, 200, 300, 400].filter((offset) => !before.has(offset / 100 + 1));
    assert.deepEqual(offsets, c.resent ?? missing, c.name);
    assert.ok(double.originalBytes(videoId).equals(source), c.name);
  }
});

test('a fresh start finds the backup already stored: "stored" without sending', async (t) => {
  const { double, studio, parts, addJob } = await setup(t);
  const { job } = await addJob();
  studio.pumpOriginals();
  await settled(studio);
  Object.assign(job.original, { status: 'pending', restart: true });
  parts.calls.length = 0;
  double.clearRequests();
  studio.pumpOriginals();
  await settled(studio);
  assert.equal(job.original.status, 'stored');
  assert.equal(parts.calls.length, 0);
  assert.equal(double.requestsFor(START_ROUTE).length, 1);
});

test('a backup left uploading by a closed app resumes with the parts not done', async (t) => {
  const first = await setup(t);
  const { job, source, videoId } = await first.addJob();
  // What the closed app left on disk: the backup "uploading" with three parts done.
  const { urls } = await first.studio.api.originalParts(SLUG, videoId, [1, 2, 3]);
  for (const { partNumber, url } of urls) {
    const reply = await first.parts.putPart({ url, filePath: job.sourcePath, offset: (partNumber - 1) * 100, length: 100 });
    job.original.done.push({ partNumber, etag: reply.etag });
  }
  job.original.status = 'uploading';
  await first.studio.save();

  const parts = createFakePutPart({ double: first.double });
  const keychain = Object.fromEntries(first.host.keychain);
  const { platform } = createFakePlatform({ double: first.double, keychain, stateText: first.host.stateText, overrides: { putPart: parts.putPart, stat: fileStat } });
  const studio = new Studio({ platform, base: platform.apiBase, retry: { baseMs: 1 } });
  await studio.load();
  assert.equal(studio.state.jobs[0].original.status, 'pending');
  assert.equal(studio.signedIn, true);
  studio.pump();
  await settled(studio);
  assert.equal(studio.state.jobs[0].original.status, 'stored');
  assert.deepEqual(parts.calls.map((c) => c.offset).sort((a, b) => a - b), [300, 400]);
  assert.ok(first.double.originalBytes(videoId).equals(source));
});

test('originalOffer: space left in the app less the other drafts that keep their original', async (t) => {
  const { studio, double, addJob } = await setup(t);
  const { job } = await addJob({ status: 'draft', start: false });
  job.original = null;
  const other = (id, fields) => ({ ...job, id, ...fields });
  const usage = { quotaBytes: 10 * GiB, bytesStored: 7 * GiB, bytesOriginals: GiB };
  const cases = [
    { name: 'no usage yet', usage: null, bytes: GiB, others: [], want: { remaining: null, tooBig: false, noSpace: false, allowed: true } },
    { name: 'no usage, over 50 GiB', usage: null, bytes: 53_687_091_201, others: [], want: { remaining: null, tooBig: true, noSpace: false, allowed: false } },
    { name: 'exactly 50 GiB with space', usage: { quotaBytes: 100 * GiB }, bytes: 53_687_091_200, others: [], want: { remaining: 100 * GiB, tooBig: false, noSpace: false, allowed: true } },
    { name: 'another draft keeps 1.5 GiB', usage, bytes: GiB, others: [other('d2', { keepOriginal: true, sourceBytes: 1.5 * GiB })], want: { remaining: 0.5 * GiB, tooBig: false, noSpace: true, allowed: false } },
    { name: 'a pending and an uploading backup count', usage, bytes: 0.25 * GiB, others: [other('p', { sourceBytes: GiB, original: { status: 'pending' } }), other('u', { sourceBytes: 0.5 * GiB, original: { status: 'uploading' } })], want: { remaining: 0.5 * GiB, tooBig: false, noSpace: false, allowed: true } },
    { name: 'stored, done and other apps do not count', usage, bytes: GiB, others: [other('s', { sourceBytes: GiB, original: { status: 'stored' } }), other('f', { status: 'done', keepOriginal: true, sourceBytes: GiB }), other('x', { appSlug: 'otra', keepOriginal: true, sourceBytes: GiB })], want: { remaining: 2 * GiB, tooBig: false, noSpace: false, allowed: true } },
    { name: 'never below 0', usage, bytes: 1, others: [other('big', { keepOriginal: true, sourceBytes: 5 * GiB })], want: { remaining: 0, tooBig: false, noSpace: true, allowed: false } },
  ];
  for (const c of cases) {
    studio.state.jobs = [job, ...c.others];
    job.sourceBytes = c.bytes;
    if (c.usage) studio.usages.set(SLUG, c.usage);
    else studio.usages.delete(SLUG);
    assert.deepEqual(studio.originalOffer(job.id), { bytes: c.bytes, ...c.want }, c.name);
  }

  // The usage record comes from the service; an app without backups has no offer.
  const loaded = await studio.loadUsage(SLUG);
  assert.equal(loaded.quotaBytes, 10 * GiB);
  assert.equal(studio.usages.get(SLUG), loaded);
  double.sessionFlags.originalsEnabled = false;
  studio.state.apps = studio.state.apps.map((app) => ({ ...app, originalsEnabled: false }));
  assert.equal(studio.originalOffer(job.id), null);
});
