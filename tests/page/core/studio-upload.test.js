// The hub's upload step for one job, on a signed-in Studio with the fake platform and the service
// double in process: the create key on disk before the request, the records kept when the video
// is made, the backup record, the 404 recreation, and a repeated create that sends what the first
// one sent.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtempSync, readFileSync, readdirSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

import { createServiceDouble } from '../../double/index.js';
import { MESSAGES } from '../../../src/core/api.js';
import { newJob } from '../../../src/core/queue.js';
import { UNEXPECTED } from '../../../src/core/replies.js';
import { Studio } from '../../../src/core/studio.js';
import { createUploadStep } from '../../../src/core/upload-step.js';
import { createFakePlatform } from '../../support/fake-platform.js';
import { CONVERSION, writeSet } from '../../support/hls-set.js';

const SEED = 'ana@mirelo.test';
const SLUG = 'radio-sur';
const CREATE_ROUTE = 'POST /apps/:slug/videos';
const FILES_ROUTE = 'PUT /apps/:slug/videos/:id/files/*';
const UUID4 = /^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/;
const PROBE = { durationSec: 12.5, width: 1280, height: 720, fps: 30, hasAudio: true, videoCodec: 'h264' };
const REFUSED = 'Mirelo no aceptó guardar el original';

const settle = async () => {
  for (let i = 0; i < 20; i += 1) await new Promise((resolve) => setImmediate(resolve));
};

// A signed-in hub, one queued job whose conversion sits in its work folder, and the upload step
// made with hooks that record what the step asks of the rest of the hub.
async function setup({ partSize } = {}) {
  const double = createServiceDouble(partSize ? { partSize } : {});
  const dataDir = mkdtempSync(join(tmpdir(), 'mirelo-step-'));
  const { platform, host } = createFakePlatform({
    double,
    dataDir,
    overrides: { readText: async (path) => readFileSync(path, 'utf8'), readSegment: async (path) => new Uint8Array(readFileSync(path)) },
  });
  const studio = new Studio({ platform, base: platform.apiBase, retry: { baseMs: 1 } });
  await studio.load();
  await studio.sendCode(SEED);
  await studio.verifyCode(SEED, double.otpFor(SEED));
  const pumped = [];
  // The backup runner is another section's; here it only has to be started.
  studio.pumpOriginals = () => pumped.push(true);

  const job = newJob({ id: 'job-1', appSlug: SLUG, path: '/videos/entrevista.mov', stat: { size: 7_000_000, mtimeMs: 5 }, probe: PROBE });
  Object.assign(job, { status: 'queued', conversion: structuredClone(CONVERSION), title: '  Entrevista  ' });
  studio.state.jobs.push(job);
  const outDir = platform.workDir(job.id);
  await writeSet(outDir);

  const calls = { reports: [], abandoned: 0, stopped: 0, images: [] };
  const step = createUploadStep(studio, {
    save: () => studio.save(),
    changed: () => studio.changed(),
    report: (j, progress) => calls.reports.push(progress),
    abandonRemote: async (j) => {
      calls.abandoned += 1;
      Object.assign(j, { original: null, remote: null, encrypted: false, createKey: null, sentRev: 0 });
    },
    stopOriginal: async () => {
      calls.stopped += 1;
    },
    image: async (j, kind, path) => calls.images.push([j.id, kind, path]),
  });
  double.clearRequests();
  const run = (signal = new AbortController().signal) => step.upload(job, outDir, signal);
  const saved = () => JSON.parse(host.stateText).jobs.find((j) => j.id === job.id);
  const close = async () => {
    await studio.idle();
    await double.close();
    rmSync(dataDir, { recursive: true, force: true });
  };
  return { double, host, platform, studio, job, outDir, run, calls, pumped, saved, close };
}

