import { test } from 'node:test';
import assert from 'node:assert/strict';
import { randomBytes } from 'node:crypto';
import { mkdtemp, rm, writeFile } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

import { createServiceDouble } from '../../double/index.js';
import { makeVideo } from '../../double/table.js';
import { createApi, isOffline } from '../../../src/core/api.js';
import {
  MAX_ORIGINAL_BYTES,
  ORIGINAL_MESSAGES,
  checkPartPlan,
  expiryMs,
  originalContentType,
  originalSentBytes,
  remainingBytes,
  restartOriginal,
  uploadOriginal,
} from '../../../src/core/original.js';
import { createFakePlatform } from '../../support/fake-platform.js';
import { createFakePutPart } from '../../support/fake-parts.js';

const SLUG = 'radio-sur';
const PARTS_ROUTE = 'POST /apps/:slug/videos/:id/original/parts';
const START_ROUTE = 'POST /apps/:slug/videos/:id/original';
const COMPLETE_ROUTE = 'POST /apps/:slug/videos/:id/original/complete';
const STORAGE_ROUTE = 'PUT /originals/:upload/:part';
const FAST = { baseMs: 1 };
const GiB = 1024 ** 3;

// A service double, a real file of `bytes` random bytes, and a started multipart upload for it
// (unless `start` is false).
async function setup(t, { bytes = 450, partSize = 100, ttlSec = 900, start = true } = {}) {
  const double = createServiceDouble({ partSize, partUrlTtlSec: ttlSec });
  const token = double.issueToken();
  const dir = await mkdtemp(join(tmpdir(), 'mirelo-original-'));
  t.after(() => {
    double.close();
    return rm(dir, { recursive: true, force: true });
  });
  const source = randomBytes(bytes);
  const sourcePath = join(dir, 'entrevista.mp4');
  await writeFile(sourcePath, source);
  const parts = createFakePutPart({ double });
  const { platform } = createFakePlatform({ double, overrides: { putPart: parts.putPart } });
  const api = createApi({ platform, base: platform.apiBase, getToken: async () => token });
  const videoId = await makeVideo(double, SLUG, { token });
  const original = { videoId, bytes, done: [], status: 'uploading', error: null };
  if (start) {
    const reply = await api.originalStart(SLUG, videoId, { bytes, name: 'entrevista.mp4', contentType: 'video/mp4' });
    Object.assign(original, reply.original);
  }
  double.clearRequests();
  const run = (options = {}) =>
    uploadOriginal({ api, platform, slug: SLUG, videoId, sourcePath, original, retry: FAST, ...options });
  return { double, api, platform, parts, original, source, sourcePath, videoId, run };
}

const partNumbers = (parts) => parts.calls.map((call) => Number(call.url.match(/\/(\d+)\?/)[1]));
const addressAsks = (double) => double.requestsFor(PARTS_ROUTE).map((r) => JSON.parse(r.bodyText).partNumbers);

test('originalContentType: by the last extension, in any letter case', () => {
  const cases = [
    ['a.mp4', 'video/mp4'], ['A.M4V', 'video/mp4'], ['x.mov', 'video/quicktime'], ['x.MKV', 'video/x-matroska'],
    ['x.avi', 'video/x-msvideo'], ['x.webm', 'video/webm'], ['x.mpg', 'video/mpeg'], ['x.mpeg', 'video/mpeg'],
    ['x.wmv', 'video/x-ms-wmv'], ['x.mts', 'video/mp2t'], ['x.M2TS', 'video/mp2t'], ['clip.mp4.txt', 'application/octet-stream'],
    ['sin-extension', 'application/octet-stream'], ['/carpeta.mov/video', 'application/octet-stream'], ['x.3gp', 'application/octet-stream'],
  ];
  for (const [name, type] of cases) assert.equal(originalContentType(name), type, name);
});

test('remainingBytes: quota less what is stored, at least 0; null without a usage or a quota', () => {
  const cases = [
    [null, null],
    [{}, null],
    [{ quotaBytes: 0, bytesStored: 0 }, null],
    [{ quotaBytes: 10 * GiB, bytesStored: 7 * GiB, bytesOriginals: GiB }, 2 * GiB],
    [{ quotaBytes: 1000 }, 1000],
    [{ quotaBytes: 1000, bytesStored: 900, bytesOriginals: 300 }, 0],
  ];
  for (const [usage, want] of cases) assert.equal(remainingBytes(usage), want, JSON.stringify(usage));
  assert.equal(MAX_ORIGINAL_BYTES, 53_687_091_200);
});

