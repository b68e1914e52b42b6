// The HLS upload protocol against the service double, in process: a small rendition set written
// to a temporary work folder, the host's file and byte commands played by the fake platform.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

import { createServiceDouble } from '../../double/index.js';
import { MESSAGES, createApi } from '../../../src/core/api.js';
import { uploadOrder } from '../../../src/core/hls.js';
import { createBody, finalize, rejected, upload, uploadProgress } from '../../../src/core/upload.js';
import { createFakePlatform } from '../../support/fake-platform.js';
import { CONVERSION, SET, writeSet } from '../../support/hls-set.js';

const SLUG = 'radio-sur';
const FILES_ROUTE = 'PUT /apps/:slug/videos/:id/files/*';
const CREATE_ROUTE = 'POST /apps/:slug/videos';
const NO_KEY = 'Mirelo no entregó la clave para cifrar. No se subió nada; reintenta.';
const RETRY = { baseMs: 1 };
const PROBE = { durationSec: 12.5, width: 1280, height: 720, fps: 30, hasAudio: true, videoCodec: 'h264' };
// A double, a work folder on disk with the set, and the page's API client on the fake platform.
async function setup({ app = null } = {}) {
  const double = createServiceDouble();
  if (app) double.createApp({ role: 'owner', ...app });
  const slug = app ? app.slug : SLUG;
  const dataDir = mkdtempSync(join(tmpdir(), 'mirelo-upload-'));
  const outDir = join(dataDir, 'work', 'job-1');
  await writeSet(outDir);
  const reads = [];
  const { platform, host } = createFakePlatform({
    double,
    dataDir,
    overrides: {
      readText: async (path) => readFileSync(path, 'utf8'),
      readSegment: async (path) => {
        reads.push(path);
        return new Uint8Array(readFileSync(path));
      },
    },
  });
  const token = double.issueToken();
  const api = createApi({ platform, base: platform.apiBase, getToken: async () => token });
  const reports = [];
  const remotes = [];
  const options = (extra = {}) => ({
    api,
    platform,
    slug,
    meta: { probe: PROBE, sourceBytes: 9_000_000, title: 'Entrevista', description: '', tags: [] },
    outDir,
    conversion: CONVERSION,
    remote: null,
    idempotencyKey: 'key-1',
    signal: new AbortController().signal,
    retry: RETRY,
    onRemote: async (record, reply) => remotes.push({ record, reply }),
    onProgress: (progress) => reports.push(progress),
    ...extra,
  });
  const puts = () => double.requestsFor(FILES_ROUTE).map((r) => r.path.split('/files/')[1]);
  const close = async () => {
    await double.close();
    rmSync(dataDir, { recursive: true, force: true });
  };
  return { double, platform, host, api, slug, outDir, reports, remotes, options, puts, reads, close };
}

test('uploadOrder: segments and subtitles, then playlists, then pictures, the master last', () => {
  const given = ['master.m3u8', '720p/index.m3u8', 'poster.jpg', '720p/seg_00002.ts', '720p/seg_00001.ts', 'subtitles/es.vtt', 'thumbs.vtt'];
  const files = given.map((path) => ({ path, size: 1 }));
  assert.deepEqual(uploadOrder(files).map((f) => f.path), [
    '720p/seg_00001.ts', '720p/seg_00002.ts', 'subtitles/es.vtt', '720p/index.m3u8', 'poster.jpg', 'thumbs.vtt', 'master.m3u8',
  ]);
  assert.deepEqual(files.map((f) => f.path), given, 'the given list is left as it was');
  const mixed = ['thumbs.jpg', '360p/index.m3u8', '1080p/seg_00001.ts', '1080p/index.m3u8', '360p/seg_00001.ts', 'poster.jpg'];
  assert.deepEqual(uploadOrder(mixed.map((path) => ({ path }))).map((f) => f.path), [
    '1080p/seg_00001.ts', '360p/seg_00001.ts', '1080p/index.m3u8', '360p/index.m3u8', 'poster.jpg', 'thumbs.jpg',
  ]);
});