test('the step creates, sends and finalizes; the key is on disk before the create request', async () => {
  const s = await setup();
  try {
    s.job.keepOriginal = true;
    s.job.detailsRev = 3;
    s.job.publishPlan = { mode: 'now', at: null };
    s.studio.waiting.add(s.job.id);
    const onDisk = [];
    s.host.httpHook = async (request) => {
      if (request.method === 'POST' && request.url.endsWith('/videos')) onDisk.push({ header: request.headers['idempotency-key'], stored: structuredClone(s.saved()) });
    };
    await s.run();
    s.host.httpHook = null;

    assert.equal(onDisk.length, 1);
    const [{ header, stored }] = onDisk;
    assert.match(header, UUID4);
    assert.deepEqual([stored.createKey, stored.status, stored.remote], [header, 'uploading', null]);
    assert.deepEqual(stored.createSent.original, { bytes: 7_000_000, name: 'entrevista.mov', contentType: 'video/quicktime' });

    const [create] = s.double.requestsFor(CREATE_ROUTE);
    const body = JSON.parse(create.bodyText);
    assert.equal(body.title, 'Entrevista', 'the title goes trimmed');
    assert.deepEqual(body.original, { bytes: 7_000_000, name: 'entrevista.mov', contentType: 'video/quicktime' });
    assert.equal(body.durationSec, 13);
    assert.equal('encrypt' in body, false);

    const id = s.job.remote.id;
    assert.equal(s.double.video(id).status, 'ready');
    assert.deepEqual(s.job.remote, { id, maxBytes: 2 ** 31 });
    assert.deepEqual([s.job.status, s.job.sentRev, s.job.encrypted, s.job.publishPending, s.job.publishAt], ['finalizing', 3, false, true, null]);
    assert.equal(s.job.original.status, 'pending');
    assert.equal(s.pumped.length, 1, 'the backup runner was started');
    const { partSize, parts } = s.job.original;
    assert.ok(partSize > 0 && parts === Math.ceil(7_000_000 / partSize));

    // The saves on the way: the video with its backup record "waiting", then "pending".
    const states = s.host.saves.filter(Boolean).map((text) => JSON.parse(text).jobs[0]).filter(Boolean);
    const made = states.findIndex((j) => j.remote?.id === id);
    assert.deepEqual([states[made].original.status, states[made].sentRev], ['waiting', 3]);
    assert.ok(states.slice(made).some((j) => j.original?.status === 'pending'));
    assert.equal(s.saved().status, 'finalizing');

    assert.equal(s.studio.waiting.has(s.job.id), false);
    assert.equal(s.job.outputBytes, CONVERSION.files.reduce((n, f) => n + f.size, 0));
    assert.equal(s.calls.reports.at(-1).fraction, 1);
    assert.equal(typeof s.studio.rates.upload, 'number');
    assert.equal(s.studio.progress.has(s.job.id), false, 'the upload progress is dropped when finalizing');
  } finally {
    await s.close();
  }
});

test('a part plan that does not cover the original exactly records a refused backup to restart', async (t) => {
  // [name, change to the reply's plan]
  const cases = [
    ['no plan', () => undefined],
    ['a part too many', (p) => ({ ...p, parts: p.parts + 1 })],
    ['a part too few', (p) => ({ ...p, parts: p.parts - 1 })],
    ['parts of no size', (p) => ({ ...p, partSize: 0 })],
    ['parts over 128 MiB', () => ({ partSize: 134217729, parts: 1 })],
  ];
  for (const [name, change] of cases) {
    await t.test(name, async () => {
      const s = await setup({ partSize: 3_000_000 });
      try {
        s.job.keepOriginal = true;
        const real = s.studio.api.createVideo;
        s.studio.api.createVideo = async (...args) => {
          const reply = await real(...args);
          return { ...reply, original: change(reply.original) };
        };
        await s.run();
        assert.deepEqual(s.job.original, { videoId: s.job.remote.id, bytes: 7_000_000, done: [], status: 'failed', restart: true, error: REFUSED });
        assert.equal(s.pumped.length, 0);
        assert.equal(s.double.video(s.job.remote.id).status, 'ready', 'the video itself goes on');
      } finally {
        await s.close();
      }
    });
  }
  await t.test('128 MiB parts exactly are taken', async () => {
    const s = await setup();
    try {
      s.job.keepOriginal = true;
      const real = s.studio.api.createVideo;
      s.studio.api.createVideo = async (...args) => ({ ...(await real(...args)), original: { partSize: 134217728, parts: 1 } });
      await s.run();
      assert.deepEqual([s.job.original.status, s.job.original.partSize, s.job.original.parts], ['pending', 134217728, 1]);
    } finally {
      await s.close();
    }
  });
});

