// The original's backup on the real host: stat_path and put_part of the test build's command
// pipe send a file of a few MB in 1 MiB parts to the service double's storage over loopback
// HTTPS, and the double joins them back.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { randomBytes } from 'node:crypto';
import { writeFileSync } from 'node:fs';
import { join } from 'node:path';

import { createServiceDouble } from '../../double/index.js';
import { newJob } from '../../../src/core/queue.js';
import { Studio } from '../../../src/core/studio.js';
import { createHostPlatform, hostPlatformSkip, memoryKeychain } from '../../support/host-platform.js';

const skip = hostPlatformSkip() ?? false;
const SEED = 'ana@mirelo.test';
const SLUG = 'radio-sur';
const MiB = 1024 * 1024;
const STORAGE_ROUTE = 'PUT /originals/:upload/:part';
let host;

before(async () => {
  if (skip) return;
  const double = createServiceDouble({ partSize: MiB });
  host = await createHostPlatform({ double, server: await double.listen({ port: 0 }) });
});

after(async () => {
  if (!host) return;
  await host.close();
  await host.double.close();
});

test('a file of a few MB is backed up in parts through the host and joined byte for byte', { skip }, async () => {
  const { double } = host;
  // The session's token lives in memory here: the keychain is not what this test is about.
  const keychain = new Map();
  const platform = {
    ...host.platform,
    ...memoryKeychain(keychain),
  };
  const studio = new Studio({ platform, base: platform.apiBase });
  await studio.load();
  await studio.sendCode(SEED);
  await studio.verifyCode(SEED, double.otpFor(SEED));

  // The person's file lies outside the work folder, as a recording does.
  const bytes = 3 * MiB + 12345;
  const source = randomBytes(bytes);
  const path = join(host.home, 'Grabación de la entrevista.MOV');
  writeFileSync(path, source);
  const info = await platform.stat(path);
  assert.equal(info.size, bytes);

  const job = { ...newJob({ id: 'job-host', appSlug: SLUG, path, stat: info, probe: null }), title: 'Entrevista', status: 'done', keepOriginal: true };
  const created = await studio.api.createVideo(
    SLUG,
    {
      title: job.title,
      durationSec: 1,
      width: 640,
      height: 360,
      sourceBytes: bytes,
      renditions: [{ name: '360p', width: 640, height: 360, bandwidth: 800000, codecs: 'avc1.4d401e,mp4a.40.2', segments: 1 }],
      original: { bytes, name: job.fileName, contentType: 'video/quicktime' },
    },
    'clave-respaldo-host',
  );
  assert.deepEqual(created.original, { partSize: MiB, parts: 4 });
  job.original = { videoId: created.id, bytes, ...created.original, done: [], status: 'pending', error: null };
  studio.state.jobs.push(job);
  double.clearRequests();

  const progress = [];
  studio.onChange = (event) => {
    if (event.type === 'progress') progress.push(studio.originalProgress.get(job.id));
  };
  studio.pumpOriginals();
  while (studio.originalRunning) await studio.originalRunning.promise;

  assert.equal(job.original.status, 'stored', job.original.error ?? '');
  assert.ok(double.originalBytes(created.id).equals(source), 'the joined original is the file');
  const puts = double.requestsFor(STORAGE_ROUTE);
  assert.deepEqual(puts.map((r) => r.bodyBytes).sort((a, b) => b - a), [MiB, MiB, MiB, 12345]);
  assert.ok(double.maxInFlight(STORAGE_ROUTE) <= 3);
  // Each worker's first part asks with the parts still waiting (part 4 among them until a worker
  // has taken it, which a busy machine may do before the third ask): part 4 needs no request.
  const asks = double.requestsFor('POST /apps/:slug/videos/:id/original/parts').map((r) => JSON.parse(r.bodyText).partNumbers);
  assert.deepEqual(asks.map((numbers) => numbers[0]), [1, 2, 3]);
  assert.ok(asks.every((numbers) => numbers.length <= 2 && numbers.slice(1).every((n) => n === 4)), JSON.stringify(asks));
  assert.ok(asks.some((numbers) => numbers.includes(4)), JSON.stringify(asks));
  // One report before the first part and one after each; parts finishing together may share a count.
  const counts = progress.map((p) => p.partsDone);
  assert.equal(counts.length, 5);
  assert.deepEqual([counts[0], counts.at(-1)], [0, 4]);
  assert.ok(counts.every((n, i) => i === 0 || n >= counts[i - 1]), String(counts));
  assert.equal(progress.at(-1).fraction, 1);
});