test('uploadProgress: fraction, and an estimate only after two seconds of this run', () => {
  const cases = [
    // [name, input, etaSec, speedBps, fraction]
    ['nothing sent yet, 3 s in', { sent: 0, sentNow: 0, total: 1000, elapsedSec: 3 }, null, null, 0],
    ['resumed bytes only, 3 s in', { sent: 400, sentNow: 0, total: 1000, elapsedSec: 3 }, null, null, 0.4],
    ['first file after 1 s', { sent: 100, sentNow: 100, total: 1000, elapsedSec: 1 }, null, 100, 0.1],
    ['4 s, 200 of this run on top of 400 resumed', { sent: 600, sentNow: 200, total: 1000, elapsedSec: 4 }, 8, 50, 0.6],
    ['an empty set', { sent: 0, sentNow: 0, total: 0, elapsedSec: 0 }, null, null, 0],
  ];
  for (const [name, input, etaSec, speedBps, fraction] of cases) {
    const record = uploadProgress({ ...input, filesDone: 2, filesTotal: 5 });
    assert.deepEqual(record, { fraction, sentBytes: input.sent, totalBytes: input.total, etaSec, filesDone: 2, filesTotal: 5, speedBps }, name);
  }
});

test('rejected: code and text, "sin detalle" without a reason', () => {
  for (const [reason, text] of [['Falta master.m3u8', 'Mirelo rechazó el video: Falta master.m3u8'], [null, 'Mirelo rechazó el video: sin detalle'], ['', 'Mirelo rechazó el video: sin detalle']]) {
    const err = rejected(reason);
    assert.deepEqual([err.code, err.message], ['rejected', text]);
  }
});

test('createBody: member order, empty texts left out, halves rounded up', () => {
  const meta = { probe: { ...PROBE, durationSec: 12.5 }, sourceBytes: 77, title: 'T', description: '', tags: [] };
  const plain = createBody(meta, CONVERSION);
  assert.deepEqual(Object.keys(plain), ['title', 'durationSec', 'width', 'height', 'sourceBytes', 'renditions', 'segmentSec']);
  assert.equal(plain.durationSec, 13);
  assert.equal(createBody({ ...meta, probe: { ...PROBE, durationSec: 12.49 } }, CONVERSION).durationSec, 12);
  assert.deepEqual(plain.renditions, [{ name: '720p', width: 1280, height: 720, bandwidth: 1200000, codecs: 'avc1.64001f,mp4a.40.2', segments: 3 }]);
  const original = { bytes: 77, name: 'a.mov', contentType: 'video/quicktime' };
  const full = createBody({ ...meta, description: 'D', tags: ['x'] }, CONVERSION, { encrypt: true, original });
  assert.deepEqual(Object.keys(full), ['title', 'description', 'tags', 'durationSec', 'width', 'height', 'sourceBytes', 'renditions', 'segmentSec', 'original', 'encrypt']);
  assert.equal(full.encrypt, true);
});