test('a create reply whose video id is not a plain word is refused, and nothing is kept under it', async (t) => {
  for (const id of ['../x', 'a/b', '', 'vid 1', 42, null]) {
    await t.test(JSON.stringify(id), async () => {
      const s = await setup();
      try {
        s.job.keepOriginal = true;
        s.double.faults.script(CREATE_ROUTE, [{ status: 201, json: { id, maxBytes: 2 ** 31, original: { partSize: 5_242_880, parts: 2 } }, times: 6 }]);
        await assert.rejects(s.run(), { message: UNEXPECTED });
        assert.deepEqual([s.job.remote, s.job.original, s.job.videoId], [null, null, null]);
        assert.deepEqual([s.saved().remote, s.saved().original], [null, null]);
        assert.deepEqual(readdirSync(s.platform.workDir('')), [s.job.id], 'nothing in the work folder but the job\'s own');
        assert.equal(s.double.requestsFor(FILES_ROUTE).length, 0);
        assert.equal(s.pumped.length, 0);
      } finally {
        await s.close();
      }
    });
  }
});

test('a repeated create sends what the first one sent: same video, first revision, no encryption turned on meanwhile', async () => {
  const s = await setup();
  try {
    s.job.detailsRev = 2;
    s.double.faults.script(CREATE_ROUTE, [{ fault: 'drop-reply', times: 3 }]);
    await assert.rejects(s.run(), { message: /^Sin conexión/ });
    const key = s.job.createKey;
    assert.deepEqual([s.saved().createKey, s.saved().createSent.detailsRev, s.saved().createSent.encrypt], [key, 2, false]);
    assert.equal(s.job.remote, null);

    // Meanwhile the person retitles the video and the app starts encrypting.
    s.job.title = 'Entrevista completa';
    s.job.description = 'Con Ana';
    s.job.detailsRev = 3;
    s.job.keepOriginal = true;
    s.double.seedApp.flags.encryptionEnabled = true;

    await s.run();
    assert.equal(s.studio.enabled(SLUG, 'encryptionEnabled'), true, 'the flags were asked for again');
    assert.equal(s.double.videos(SLUG).length, 1, 'exactly one video');
    const creates = s.double.requestsFor(CREATE_ROUTE);
    assert.equal(creates.length, 4);
    assert.ok(creates.every((r) => r.headers['idempotency-key'] === key && r.bodyText === creates[0].bodyText));
    assert.equal(creates.at(-1).status, 201);
    const id = s.job.remote.id;
    assert.deepEqual([s.job.encrypted, s.job.original], [false, null]);
    const made = s.host.saves.filter(Boolean).map((text) => JSON.parse(text).jobs[0]).find((j) => j?.remote?.id === id);
    assert.equal(made.sentRev, 2, 'the service has the first revision');
    assert.equal(s.double.video(id).status, 'ready');
    // The edits made after the first request follow through the details autosave.
    for (let i = 0; i < 50 && s.double.video(id).title !== 'Entrevista completa'; i += 1) await settle();
    assert.deepEqual([s.double.video(id).title, s.double.video(id).description], ['Entrevista completa', 'Con Ana']);
  } finally {
    await s.close();
  }
});

test('a key made before this record knew what it sent is not reused with another key', async () => {
  const s = await setup();
  try {
    // A left-over record of another key (the key was cleared and a new one made since).
    s.job.createSent = { key: 'old', detailsRev: 9, title: 'Viejo', description: '', tags: [], encrypt: true, original: null };
    await s.run();
    const body = JSON.parse(s.double.requestsFor(CREATE_ROUTE)[0].bodyText);
    assert.deepEqual([body.title, 'encrypt' in body, s.job.sentRev], ['Entrevista', false, 0]);
    assert.equal(s.job.createSent.key, s.job.createKey);
  } finally {
    await s.close();
  }
});

