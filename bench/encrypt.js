// The encrypted upload road against the bare tools, in one run on the same files: in the real
// window (test build, under Xvfb) each segment is read from the work folder (read_segment),
// encrypted with AES-128-CBC by the page's Web Crypto (protectFiles of core/encryption.js, the
// key imported once) and sent with put_bytes to the loopback HTTPS service double, by one worker
// and by two sharing one list as core/upload.js does; beside it, `openssl enc -aes-128-cbc`
// piped to `curl -T -` sends the same files to the same double, one and two pipes at a time.
// Both sets are decrypted afterwards and must give the files back. Prints the rates, each
// segment's phases and the ratios, and whether the two-worker road reaches 25 MB/s. Run through
// bench/encrypt.sh.
import { createDecipheriv, randomBytes } from 'node:crypto';
import { execFile } from 'node:child_process';
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { promisify } from 'node:util';
import { createServiceDouble } from '../tests/double/index.js';
import { launchApp } from '../tests/e2e/support/app.js';
import { median } from './bridge.js';
import { sequenceIv } from '../src/core/encryption.js';

const run = promisify(execFile);
const SEGMENT_MIB = Number(process.env.BENCH_MIB ?? 6);
const SEGMENTS = Number(process.env.BENCH_SEGMENTS ?? 8);
const REPEATS = Number(process.env.BENCH_ROUNDS ?? 3);
const FLOOR_MBPS = 25;

const mbps = (ms) => (SEGMENT_MIB * 1.048576 * SEGMENTS) / (ms / 1000);
const name = (i) => `seg_${String(i + 1).padStart(5, '0')}.ts`;