test('a fresh upload: one create with its key, two files at a time, the master last and alone, then finalize', async () => {
  const s = await setup();
  try {
    const record = await upload(s.options());
    const [create] = s.double.requestsFor(CREATE_ROUTE);
    assert.equal(create.headers['idempotency-key'], 'key-1');
    assert.deepEqual(Object.keys(JSON.parse(create.bodyText)), ['title', 'durationSec', 'width', 'height', 'sourceBytes', 'renditions', 'segmentSec']);
    assert.deepEqual(record, { id: s.remotes[0].record.id, maxBytes: 2 * 1024 ** 3 });
    assert.equal(s.remotes.length, 1);
    assert.deepEqual(s.remotes[0].reply, { id: record.id, maxBytes: 2 * 1024 ** 3 });

    const puts = s.double.requestsFor(FILES_ROUTE);
    assert.deepEqual(puts.map((r) => r.path.split('/files/')[1]).sort(), Object.keys(SET).sort());
    assert.ok(Math.max(...puts.map((r) => r.inFlightRoute)) <= 2);
    const master = puts.find((r) => r.path.endsWith('/master.m3u8'));
    assert.equal(master, puts.at(-1));
    assert.ok(puts.slice(0, -1).every((r) => r.end <= master.start), 'the master goes after every other file ended');
    assert.equal(master.inFlightRoute, 1);
    assert.equal(puts.find((r) => r.path.endsWith('.ts')).headers['content-type'], 'video/mp2t');

    const total = CONVERSION.files.reduce((sum, f) => sum + f.size, 0);
    assert.equal(s.reports.length, 1 + CONVERSION.files.length);
    assert.deepEqual([s.reports[0].sentBytes, s.reports[0].filesDone, s.reports[0].etaSec, s.reports[0].speedBps], [0, 0, null, null]);
    assert.deepEqual([s.reports.at(-1).fraction, s.reports.at(-1).sentBytes, s.reports.at(-1).totalBytes, s.reports.at(-1).filesDone, s.reports.at(-1).filesTotal], [1, total, total, 8, 8]);
    assert.equal(typeof s.reports[1].speedBps, 'number', 'a speed with the first finished file');

    await finalize({ api: s.api, slug: SLUG, id: record.id, signal: new AbortController().signal, retry: RETRY });
    assert.equal(s.double.video(record.id).status, 'ready');
  } finally {
    await s.close();
  }
});

test('a segment failing after its retries stops the other transfer and the master; the resume sends only what is missing', async () => {
  const s = await setup();
  try {
    // seg_00002 is held in flight while seg_00001 keeps failing.
    const gate = s.double.faults.gate(FILES_ROUTE, { match: '/seg_00002.ts' });
    s.double.faults.script(FILES_ROUTE, [{ status: 503, times: 6 }], { match: '/seg_00001.ts' });
    const run = upload(s.options());
    await assert.rejects(run, { status: 503 });
    assert.equal(s.host.cancelled.length, 1, 'the held transfer was cancelled');
    gate.release();
    const id = s.remotes[0].record.id;
    assert.equal(s.double.requestsFor(FILES_ROUTE).filter((r) => r.path.endsWith('/seg_00001.ts')).length, 6);
    assert.ok(!s.puts().includes('master.m3u8'));
    assert.ok(!s.double.video(id).files.has('master.m3u8'));

    // Files another run left behind, one of them cut short: resend that one, skip the others.
    await upload(s.options({ remote: { id, maxBytes: 0 } }));
    s.double.clearRequests();
    const video = s.double.video(id);
    video.files.delete('master.m3u8');
    video.files.delete('720p/seg_00003.ts');
    const thumbs = video.files.get('thumbs.jpg');
    video.files.set('thumbs.jpg', { ...thumbs, bytes: thumbs.bytes.subarray(1) });
    s.reports.length = 0;
    await upload(s.options({ remote: { id, maxBytes: 0 } }));
    assert.deepEqual(s.puts().slice(0, 2).sort(), ['720p/seg_00003.ts', 'thumbs.jpg']);
    assert.deepEqual(s.puts().slice(2), ['master.m3u8']);
    const kept = CONVERSION.files.filter((f) => !['720p/seg_00003.ts', 'thumbs.jpg', 'master.m3u8'].includes(f.path));
    assert.deepEqual([s.reports[0].filesDone, s.reports[0].sentBytes], [kept.length, kept.reduce((n, f) => n + f.size, 0)]);
    assert.equal(s.remotes.length, 1, 'a resume creates nothing');
    assert.equal(s.double.requestsFor(CREATE_ROUTE).length, 0);
    await finalize({ api: s.api, slug: SLUG, id, retry: RETRY });
    assert.equal(s.double.video(id).status, 'ready');
  } finally {
    await s.close();
  }
});