test('checkPartPlan: the plan must cover exactly the file, in parts the host can send', () => {
  const cases = [
    [{ partSize: 100, parts: 5 }, 450, true],
    [{ partSize: 100, parts: 5 }, 500, true],
    [{ partSize: 100, parts: 5 }, 401, true],
    [{ partSize: 100, parts: 4 }, 450, false], // the last 50 bytes would be left out
    [{ partSize: 100, parts: 6 }, 450, false], // a part with nothing in it
    [{ partSize: 0, parts: 5 }, 450, false],
    [{ partSize: 134_217_728, parts: 1 }, 134_217_728, true],
    [{ partSize: 134_217_729, parts: 1 }, 134_217_729, false],
    [{ partSize: 100.5, parts: 5 }, 450, false],
    [{ partSize: '100', parts: 5 }, 450, false],
    [{ partSize: 100 }, 450, false],
    [null, 450, false],
  ];
  for (const [plan, bytes, ok] of cases) assert.equal(checkPartPlan(plan, bytes), ok, `${JSON.stringify(plan)} ${bytes}`);
});

test('expiryMs: seconds or milliseconds since 1970, a date text, else 14 minutes from now', () => {
  const now = Date.UTC(2025, 0, 15, 12);
  const cases = [
    [1_736_942_400, 1_736_942_400_000],
    [1_736_942_400_000, 1_736_942_400_000],
    ['2025-01-15T12:15:00.000Z', now + 15 * 60_000],
    ['mañana', now + 14 * 60_000],
    [null, now + 14 * 60_000],
  ];
  for (const [value, want] of cases) assert.equal(expiryMs(value, now), want, String(value));
});

test('parts 1 and 3 already stored: parts 2, 4 and 5 are sent at their offsets, then the file is whole', async (t) => {
  const { double, api, parts, original, source, sourcePath, run, videoId } = await setup(t);
  // Parts 1 and 3 went up in an earlier run.
  const { urls } = await api.originalParts(SLUG, videoId, [1, 3]);
  for (const { partNumber, url } of urls) {
    const reply = await parts.putPart({ url, filePath: sourcePath, offset: (partNumber - 1) * 100, length: 100 });
    original.done.push({ partNumber, etag: reply.etag });
  }
  assert.equal(originalSentBytes(original), 200);
  parts.calls.length = 0;
  double.clearRequests();

  const progress = [];
  let saves = 0;
  const reply = await run({ concurrency: 1, onPart: () => { saves += 1; }, onProgress: (p) => progress.push(p) });

  assert.deepEqual(reply, { status: 'stored' });
  assert.deepEqual(parts.calls.map(({ offset, length }) => [offset, length]), [[100, 100], [300, 100], [400, 50]]);
  assert.deepEqual(addressAsks(double), [[2, 4, 5]], 'one reply for [2, 4, 5] serves all three parts');
  assert.ok(double.originalBytes(videoId).equals(source));
  assert.equal(saves, 3);
  assert.deepEqual(original.done.map((p) => p.partNumber), [1, 3, 2, 4, 5]);
  assert.deepEqual(progress.map((p) => [p.sentBytes, p.partsDone, p.fraction]), [[200, 2, 200 / 450], [300, 3, 300 / 450], [400, 4, 400 / 450], [450, 5, 1]]);
  assert.deepEqual(Object.keys(progress[0]), ['fraction', 'sentBytes', 'totalBytes', 'speedBps', 'partsDone', 'parts', 'etaSec']);
  assert.equal(progress[0].speedBps, null);
  assert.equal(progress[0].totalBytes, 450);
  const complete = JSON.parse(double.requestsFor(COMPLETE_ROUTE)[0].bodyText);
  assert.deepEqual(complete.parts.map((p) => p.partNumber), [1, 2, 3, 4, 5], 'completed in part order');
});

test('address cache: an address 30 s from expiry is asked again, one 5 minutes ahead is reused', async (t) => {
  const cases = [
    { ttlSec: 30, asks: [[1, 2, 3, 4, 5], [2, 3, 4, 5], [3, 4, 5], [4, 5], [5]] },
    { ttlSec: 300, asks: [[1, 2, 3, 4, 5]] },
  ];
  for (const { ttlSec, asks } of cases) {
    const { double, parts, source, run, videoId } = await setup(t, { ttlSec });
    await run({ concurrency: 1 });
    assert.deepEqual(addressAsks(double), asks, `${ttlSec} s`);
    assert.deepEqual(partNumbers(parts), [1, 2, 3, 4, 5]);
    assert.ok(double.originalBytes(videoId).equals(source));
  }
});

