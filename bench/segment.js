// One 6 MiB segment through the real bridge (test build, under Xvfb): read_segment from the work
// folder to the page, and put_bytes from the page to the service (the loopback HTTPS double),
// beside the raw 8 MiB transfers that bench/bridge.sh measures, taken in the same window.
// Prints the figures; asserts nothing about speed. Run through bench/segment.sh.
import { createHash, randomBytes } from 'node:crypto';
import { mkdirSync, writeFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { createServiceDouble } from '../tests/double/index.js';
import { launchApp } from '../tests/e2e/support/app.js';
import { median, rawToHost, rawToPage } from './bridge.js';

const SEGMENT_MIB = 6;
const BASELINE_MIB = 8;
const ROUNDS = 7;

const rate = (mib, times) => (mib * 1.048576) / (median(times) / 1000);
const figure = (mib, times) => `${rate(mib, times).toFixed(1)} MB/s (median ${median(times).toFixed(1)} ms of ${times.length})`;

const double = createServiceDouble();
const server = await double.listen();
const token = double.issueToken();
let app;
try {
  const created = await double.handle({
    method: 'POST',
    url: '/api/studio/v1/apps/radio-sur/videos',
    headers: { authorization: `Bearer ${token}`, 'content-type': 'application/json' },
    body: JSON.stringify({
      title: 'Banco de pruebas',
      durationSec: 6 * ROUNDS,
      width: 1280,
      height: 720,
      sourceBytes: SEGMENT_MIB * 1024 * 1024 * ROUNDS,
      renditions: [{ name: '720p', width: 1280, height: 720, bandwidth: 8_000_000, codecs: 'avc1.64001f', segments: ROUNDS }],
    }),
  });
  if (created.status !== 201) throw new Error(`the double made no video: ${created.body}`);
  const { id } = JSON.parse(created.body);
  app = await launchApp({
    env: {
      MIRELO_TEST_API_BASE: server.apiBase,
      MIRELO_TEST_CA_FILE: server.caFile,
      MIRELO_TEST_RESOLVE: `mirelo.test:${server.port}:127.0.0.1`,
    },
  });

  const bytes = randomBytes(SEGMENT_MIB * 1024 * 1024);
  const relative = 'bench-job/720p/seg_00001.ts';
  const path = join(app.dataDir, 'work', relative);
  mkdirSync(dirname(path), { recursive: true });
  writeFileSync(path, bytes);

  // Each round reads the segment into the page, then sends it as the next segment of the video.
  const reply = await app.run(async (relative, filesUrl, token, rounds) => {
    const { createPlatform } = await import('./platform/native.js');
    const platform = await createPlatform();
    const headers = { authorization: `Bearer ${token}`, 'content-type': 'video/mp2t' };
    const reads = [];
    const puts = [];
    for (let i = 0; i < rounds; i += 1) {
      let start = performance.now();
      const segment = await platform.readSegment(platform.workDir(relative));
      reads.push(performance.now() - start);
      const name = `seg_${String(i + 1).padStart(5, '0')}.ts`;
      start = performance.now();
      const sent = await platform.putBytes({ url: `${filesUrl}/720p/${name}`, bytes: segment, headers });
      puts.push(performance.now() - start);
      if (sent.status !== 204) throw new Error(`put_bytes answered ${sent.status}: ${sent.body}`);
    }
    return { reads, puts };
  }, relative, `${server.apiBase}/apps/radio-sur/videos/${id}/files`, token, ROUNDS);
  if (!reply.ok) throw new Error(reply.error);
  const sha = (buffer) => createHash('sha256').update(buffer).digest('hex');
  const files = double.video(id).files;
  const intact = [...files.values()].filter((file) => sha(file.bytes) === sha(bytes)).length;
  if (intact !== ROUNDS) throw new Error(`only ${intact} of ${ROUNDS} segments arrived intact`);

  const toHost = await rawToHost(app, BASELINE_MIB, ROUNDS);
  const toPage = await rawToPage(app, BASELINE_MIB, ROUNDS);

  console.log(`host -> page  read_segment ${SEGMENT_MIB} MiB: ${figure(SEGMENT_MIB, reply.value.reads)}`);
  console.log(`              baseline, raw read_segment ${BASELINE_MIB} MiB: ${figure(BASELINE_MIB, toPage)}`);
  console.log(`page -> service  put_bytes ${SEGMENT_MIB} MiB over loopback HTTPS: ${figure(SEGMENT_MIB, reply.value.puts)}`);
  console.log(`              baseline, raw body ${BASELINE_MIB} MiB to the host only: ${figure(BASELINE_MIB, toHost)}`);
} finally {
  await app?.close();
  await double.close();
}