test('resuming a verified video sends nothing; a rejected one fails with its reason', async () => {
  const s = await setup();
  try {
    const first = await upload(s.options());
    s.double.markReady(first.id);
    s.double.clearRequests();
    assert.deepEqual(await upload(s.options({ remote: first })), { ...first, ready: true });
    assert.deepEqual(s.double.requests.map((r) => r.route), ['GET /apps/:slug/videos/:id']);

    for (const [reason, text] of [['Falta 720p/seg_00002.ts', 'Mirelo rechazó el video: Falta 720p/seg_00002.ts'], [null, 'Mirelo rechazó el video: sin detalle']]) {
      s.double.markFailed(first.id, reason);
      await assert.rejects(upload(s.options({ remote: first })), { code: 'rejected', message: text });
    }
    assert.equal(s.double.requestsFor(FILES_ROUTE).length, 0);

    // finalize's answers.
    const fin = (status, reason) => {
      s.double.faults.script('POST /apps/:slug/videos/:id/finalize', [{ status: 200, json: { status, reason } }]);
      return finalize({ api: s.api, slug: SLUG, id: first.id, retry: RETRY });
    };
    await assert.rejects(fin('failed', 'Falta master.m3u8'), { code: 'rejected', message: 'Mirelo rechazó el video: Falta master.m3u8' });
    await assert.rejects(fin('uploading', null), { message: 'Mirelo no confirmó el video. Reintenta en un momento.' });
    await fin('ready', null);
  } finally {
    await s.close();
  }
});

test('an encrypted app whose create reply brings no key: nothing is sent and no remote is recorded', async () => {
  const s = await setup();
  try {
    // The seeded app does not encrypt, so the service makes the video without a key.
    await assert.rejects(upload(s.options({ encrypt: true })), { message: NO_KEY });
    assert.equal(s.double.requestsFor(CREATE_ROUTE).length, 1);
    assert.equal(s.double.requestsFor(FILES_ROUTE).length, 0);
    assert.deepEqual(s.remotes, []);
    assert.equal(JSON.parse(s.double.requestsFor(CREATE_ROUTE)[0].bodyText).encrypt, true);
  } finally {
    await s.close();
  }
});

test('a lost create reply: the retry with the same key gives the same single video', async () => {
  const s = await setup();
  try {
    // One lost reply is retried inside the call; three give up as a lost network.
    s.double.faults.script(CREATE_ROUTE, [{ fault: 'drop-reply', times: 3 }]);
    await assert.rejects(upload(s.options()), { message: /^Sin conexión/ });
    assert.equal(s.double.videos(SLUG).length, 1);
    assert.equal(s.double.requestsFor(FILES_ROUTE).length, 0);
    s.double.faults.script(CREATE_ROUTE, [{ fault: 'drop-reply' }]);
    const record = await upload(s.options());
    assert.equal(s.double.videos(SLUG).length, 1, 'exactly one video');
    assert.equal(s.double.videos(SLUG)[0].id, record.id);
    assert.equal(s.double.requestsFor(CREATE_ROUTE).length, 5);
    assert.ok(s.double.requestsFor(CREATE_ROUTE).every((r) => r.headers['idempotency-key'] === 'key-1'));
    await finalize({ api: s.api, slug: SLUG, id: record.id, retry: RETRY });
    assert.equal(s.double.video(record.id).status, 'ready');
  } finally {
    await s.close();
  }
});

test('a set over the video limit fails after the create and sends nothing', async () => {
  const s = await setup({ app: { slug: 'chica', name: 'Chica', maxBytes: 1000 } });
  try {
    await assert.rejects(upload(s.options()), { message: 'El video convertido pesa 1 MB y tu límite es 1 MB' });
    assert.equal(s.remotes.length, 1, 'the video exists and is recorded');
    assert.equal(s.double.requestsFor(FILES_ROUTE).length, 0);
  } finally {
    await s.close();
  }
});

test('cancelling while files are sent: AbortError, no failure, the video kept for a later discard', async () => {
  const s = await setup();
  try {
    const gate = s.double.faults.gate(FILES_ROUTE, { match: '.ts' });
    const controller = new AbortController();
    const run = upload(s.options({ signal: controller.signal }));
    await gate.waitForHeld(2);
    controller.abort('cancel');
    await assert.rejects(run, { name: 'AbortError', message: 'Cancelado' });
    assert.equal(s.host.cancelled.length, 2, 'both transfers in flight were cancelled');
    gate.release();
    const id = s.remotes[0].record.id;
    assert.equal(s.double.video(id).status, 'uploading');
    assert.ok(!s.puts().includes('master.m3u8'));

    // An already aborted signal sends nothing at all.
    s.double.clearRequests();
    const stopped = new AbortController();
    stopped.abort();
    await assert.rejects(upload(s.options({ signal: stopped.signal, remote: { id, maxBytes: 0 } })), { name: 'AbortError' });
    assert.deepEqual(s.double.requests, []);
  } finally {
    await s.close();
  }
});