test('three workers share the parts and the address requests go one at a time', async (t) => {
  const { double, parts, source, run, videoId } = await setup(t, { bytes: 1000, partSize: 100 });
  const gate = double.faults.gate(STORAGE_ROUTE);
  const done = run();
  await gate.waitForHeld(3);
  await new Promise((resolve) => setTimeout(resolve, 20));
  assert.equal(gate.held, 3, 'never more than three parts at once');
  gate.release();
  await done;
  assert.equal(double.maxInFlight(PARTS_ROUTE), 1);
  assert.equal(double.maxInFlight(STORAGE_ROUTE), 3);
  assert.deepEqual([...partNumbers(parts)].sort((a, b) => a - b), [1, 2, 3, 4, 5, 6, 7, 8, 9, 10]);
  assert.ok(double.originalBytes(videoId).equals(source));
});

test('storage replies: what is retried, what fails at once and what asks for a fresh upload', async (t) => {
  const cases = [
    { name: '403 drops the address and tries again', steps: [{ status: 403, body: '<Error/>' }], puts: 6, asks: 2, stored: true },
    { name: '503 twice, then stored', steps: [{ status: 503, times: 2 }], puts: 7, asks: 3, stored: true },
    { name: '408, then 429, then stored', steps: [{ status: 408, body: '<Error/>' }, { status: 429, body: '<Error/>' }], puts: 7, asks: 3, stored: true },
    { name: 'a reply without an entity tag fails at once', steps: [{ status: 200, body: '' }], puts: 1, asks: 1, error: ORIGINAL_MESSAGES.storage },
    { name: '400 fails at once', steps: [{ status: 400, body: '<Error/>' }], puts: 1, asks: 1, error: ORIGINAL_MESSAGES.storage, restart: undefined },
    { name: '404 asks for a fresh upload', steps: [{ status: 404, body: '<Error/>' }], puts: 1, asks: 1, error: ORIGINAL_MESSAGES.gone, restart: true, serverStatus: null },
  ];
  for (const c of cases) {
    const { double, parts, source, run, videoId } = await setup(t);
    double.faults.script(STORAGE_ROUTE, c.steps);
    const outcome = await run({ concurrency: 1 }).then(() => null, (err) => err);
    assert.equal(parts.calls.length, c.puts, c.name);
    assert.equal(addressAsks(double).length, c.asks, c.name);
    if (c.stored) {
      assert.equal(outcome, null, c.name);
      assert.ok(double.originalBytes(videoId).equals(source), c.name);
      continue;
    }
    assert.equal(outcome.message, c.error, c.name);
    assert.equal(outcome.restart, c.restart, c.name);
    if (c.restart) assert.deepEqual(outcome.serverReply, { status: c.serverStatus, code: null, message: ORIGINAL_MESSAGES.storage });
    assert.equal(double.requestsFor(COMPLETE_ROUTE).length, 0, c.name);
  }
});

test('service refusals and host texts while sending: retries, then the failure the run ends with', async (t) => {
  const cases = [
    { name: 'the upload is gone (address 404)', before: ({ api, videoId }) => api.originalAbort(SLUG, videoId), message: ORIGINAL_MESSAGES.gone, restart: true, reply: { status: 404, code: 'upload_not_found' } },
    { name: 'the address reply lacks the part', fault: [PARTS_ROUTE, [{ status: 200, json: { urls: [] }, times: 6 }]], message: ORIGINAL_MESSAGES.noAddress, puts: 0 },
    { name: 'completion refused with 409', fault: [COMPLETE_ROUTE, [{ status: 409, error: 'original_stored' }]], message: ORIGINAL_MESSAGES.gone, restart: true, reply: { status: 409, code: 'original_stored' } },
    { name: 'completion not stored', fault: [COMPLETE_ROUTE, [{ status: 200, json: { status: 'uploading' } }]], message: ORIGINAL_MESSAGES.unconfirmed },
    { name: 'the file changed under the host: six tries', hook: () => { throw new Error('El archivo original cambió mientras se subía'); }, message: 'El archivo original cambió mientras se subía', puts: 6 },
    { name: 'no connection to storage: three tries', offline: true, message: /^Sin conexión con el almacenamiento/, puts: 3, network: true },
  ];
  for (const c of cases) {
    const ctx = await setup(t);
    const { double, parts, run } = ctx;
    await c.before?.(ctx);
    if (c.fault) double.faults.script(...c.fault);
    parts.hook = c.hook ?? null;
    parts.offline = c.offline === true;
    const err = await run({ concurrency: 1 }).then(() => assert.fail(`${c.name}: stored`), (e) => e);
    if (c.message instanceof RegExp) assert.match(err.message, c.message, c.name);
    else assert.equal(err.message, c.message, c.name);
    assert.equal(err.restart, c.restart, c.name);
    if (c.reply) assert.deepEqual({ status: err.serverReply.status, code: err.serverReply.code }, c.reply, c.name);
    if (c.puts !== undefined) assert.equal(parts.calls.length, c.puts, c.name);
    assert.equal(isOffline(err), c.network === true, c.name);
  }
});