test('a video deleted on the service is made again once; a second 404 is the failure', async (t) => {
  await t.test('once', async () => {
    const s = await setup();
    try {
      Object.assign(s.job, { status: 'uploading', remote: { id: 'vid-borrado', maxBytes: 0 }, createKey: 'k-old', original: { videoId: 'vid-borrado', bytes: 7_000_000, done: [], status: 'pending', error: null } });
      s.job.keepOriginal = true;
      await s.run();
      assert.equal(s.calls.stopped, 1, 'the backup of the gone video was stopped');
      assert.notEqual(s.job.createKey, 'k-old');
      assert.match(s.job.createKey, UUID4);
      assert.equal(s.double.requestsFor(CREATE_ROUTE).length, 1);
      assert.notEqual(s.job.remote.id, 'vid-borrado');
      assert.equal(s.job.original.videoId, s.job.remote.id, 'a new backup record goes with the new video');
      assert.equal(s.double.video(s.job.remote.id).status, 'ready');
      assert.equal(s.double.requestsFor(FILES_ROUTE).length, CONVERSION.files.length);
    } finally {
      await s.close();
    }
  });
  await t.test('twice', async () => {
    const s = await setup();
    try {
      Object.assign(s.job, { status: 'uploading', remote: { id: 'vid-borrado', maxBytes: 0 }, createKey: 'k-old' });
      s.double.faults.script(FILES_ROUTE, [{ status: 404, times: 4 }]);
      await assert.rejects(s.run(), { status: 404, message: MESSAGES[404] });
      assert.equal(s.double.requestsFor(CREATE_ROUTE).length, 1);
      assert.equal(s.double.requestsFor('POST /apps/:slug/videos/:id/finalize').length, 0);
    } finally {
      await s.close();
    }
  });
});

test('a rejected video is abandoned first; a verified one ends the step without finalizing', async () => {
  const s = await setup();
  try {
    Object.assign(s.job, { remote: { id: 'vid-x', maxBytes: 0, rejected: true }, createKey: 'k-x' });
    await s.run();
    assert.equal(s.calls.abandoned, 1);
    const id = s.job.remote.id;
    assert.notEqual(id, 'vid-x');

    // The same job again after the service verified it by itself.
    s.job.status = 'queued';
    s.double.clearRequests();
    const ready = await s.studio.api.getVideo(SLUG, id);
    assert.equal(ready.status, 'ready');
    await s.run();
    assert.deepEqual(s.double.requests.map((r) => r.route).filter((r) => r !== 'GET /apps'), ['GET /apps/:slug/videos/:id', 'GET /apps/:slug/videos/:id']);
    assert.equal(s.job.status, 'uploading', 'processing makes it "done"');
  } finally {
    await s.close();
  }
});

test('the step loads the poster from the work folder only while the panel has none', async (t) => {
  const s = await setup();
  t.after(() => s.close());
  s.studio.images.set(s.job.id, { preview: new Uint8Array([1]) });
  await s.run();
  assert.deepEqual(s.calls.images, [[s.job.id, 'poster', `${s.outDir}/poster.jpg`]]);

  // With a poster shown already, a second run (the video verified meanwhile) reads nothing.
  s.studio.images.set(s.job.id, { poster: new Uint8Array([2]) });
  s.job.status = 'queued';
  await s.run();
  assert.equal(s.calls.images.length, 1);
});

test('a 404 at a file while resuming: the video is made again under a new key and every file goes to it', async (t) => {
  const s = await setup();
  t.after(() => s.close());
  const old = await s.studio.api.createVideo(SLUG, {
    title: 'Entrevista', durationSec: 13, width: 1280, height: 720, sourceBytes: 7_000_000,
    renditions: [{ name: '720p', width: 1280, height: 720, bandwidth: 1200000, codecs: 'avc1.64001f,mp4a.40.2', segments: 3 }],
    segmentSec: 6,
  }, 'k-old');
  Object.assign(s.job, { status: 'uploading', remote: { id: old.id, maxBytes: 0 }, createKey: 'k-old' });
  s.double.clearRequests();
  // The read of the video still finds it; the first file sent is answered 404.
  s.double.faults.script(FILES_ROUTE, [{ status: 404, times: 1 }]);
  await s.run();

  assert.equal(s.double.requestsFor('GET /apps/:slug/videos/:id')[0].params.id, old.id, 'the run resumed the old video first');
  assert.equal(s.calls.stopped, 1);
  assert.notEqual(s.job.createKey, 'k-old');
  assert.equal(s.double.requestsFor(CREATE_ROUTE).length, 1);
  assert.notEqual(s.job.remote.id, old.id);
  const toNew = s.double.requestsFor(FILES_ROUTE).filter((r) => r.params.id === s.job.remote.id && r.status < 300);
  assert.equal(toNew.length, CONVERSION.files.length);
  assert.equal(s.double.video(s.job.remote.id).status, 'ready');
});