// The key bytes that the encryption imported, to see them zeroed afterwards.
function watchKeys() {
  const { subtle } = globalThis.crypto;
  const importKey = subtle.importKey;
  const keys = [];
  subtle.importKey = function (format, key, ...rest) {
    keys.push(key);
    return importKey.call(this, format, key, ...rest);
  };
  return { keys, restore: () => { subtle.importKey = importKey; } };
}

test('an encrypted upload: segments encrypted, playlists rewritten, the double decrypts at finalize, the key zeroed', async () => {
  const s = await setup({ app: { slug: 'cifrada', name: 'Cifrada', encryptionEnabled: true } });
  const watch = watchKeys();
  try {
    const record = await upload(s.options({ encrypt: true }));
    assert.equal(record.encrypted, true);
    assert.equal(s.remotes[0].reply.encryption.keyUri, `mirelo-key://${record.id}`);
    const stored = s.double.video(record.id);
    assert.equal(stored.files.get('720p/seg_00003.ts').bytes.length, 3 * 188 + 12);
    assert.ok(stored.files.get('720p/index.m3u8').bytes.toString().includes(`#EXT-X-MEDIA-SEQUENCE:1\n#EXT-X-KEY:METHOD=AES-128,URI="mirelo-key://${record.id}"\n#EXTINF:6.000000,\nseg_00001.ts`));
    assert.deepEqual(stored.files.get('thumbs.vtt').bytes.toString(), SET['thumbs.vtt'], 'pictures and the master go as they are');
    assert.equal(s.reads.length, 3, 'each segment read once');
    assert.equal(watch.keys.length, 1, 'the key imported once for every segment');
    assert.ok(watch.keys.every((key) => key.every((b) => b === 0)), 'the key bytes are zeroes now');
    await finalize({ api: s.api, slug: 'cifrada', id: record.id, retry: RETRY });
    assert.equal(s.double.video(record.id).status, 'ready');

    // A resume reads the key again and skips what arrived; a failing run zeroes its key too.
    await assert.rejects(upload(s.options({ encrypt: true, idempotencyKey: 'key-2', conversion: { ...CONVERSION, files: [...CONVERSION.files, { path: '720p/extra.bin', size: 3 }] } })), { message: 'No se puede cifrar 720p/extra.bin' });
    watch.keys.length = 0;
    s.double.faults.script(FILES_ROUTE, [{ status: 500, times: 6 }], { match: '/seg_00002.ts' });
    await assert.rejects(upload(s.options({ encrypt: true, idempotencyKey: 'key-3' })), { status: 500 });
    assert.ok(watch.keys.length > 0 && watch.keys.every((key) => key.every((b) => b === 0)));
    const id3 = s.remotes.at(-1).record.id;
    s.double.clearRequests();
    await upload(s.options({ remote: { id: id3, maxBytes: 0, encrypted: true } }));
    assert.equal(s.double.requestsFor('GET /apps/:slug/videos/:id/encryption').length, 1);
    assert.ok(s.puts().includes('720p/seg_00002.ts') && !s.puts().includes('720p/seg_00001.ts'));
    await finalize({ api: s.api, slug: 'cifrada', id: id3, retry: RETRY });
    assert.equal(s.double.video(id3).status, 'ready');
  } finally {
    watch.restore();
    await s.close();
  }
});