test('a stored record with a bad part plan sends nothing', async (t) => {
  const { parts, original, run } = await setup(t);
  original.parts = 4; // 4 x 100 < 450: the last 50 bytes would be lost
  const err = await run().then(() => null, (e) => e);
  assert.equal(err.message, ORIGINAL_MESSAGES.refused);
  assert.equal(err.restart, true);
  assert.equal(parts.calls.length, 0);
});

test('aborting the caller\'s signal stops the transfers and completes nothing', async (t) => {
  const { double, parts, original, run, videoId } = await setup(t);
  const gate = double.faults.gate(STORAGE_ROUTE);
  const controller = new AbortController();
  const running = run({ signal: controller.signal });
  await gate.waitForHeld(3);
  controller.abort('cancel');
  const err = await running.then(() => null, (e) => e);
  gate.release();
  assert.equal(err.name, 'AbortError');
  assert.equal(err.message, 'Cancelado');
  assert.equal(parts.calls.length, 3);
  assert.deepEqual(original.done, []);
  assert.equal(double.requestsFor(COMPLETE_ROUTE).length, 0);
  assert.equal(double.originalBytes(videoId), null);
});

test('restartOriginal: a fresh upload, one already stored, a half-done one, and refusals', async (t) => {
  const meta = { bytes: 450, name: 'entrevista.mp4', contentType: 'video/mp4' };
  const cases = [
    { name: 'fresh', start: false, answer: 'uploading', plan: [100, 5], starts: 1 },
    { name: 'already stored', start: true, complete: true, answer: 'stored', starts: 1 },
    { name: 'half done', start: true, answer: 'uploading', plan: [100, 5], starts: 2, aborts: 1 },
    { name: 'video gone', start: false, remove: true, error: 'El video ya no existe en Mirelo.', permanent: true },
    { name: 'plan too short', start: false, fault: [{ status: 201, json: { original: { partSize: 100, parts: 4 } } }], error: ORIGINAL_MESSAGES.refused, restart: true },
    { name: 'part too large', start: false, fault: [{ status: 201, json: { original: { partSize: 200 * 1024 * 1024, parts: 1 } } }], error: ORIGINAL_MESSAGES.refused, restart: true },
    { name: 'no plan', start: false, fault: [{ status: 201, json: {} }], error: ORIGINAL_MESSAGES.refused, restart: true },
    { name: 'busy, then started', start: false, fault: [{ status: 503 }], answer: 'uploading', plan: [100, 5], starts: 2 },
  ];
  for (const c of cases) {
    const { double, api, original, run, videoId } = await setup(t, { start: c.start });
    if (c.complete) await run();
    if (c.remove) double.removeVideo(videoId);
    if (c.fault) double.faults.script(START_ROUTE, c.fault);
    double.clearRequests();
    Object.assign(original, { restart: true, done: c.start ? [{ partNumber: 9, etag: 'x' }] : [] });
    const outcome = await restartOriginal({ api, slug: SLUG, videoId, original, meta, retry: FAST }).then(
      (answer) => ({ answer }),
      (error) => ({ error }),
    );
    if (c.error) {
      assert.equal(outcome.error?.message, c.error, c.name);
      assert.equal(outcome.error.permanent, c.permanent, c.name);
      assert.equal(outcome.error.restart, c.restart, c.name);
      continue;
    }
    assert.equal(outcome.answer, c.answer, c.name);
    assert.equal(double.requestsFor(START_ROUTE).length, c.starts, c.name);
    assert.equal(double.requestsFor('POST /apps/:slug/videos/:id/original/abort').length, c.aborts ?? 0, c.name);
    if (c.plan) {
      assert.deepEqual([original.partSize, original.parts, original.done, original.restart], [...c.plan, [], false], c.name);
    }
  }
});

test('a refused fresh start keeps the service text and is permanent for 403, 404 and 413', async (t) => {
  const cases = [[403, true], [404, true], [413, true], [400, undefined], [409, undefined]];
  for (const [status, permanent] of cases) {
    const { double, api, original, videoId } = await setup(t, { start: false });
    double.faults.script(START_ROUTE, [{ status, error: 'nope' }]);
    const err = await restartOriginal({ api, slug: SLUG, videoId, original, meta: { bytes: 450, name: 'a.mp4', contentType: 'video/mp4' }, retry: FAST }).then(
      () => null,
      (e) => e,
    );
    assert.equal(err.status, status);
    assert.equal(err.permanent, permanent, String(status));
  }
});
