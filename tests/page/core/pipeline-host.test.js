// The whole pipeline on the real host: a clip made here is queued through a Studio, converted by
// the real ffmpeg of the test build's command pipe, encrypted, uploaded and finalized on the
// service double over loopback HTTPS (which decrypts and checks every segment), and its original
// is backed up in small parts and joined byte for byte. Then the host is killed (SIGKILL of the
// pipe) at three moments of the same run, and a new host with a new Studio over the same data
// folder finishes the work: one video on the service and the same original each time.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

import { createServiceDouble } from '../../double/index.js';
import { hostPlatformSkip } from '../../support/host-platform.js';
import { PATIENCE_MS, createRoad, makeClip, within } from '../../support/pipeline-road.js';

const skip = hostPlatformSkip() ?? false;
const SEED = 'ana@mirelo.test';
const SLUG = 'cifrada';
const PART = 256 * 1024;
const CREATE = 'POST /apps/:slug/videos';
const STORAGE = 'PUT /originals/:upload/:part';
const FINALIZE = 'POST /apps/:slug/videos/:id/finalize';

let double;
let dir;
let source;
let road;
// The clip converted once, for the runs that are killed: their subject is the upload and the
// backup, and each conversion costs seconds of ffmpeg.
let converted;

const launch = (dataHome, keychain) => road.launch(dataHome, keychain);
const kill = (app) => road.kill(app);
const queueClip = (studio, host) => road.queueClip(studio, host, host ? { converted } : {});
const settled = (studio, id) => road.settled(studio, id);

function checkFinished(job, videosBefore) {
  assert.equal(job.status, 'done', job.error ?? '');
  assert.equal(job.original?.status, 'stored', job.original?.error ?? '');
  const made = double.videos(SLUG).filter((video) => !videosBefore.includes(video.id));
  assert.equal(made.length, 1, `one video on the service, not ${made.length}`);
  const [video] = made;
  assert.equal(video.id, job.videoId);
  assert.equal(video.status, 'ready');
  assert.ok(video.key, 'the video is encrypted');
  const joined = double.originalBytes(video.id);
  assert.ok(joined, 'the original was completed');
  assert.equal(joined.length, source.length);
  assert.ok(joined.equals(source), 'the original is byte-identical');
  return video;
}

before(async () => {
  if (skip) return;
  double = createServiceDouble({ partSize: PART });
  double.createApp({ slug: SLUG, name: 'Cifrada', role: 'owner', encryptionEnabled: true, originalsEnabled: true });
  const server = await double.listen({ port: 0 });
  dir = mkdtempSync(join(tmpdir(), 'mirelo-pipeline-'));
  // A little noise makes the file big enough for several parts; 640x360 is one rung.
  const clip = join(dir, 'Entrevista_final.mp4');
  source = await makeClip(clip);
  assert.ok(source.length > 3 * PART, `the clip is ${source.length} bytes`);
  road = createRoad({ double, server, slug: SLUG, clip });
  converted = await road.convertOnce(join(dir, 'convertido'));
});

after(async () => {
  await double?.close();
  if (dir) rmSync(dir, { recursive: true, force: true });
});

test('a clip goes from the queue to a finalized encrypted video with its original stored', { skip }, async () => {
  const keychain = new Map();
  const app = await launch(join(dir, 'whole'), keychain);
  try {
    const { studio } = app;
    await studio.sendCode(SEED);
    await studio.verifyCode(SEED, double.otpFor(SEED));
    const before = double.videos(SLUG).map((video) => video.id);
    // The service refuses the session at the create: the job waits, signed out, with the text.
    double.faults.script(CREATE, [{ status: 401, error: 'invalid_token' }]);
    const id = await queueClip(studio);
    await within(PATIENCE_MS, studio.idle(), 'la conversión');
    let job = studio.job(id);
    assert.equal(job.status, 'queued');
    assert.equal(job.error, 'Tu sesión venció o fue revocada. Vuelve a iniciar sesión.');
    assert.equal(studio.signedIn, false);
    assert.equal(studio.sessionExpired, true);
    assert.equal(studio.running, null, 'nothing runs until someone signs in');
    // Signing in again resumes it, and the old text goes.
    await studio.sendCode(SEED);
    await studio.verifyCode(SEED, double.otpFor(SEED));
    job = await settled(studio, id);
    assert.equal(job.error, null);
    const video = checkFinished(job, before);
    assert.deepEqual(job.encrypted, true);
    assert.equal(job.conversion, null);
    // What was converted here is what the service holds.
    const paths = [...video.files.keys()];
    for (const name of ['master.m3u8', '360p/index.m3u8', '360p/seg_00001.ts', 'poster.jpg']) assert.ok(paths.includes(name), `${name} on the service`);
    const parts = double.requestsFor(STORAGE).filter((r) => r.status === 200).length;
    assert.equal(parts, Math.ceil(source.length / PART));
    assert.deepEqual(double.requestsFor(CREATE).map((r) => r.status), [401, 201]);
  } finally {
    await app.host.close();
  }
});