test('an encrypted upload holds only the two bodies being sent; a retry encrypts anew', async () => {
  const s = await setup({ app: { slug: 'cifrada', name: 'Cifrada', encryptionEnabled: true } });
  try {
    // Both workers' segments held in flight: no third segment is read meanwhile.
    const gate = s.double.faults.gate(FILES_ROUTE, { match: '.ts' });
    const run = upload(s.options({ encrypt: true }));
    await gate.waitForHeld(2);
    await new Promise((done) => setTimeout(done, 100));
    assert.equal(s.reads.length, 2, 'a body is made only when its segment is sent');
    assert.equal(s.puts().filter((path) => path.endsWith('.ts')).length, 2, 'never more than two sent at once');
    gate.release();
    const record = await run;
    assert.equal(s.reads.length, 3, 'each segment read once');
    await finalize({ api: s.api, slug: 'cifrada', id: record.id, retry: RETRY });
    assert.equal(s.double.video(record.id).status, 'ready');

    // A segment refused twice is read and encrypted for each of its three attempts, and still
    // decrypts at finalize.
    s.reads.length = 0;
    s.double.faults.script(FILES_ROUTE, [{ status: 503, times: 2 }], { match: '/seg_00003.ts' });
    const again = await upload(s.options({ encrypt: true, idempotencyKey: 'key-2' }));
    assert.equal(s.reads.filter((path) => path.endsWith('/seg_00003.ts')).length, 3);
    assert.equal(s.reads.length, 5);
    await finalize({ api: s.api, slug: 'cifrada', id: again.id, retry: RETRY });
    assert.equal(s.double.video(again.id).status, 'ready');
  } finally {
    await s.close();
  }
});

test('a create reply that carries a key makes the video encrypted even when none was asked for', async () => {
  const s = await setup({ app: { slug: 'cifrada', name: 'Cifrada', encryptionEnabled: true } });
  try {
    // A service that encrypts this app's videos whatever the request says.
    const api = { ...s.api, createVideo: (slug, body, key) => s.api.createVideo(slug, { ...body, encrypt: true }, key) };
    const record = await upload(s.options({ api }));
    assert.equal(record.encrypted, true);
    assert.equal(s.remotes[0].record.encrypted, true);
    await finalize({ api: s.api, slug: 'cifrada', id: record.id, retry: RETRY });
    assert.equal(s.double.video(record.id).status, 'ready', 'no plain segment reached an encrypted video');
  } finally {
    await s.close();
  }
});

test('service errors keep their texts; a 402 at create is not retried', async () => {
  const s = await setup();
  try {
    s.double.faults.script(CREATE_ROUTE, [{ status: 402 }]);
    await assert.rejects(upload(s.options()), { status: 402, message: MESSAGES[402] });
    assert.equal(s.double.requestsFor(CREATE_ROUTE).length, 1);
  } finally {
    await s.close();
  }
});

test('an encrypted resume counts the rewritten playlist by its wire size: sent again at its plain size, skipped at its own', async () => {
  const s = await setup({ app: { slug: 'cifrada', name: 'Cifrada', encryptionEnabled: true } });
  try {
    const record = await upload(s.options({ encrypt: true }));
    const video = s.double.video(record.id);
    const wire = video.files.get('720p/index.m3u8');
    assert.notEqual(wire.bytes.length, Buffer.byteLength(SET['720p/index.m3u8']));

    // The service holds the playlist as it is on disk (same bytes as the file, not what goes on
    // the wire): it is sent again, rewritten; everything else is skipped.
    video.files.set('720p/index.m3u8', { ...wire, bytes: Buffer.from(SET['720p/index.m3u8']) });
    s.double.clearRequests();
    await upload(s.options({ remote: { ...record } }));
    assert.deepEqual(s.puts(), ['720p/index.m3u8']);
    assert.deepEqual(s.double.video(record.id).files.get('720p/index.m3u8').bytes, wire.bytes);

    // The rewritten playlist there with its own size is skipped: only the missing master goes.
    s.double.video(record.id).files.delete('master.m3u8');
    s.double.clearRequests();
    await upload(s.options({ remote: { ...record } }));
    assert.deepEqual(s.puts(), ['master.m3u8']);
    await finalize({ api: s.api, slug: 'cifrada', id: record.id, retry: RETRY });
    assert.equal(s.double.video(record.id).status, 'ready');
  } finally {
    await s.close();
  }
});
