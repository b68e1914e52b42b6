// The encrypted upload road against the bare tools, in one run on the same files: in the real
// window (test build, under Xvfb) each segment is read from the work folder (read_segment),
// encrypted with AES-128-CBC by the page's Web Crypto (core/encryption.js) and sent with
// put_bytes to the loopback HTTPS service double; beside it, `openssl enc -aes-128-cbc` piped
// to `curl -T -` sends the same files to the same double. Both sets are decrypted afterwards
// and must give the files back. Prints both rates and their ratio, and whether the page's road
// reaches 25 MB/s. Run through bench/encrypt.sh.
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

  async function pageRoad(id) {
    const reply = await app.run(async (relatives, url, token, keyHex) => {
      const { createPlatform } = await import('./platform/native.js');
      const { encryptSegment } = await import('./core/encryption.js');
      const platform = await createPlatform();
      const key = new Uint8Array(keyHex.match(/../g).map((pair) => parseInt(pair, 16)));
      const headers = { authorization: `Bearer ${token}`, 'content-type': 'video/mp2t' };
      const phases = { read: 0, encrypt: 0, put: 0 };
      const began = performance.now();
      for (const [i, relative] of relatives.entries()) {
        let at = performance.now();
        const segment = await platform.readSegment(platform.workDir(relative));
        phases.read += performance.now() - at;
        at = performance.now();
        const sealed = await encryptSegment(segment, key, i + 1);
        phases.encrypt += performance.now() - at;
        at = performance.now();
        const sent = await platform.putBytes({ url: `${url}/${relative.split('/').pop()}`, bytes: sealed, headers });
        phases.put += performance.now() - at;
        if (sent.status !== 204) throw new Error(`put_bytes answered ${sent.status}: ${sent.body}`);
      }
      key.fill(0);
      return { total: performance.now() - began, phases };
    }, plain.map((file) => file.relative), filesUrl(id), token, keyHex);
    if (!reply.ok) throw new Error(reply.error);
    return reply.value;
  }

  async function toolRoad(id) {
    const began = performance.now();
    for (const [i, file] of plain.entries()) {
      const iv = Buffer.from(sequenceIv(i + 1)).toString('hex');
      const { stdout } = await run('bash', ['-o', 'pipefail', '-c',
        'openssl enc -aes-128-cbc -K "$1" -iv "$2" -in "$3" | curl -sS -T - --cacert "$4" --resolve "$5" ' +
        '-H "authorization: Bearer $6" -H "content-type: video/mp2t" -o /dev/null -w "%{http_code}" "$7"',
        'bench', keyHex, iv, file.path, server.caFile, `mirelo.test:${server.port}:127.0.0.1`, token, `${filesUrl(id)}/${name(i)}`]);
      if (stdout.trim() !== '204') throw new Error(`curl -T answered ${stdout}`);
    }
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

  const page = [];
  const tools = [];
  const phases = [];
  // Alternate the roads round by round so that both see the same machine load.
  for (let round = 0; round < REPEATS; round += 1) {
    const a = await newVideo();
    const measured = await pageRoad(a);
    check(a, 'page');
    page.push(measured.total);
    phases.push(measured.phases);
    const b = await newVideo();
    tools.push((await toolRoad(b)).total);
    check(b, 'openssl | curl');
  }

  const pageRate = mbps(median(page));
  const toolRate = mbps(median(tools));
  const part = (key) => median(phases.map((p) => p[key])).toFixed(0);
  console.log(`${SEGMENTS} segments of ${SEGMENT_MIB} MiB, ${REPEATS} rounds each, medians; every segment decrypted back to its file`);
  console.log(`page road  read_segment -> AES-CBC (Web Crypto) -> put_bytes: ${pageRate.toFixed(1)} MB/s ` +
    `(${median(page).toFixed(0)} ms: read ${part('read')}, encrypt ${part('encrypt')}, put ${part('put')})`);
  console.log(`tool road  openssl enc -aes-128-cbc | curl -T -:              ${toolRate.toFixed(1)} MB/s (${median(tools).toFixed(0)} ms)`);
  console.log(`ratio page/tools: ${(pageRate / toolRate).toFixed(2)}`);
  console.log(`page road ${pageRate >= FLOOR_MBPS ? 'reaches' : 'is under'} ${FLOOR_MBPS} MB/s`);
} finally {
  await app?.close();
  await double.close();
}
