// Retrying a job whose video the service rejected, on the whole hub (queue, processing, the
// conversion kept on disk, the upload step) against the service double in process: the rejected
// video and its backup are dropped and a new video is made under a new key.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { readdir, rm, stat } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

import { createServiceDouble } from '../../double/index.js';
import { newJob } from '../../../src/core/queue.js';
import { Studio } from '../../../src/core/studio.js';
import { createFakePlatform } from '../../support/fake-platform.js';
import { CONVERSION, RENDITION, writeSet } from '../../support/hls-set.js';

const SEED = 'ana@mirelo.test';
const SLUG = 'radio-sur';
const PROBE = { durationSec: 12.5, width: 1280, height: 720, fps: 30, hasAudio: true, videoCodec: 'h264' };

test('retrying a rejected video deletes it on the service and makes a new one under a new key', async (t) => {
  const double = createServiceDouble();
  const dataDir = mkdtempSync(join(tmpdir(), 'mirelo-rejected-'));
  t.after(async () => {
    await double.close();
    rmSync(dataDir, { recursive: true, force: true });
  });
  const { platform } = createFakePlatform({
    double,
    dataDir,
    overrides: {
      readText: async (path) => readFileSync(path, 'utf8'),
      readSegment: async (path) => new Uint8Array(readFileSync(path)),
      list: async (path) => Promise.all((await readdir(path)).map(async (name) => ({ name, size: (await stat(join(path, name))).size }))),
      remove: async (path) => { await rm(path, { recursive: true, force: true }); return null; },
    },
  });
  const studio = new Studio({ platform, base: platform.apiBase, retry: { baseMs: 1 } });
  await studio.load();
  await studio.sendCode(SEED);
  await studio.verifyCode(SEED, double.otpFor(SEED));

  // The earlier run's video, made under the job's key, then rejected at finalize.
  const renditions = [{ name: RENDITION.name, width: 1280, height: 720, bandwidth: RENDITION.bandwidth, codecs: RENDITION.codecs, segments: 3 }];
  const old = await studio.api.createVideo(SLUG, {
    title: 'Entrevista', durationSec: 13, width: 1280, height: 720, sourceBytes: 7_000_000, renditions, segmentSec: 6,
  }, 'k-viejo');
  double.markFailed(old.id, 'códec no válido');

  const job = newJob({ id: 'job-1', appSlug: SLUG, path: '/videos/entrevista.mov', stat: { size: 7_000_000, mtimeMs: 5 }, probe: PROBE });
  Object.assign(job, {
    title: 'Entrevista',
    status: 'error',
    errorStage: 'finalizing',
    error: 'Mirelo rechazó el video: códec no válido',
    conversion: structuredClone(CONVERSION),
    renditions: [RENDITION],
    remote: { id: old.id, maxBytes: 0, rejected: true },
    createKey: 'k-viejo',
    sentRev: 3,
    original: { videoId: old.id, bytes: 7_000_000, partSize: 7_000_000, parts: 1, done: [], status: 'failed', error: 'x', restart: true },
  });
  studio.state.jobs.push(job);
  await writeSet(platform.workDir(job.id));
  double.clearRequests();

  await studio.start(job.id);
  await studio.idle();

  assert.equal(job.status, 'done', job.error);
  assert.equal(double.video(old.id), null, 'the rejected video is deleted');
  assert.deepEqual(double.requestsFor('DELETE /apps/:slug/videos/:id').map((r) => r.params.id), [old.id]);
  assert.equal(double.requestsFor('POST /apps/:slug/videos').length, 1);
  assert.notEqual(job.videoId, old.id);
  assert.equal(double.video(job.videoId).status, 'ready');
  assert.equal(job.original, null, 'the backup went with the rejected video');
});