test('a job\'s road writes the state document at the steps a restart needs, not after every change', { skip }, async () => {
  // Counted from the draft to the stored original: the draft, its edit and its start, the create's
  // body, the video's id, "done", the backup's parts and its end; a change that may wait adds at
  // most one write a second. Writing after every change made 15 for this job.
  let writes = 0;
  const wrap = (platform) => ({
    ...platform,
    saveState(state) {
      writes += 1;
      return platform.saveState(state);
    },
  });
  const app = await road.launch(join(dir, 'writes'), new Map(), { wrap });
  try {
    const { studio, host } = app;
    await studio.sendCode(SEED);
    await studio.verifyCode(SEED, double.otpFor(SEED));
    const before = double.videos(SLUG).map((video) => video.id);
    writes = 0;
    const started = performance.now();
    const id = await road.queueClip(studio, host);
    const job = await settled(studio, id);
    const seconds = Math.ceil((performance.now() - started) / 1000);
    await studio.settleSaves();
    checkFinished(job, before);
    assert.ok(writes <= 8 + seconds, `${writes} writes in ${seconds} s`);
    // What waited is on disk: the job as it ended.
    const stored = JSON.parse(readFileSync(join(host.dataDir, 'state.json'), 'utf8')).jobs.find((item) => item.id === id);
    assert.deepEqual([stored.status, stored.original.status, stored.videoId], ['done', 'stored', job.videoId]);
  } finally {
    await app.host.close();
  }
});

// Each case stops the run with a gate or a slow reader in the double, kills the host there, then
// a new start finishes the job.
const KILLS = [
  {
    name: 'after the create request, before its reply',
    hold: () => double.faults.gate(CREATE),
    // Let the held create go through once the host is dead: the video exists, its reply is lost.
    afterKill: (gate) => gate.release(),
    restarted: (job) => {
      assert.equal(job.status, 'queued', 'interrupted work waits again');
      assert.ok(job.createKey, 'the create key was on disk before the request');
      assert.equal(job.remote, null);
    },
    check: () => assert.ok(double.requestsFor(CREATE).length >= 2, 'the create was sent again'),
  },
  {
    name: 'in the middle of a part of the original',
    hold: () => {
      double.faults.script(STORAGE, [{ pass: true, readBps: 16 * 1024 }], { match: /\/3\?/ });
      const started = () => double.requests.some((r) => r.route === STORAGE && /\/3\?/.test(r.url) && r.end === null);
      return {
        async waitForHeld() {
          while (!started()) await new Promise((resolve) => setTimeout(resolve, 20));
          // A few KiB of the part are in.
          await new Promise((resolve) => setTimeout(resolve, 300));
        },
      };
    },
    afterKill: () => double.faults.clear(STORAGE),
    // The renditions were up; the job may have finished before the kill, the backup had not.
    restarted: (job) => {
      assert.ok(['queued', 'done'].includes(job.status), job.status);
      assert.equal(job.original.status, 'pending', 'an interrupted backup waits again');
      assert.ok(job.original.done.length < job.original.parts);
    },
    check: (id) => {
      const parts = double.requestsFor(STORAGE).filter((r) => /\/3\?/.test(r.url));
      assert.ok(parts.length >= 2, 'part 3 was sent again');
      assert.notEqual(parts[0].status, 200, 'the first send of part 3 never arrived whole');
      assert.ok(id);
    },
  },
  {
    name: 'after the last file, before finalize',
    hold: () => {
      // The request hangs unprocessed: the host dies before the service finalizes anything.
      double.faults.script(FINALIZE, [{ fault: 'hang' }]);
      return {
        async waitForHeld() {
          while (!double.requests.some((r) => r.route === FINALIZE)) await new Promise((resolve) => setTimeout(resolve, 20));
        },
      };
    },
    afterKill: () => double.faults.clear(FINALIZE),
    restarted: (job) => {
      assert.equal(job.status, 'queued', 'interrupted work waits again');
      assert.ok(job.remote?.id, 'the video made before is resumed');
      assert.ok(job.conversion, 'the conversion is kept');
    },
    check: () => assert.ok(double.requestsFor(FINALIZE).length >= 2, 'finalize was asked again'),
  },
];

for (const c of KILLS) {
  test(`killed ${c.name}: a new start finishes with one video and the same original`, { skip }, async () => {
    const keychain = new Map();
    const dataHome = join(dir, c.name.replace(/\W+/g, '-'));
    let app = await launch(dataHome, keychain);
    try {
      await app.studio.sendCode(SEED);
      await app.studio.verifyCode(SEED, double.otpFor(SEED));
      double.clearRequests();
      const before = double.videos(SLUG).map((video) => video.id);
      const gate = c.hold();
      const id = await queueClip(app.studio, app.host);
      await within(PATIENCE_MS, gate.waitForHeld(1), c.name);
      await kill(app);
      await c.afterKill(gate);

      app = await launch(dataHome, keychain);
      assert.ok(app.studio.signedIn, 'the session survived the restart');
      c.restarted(app.studio.job(id));
      app.studio.pump();
      const job = await settled(app.studio, id);
      checkFinished(job, before);
      c.check(id);
    } finally {
      await app.host.close();
    }
  });
}