const double = createServiceDouble();
const server = await double.listen();
const token = double.issueToken();
let app;
try {
  // One video per road and round, each with its own set of segment paths.
  async function newVideo() {
    const created = await double.handle({
      method: 'POST',
      url: '/api/studio/v1/apps/radio-sur/videos',
      headers: { authorization: `Bearer ${token}`, 'content-type': 'application/json' },
      body: JSON.stringify({
        title: 'Banco de cifrado',
        durationSec: 6 * SEGMENTS,
        width: 1280,
        height: 720,
        sourceBytes: SEGMENT_MIB * 1024 * 1024 * SEGMENTS,
        renditions: [{ name: '720p', width: 1280, height: 720, bandwidth: 8_000_000, codecs: 'avc1.64001f', segments: SEGMENTS }],
      }),
    });
    if (created.status !== 201) throw new Error(`the double made no video: ${created.body}`);
    return JSON.parse(created.body).id;
  }

  app = await launchApp({
    env: {
      MIRELO_TEST_API_BASE: server.apiBase,
      MIRELO_TEST_CA_FILE: server.caFile,
      MIRELO_TEST_RESOLVE: `mirelo.test:${server.port}:127.0.0.1`,
    },
  });

  const key = randomBytes(16);
  const keyHex = key.toString('hex');
  const plain = [];
  for (let i = 0; i < SEGMENTS; i += 1) {
    const bytes = randomBytes(SEGMENT_MIB * 1024 * 1024);
    const path = join(app.dataDir, 'work', 'bench-job', '720p', name(i));
    mkdirSync(join(app.dataDir, 'work', 'bench-job', '720p'), { recursive: true });
    writeFileSync(path, bytes);
    plain.push({ bytes, path, relative: `bench-job/720p/${name(i)}` });
  }
  const filesUrl = (id) => `${server.apiBase}/apps/radio-sur/videos/${id}/files/720p`;

  // The index of the rendition, as the conversion writes it, so the road's own protectFiles
  // rewrites it and numbers the segments from its media sequence.
  const playlist = ['#EXTM3U', '#EXT-X-VERSION:3', '#EXT-X-TARGETDURATION:6', '#EXT-X-MEDIA-SEQUENCE:1',
    ...plain.flatMap((_, i) => ['#EXTINF:6.000000,', name(i)]), '#EXT-X-ENDLIST', ''].join('\n');
  writeFileSync(join(app.dataDir, 'work', 'bench-job', '720p', 'index.m3u8'), playlist);
  const files = plain.map((file, i) => ({ path: `720p/${name(i)}`, size: file.bytes.length }));

  // The road as core/upload.js runs it: protectFiles makes each body (read_segment, then AES-CBC
  // with the key imported once), `workers` workers share one list and send with put_bytes.
  // Phases are each segment's own time, so with two workers they add up to more than the whole.
  async function pageRoad(id, workers) {
    const reply = await app.run(async (files, url, token, keyHex, workers) => {
      const { createPlatform } = await import('./platform/native.js');
      const { protectFiles } = await import('./core/encryption.js');
      const platform = await createPlatform();
      const key = new Uint8Array(keyHex.match(/../g).map((pair) => parseInt(pair, 16)));
      const headers = { authorization: `Bearer ${token}`, 'content-type': 'video/mp2t' };
      const phases = { read: [], encrypt: [], put: [] };
      const reads = new Map();
      const timed = {
        ...platform,
        async readSegment(path) {
          const at = performance.now();
          const bytes = await platform.readSegment(path);
          reads.set(path.split('/').pop(), performance.now() - at);
          return bytes;
        },
      };
      try {
        const protection = await protectFiles({
          platform: timed,
          outDir: platform.workDir('bench-job'),
          files,
          renditions: [{ name: '720p' }],
          encryption: { uri: 'mirelo-key://banco', key },
        });
        const list = protection.files.filter(({ path }) => path.endsWith('.ts'));
        const began = performance.now();
        async function worker() {
          while (list.length) {
            const { path } = list.shift();
            const segment = path.split('/').pop();
            let at = performance.now();
            const sealed = await protection.body(path);
            const made = performance.now() - at;
            phases.read.push(reads.get(segment));
            phases.encrypt.push(made - reads.get(segment));
            at = performance.now();
            const sent = await platform.putBytes({ url: `${url}/${segment}`, bytes: sealed, headers });
            phases.put.push(performance.now() - at);
            if (sent.status !== 204) throw new Error(`put_bytes answered ${sent.status}: ${sent.body}`);
          }
        }
        await Promise.all(Array.from({ length: workers }, worker));
        return { total: performance.now() - began, phases };
      } finally {
        key.fill(0);
      }
    }, files, filesUrl(id), token, keyHex, workers);
    if (!reply.ok) throw new Error(reply.error);
    return reply.value;
  }

  // The same files through the bare tools, `workers` pipes at a time.
  async function toolRoad(id, workers) {
    const began = performance.now();
    const list = [...plain.keys()];
    async function worker() {
      while (list.length) {
        const i = list.shift();
        const iv = Buffer.from(sequenceIv(i + 1)).toString('hex');
        const { stdout } = await run('bash', ['-o', 'pipefail', '-c',
          'openssl enc -aes-128-cbc -K "$1" -iv "$2" -in "$3" | curl -sS -T - --cacert "$4" --resolve "$5" ' +
          '-H "authorization: Bearer $6" -H "content-type: video/mp2t" -o /dev/null -w "%{http_code}" "$7"',
          'bench', keyHex, iv, plain[i].path, server.caFile, `mirelo.test:${server.port}:127.0.0.1`, token, `${filesUrl(id)}/${name(i)}`]);
        if (stdout.trim() !== '204') throw new Error(`curl -T answered ${stdout}`);
      }
    }
    await Promise.all(Array.from({ length: workers }, worker));
    return { total: performance.now() - began };
  }

  // What arrived must decrypt, with the sequence IV, to the files on disk.
  function check(id, road) {
    const files = double.video(id).files;
    for (const [i, file] of plain.entries()) {
      const sealed = files.get(`720p/${name(i)}`)?.bytes;
      if (!sealed) throw new Error(`${road}: ${name(i)} did not arrive`);
      const decipher = createDecipheriv('aes-128-cbc', key, Buffer.from(sequenceIv(i + 1)));
      const back = Buffer.concat([decipher.update(sealed), decipher.final()]);
      if (!back.equals(file.bytes)) throw new Error(`${road}: ${name(i)} does not decrypt to the file`);
    }
  }

  // Each road with two workers (as the upload) and with one, alternated round by
  // round so that all four see the same machine load. The upload's figure comes first: it is the
  // line bench/all.sh reads.
  const WIDTHS = (process.env.BENCH_WIDTHS ?? '2,1').split(',').map(Number);
  const page = new Map(WIDTHS.map((w) => [w, []]));
  const tools = new Map(WIDTHS.map((w) => [w, []]));
  const phases = new Map(WIDTHS.map((w) => [w, []]));
  for (let round = 0; round < REPEATS; round += 1) {
    for (const workers of WIDTHS) {
      const a = await newVideo();
      const measured = await pageRoad(a, workers);
      check(a, 'page');
      page.get(workers).push(measured.total);
      phases.get(workers).push(measured.phases);
      const b = await newVideo();
      tools.get(workers).push((await toolRoad(b, workers)).total);
      check(b, 'openssl | curl');
    }
  }

  console.log(`${SEGMENTS} segments of ${SEGMENT_MIB} MiB, ${REPEATS} rounds each, medians; every segment decrypted back to its file`);
  const rates = {};
  for (const workers of WIDTHS) {
    const pageRate = mbps(median(page.get(workers)));
    const toolRate = mbps(median(tools.get(workers)));
    rates[workers] = pageRate;
    // A phase's figure is the median of every segment of every round.
    const part = (key) => median(phases.get(workers).flatMap((p) => p[key])).toFixed(0);
    const width = workers === 1 ? 'one worker, one pipe at a time' : `${workers} workers, ${workers} pipes at a time`;
    console.log(`${width}:`);
    console.log(`  page road  read_segment -> AES-CBC (Web Crypto) -> put_bytes: ${pageRate.toFixed(1)} MB/s ` +
      `(${median(page.get(workers)).toFixed(0)} ms; per segment: read ${part('read')}, encrypt ${part('encrypt')}, put ${part('put')} ms)`);
    console.log(`  tool road  openssl enc -aes-128-cbc | curl -T -:              ${toolRate.toFixed(1)} MB/s (${median(tools.get(workers)).toFixed(0)} ms)`);
    console.log(`  ratio page/tools: ${(pageRate / toolRate).toFixed(2)}`);
  }
  // The upload runs two workers: that is the road's figure.
  console.log(`page road (two workers, as the upload) ${(rates[2] ?? 0) >= FLOOR_MBPS ? 'reaches' : 'is under'} ${FLOOR_MBPS} MB/s`);
} finally {
  await app?.close();
  await double.close();
}
