// The pipeline's native commands through the real bridge of the real window: bytes made in the
// page reach the service (a loopback HTTPS double) intact, a segment of the work folder reaches
// the page intact, and a tool's output lines arrive in order while it runs.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import { createHash, randomBytes } from 'node:crypto';
import { mkdirSync, writeFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { promisify } from 'node:util';
import { createServiceDouble } from '../double/index.js';
import { APP, launchApp } from './support/app.js';

const LIMIT = 52_428_800 + 16; // the largest put_bytes body: 50 MiB and one cipher block
const SEGMENT = 6 * 1024 * 1024;

const digest = (algorithm, bytes) => createHash(algorithm).update(bytes).digest('hex');

// Page helpers, prepended to the scripts below: the platform object, a SHA-256 in hex and
// random bytes.
const PAGE_HELPERS = `
  window.__platform ??= import('./platform/native.js').then((native) => native.createPlatform());
  const sha256 = async (bytes) =>
    [...new Uint8Array(await crypto.subtle.digest('SHA-256', bytes))].map((b) => b.toString(16).padStart(2, '0')).join('');
  const noise = (size) => {
    const bytes = new Uint8Array(size);
    for (let at = 0; at < size; at += 65536) crypto.getRandomValues(bytes.subarray(at, at + 65536));
    return bytes;
  };`;

describe('pipeline commands through the real bridge', () => {
  let double;
  let server;
  let app;
  let token;
  let videoId;
  let filesUrl;

  const stored = (path) => double.video(videoId).files.get(path);
  const fileRequests = () => double.requestsFor('PUT /apps/:slug/videos/:id/files/*').length;

  // Runs a script in the page with the helpers in scope; answers its value or fails with its error.
  async function inPage(body, ...args) {
    const reply = await app.run(`async (...args) => { ${PAGE_HELPERS} return (${body})(...args); }`, ...args);
    assert.ok(reply.ok, reply.error);
    return reply.value;
  }

  before(async () => {
    double = createServiceDouble();
    server = await double.listen();
    token = double.issueToken();
    const created = await double.handle({
      method: 'POST',
      url: '/api/studio/v1/apps/radio-sur/videos',
      headers: { authorization: `Bearer ${token}`, 'content-type': 'application/json' },
      body: JSON.stringify({
        title: 'Culto de domingo',
        durationSec: 12,
        width: 1280,
        height: 720,
        sourceBytes: LIMIT,
        renditions: [{ name: '720p', width: 1280, height: 720, bandwidth: 2_000_000, codecs: 'avc1.64001f', segments: 2 }],
      }),
    });
    assert.equal(created.status, 201, created.body);
    videoId = JSON.parse(created.body).id;
    filesUrl = `${server.apiBase}/apps/radio-sur/videos/${videoId}/files`;
    app = await launchApp({
      env: {
        MIRELO_TEST_API_BASE: server.apiBase,
        MIRELO_TEST_CA_FILE: server.caFile,
        MIRELO_TEST_RESOLVE: `mirelo.test:${server.port}:127.0.0.1`,
      },
    });
  });
  after(async () => {
    await app?.close();
    await double?.close();
  });

  it('put_bytes sends the largest body made in the page, intact, and refuses one byte more', async () => {
    const sent = await inPage(
      `async (url, token, size) => {
        const platform = await window.__platform;
        const bytes = noise(size);
        const headers = { authorization: 'Bearer ' + token, 'content-type': 'video/mp2t' };
        const reply = await platform.putBytes({ url, bytes, headers });
        const larger = await platform.putBytes({ url, bytes: new Uint8Array(size + 1), headers }).then(
          () => 'sent', (error) => error.message);
        return { reply, sha256: await sha256(bytes), larger };
      }`,
      `${filesUrl}/720p/seg_00001.ts`,
      token,
      LIMIT,
    );
    const file = stored('720p/seg_00001.ts');
    assert.ok(file, 'the double stored nothing');
    assert.equal(file.bytes.length, LIMIT);
    assert.equal(digest('sha256', file.bytes), sent.sha256);
    assert.equal(file.contentType, 'video/mp2t');
    assert.deepEqual(sent.reply, { status: 204, body: '', etag: `"${digest('md5', file.bytes)}"` });
    assert.equal(sent.larger, 'Archivo demasiado grande');
    assert.equal(fileRequests(), 1, 'the refused body reached the service');
  });

  it('read_segment brings a 6 MiB segment of the work folder to the page intact, which put_bytes sends on', async () => {
    const bytes = randomBytes(SEGMENT);
    const relative = 'job-e2e/720p/seg_00002.ts';
    const path = join(app.dataDir, 'work', relative);
    mkdirSync(dirname(path), { recursive: true });
    writeFileSync(path, bytes);
    const seen = await inPage(
      `async (relative, url, token) => {
        const platform = await window.__platform;
        const path = platform.workDir(relative);
        const segment = await platform.readSegment(path);
        const headers = { authorization: 'Bearer ' + token, 'content-type': 'video/mp2t' };
        const reply = await platform.putBytes({ url, bytes: segment, headers });
        return { path, size: segment.byteLength, sha256: await sha256(segment), status: reply.status };
      }`,
      relative,
      `${filesUrl}/720p/seg_00002.ts`,
      token,
    );
    assert.deepEqual(seen, { path, size: SEGMENT, sha256: digest('sha256', bytes), status: 204 });
    assert.equal(digest('sha256', stored('720p/seg_00002.ts').bytes), digest('sha256', bytes));
  });

  it('JSON bodies of every size reach the host whole: write_text and read_text round trips', async () => {
    // The bridge reads a JSON body into a buffer that grows from 4 KiB; sizes around its steps.
    const sizes = [0, 1, 4095, 4096, 4097, 9000, 100_000, 3_000_000];
    const seen = await inPage(
      `async (sizes) => {
        const platform = await window.__platform;
        const results = [];
        for (const size of sizes) {
          // Two bytes a character past the ASCII range, so the byte count differs from the length.
          const text = 'ñ'.repeat(Math.floor(size / 2)) + 'x'.repeat(size % 2);
          const path = platform.workDir('cuerpos/' + size + '.txt');
          await platform.mkdir(platform.workDir('cuerpos'));
          await platform.writeText(path, text);
          const back = await platform.readText(path);
          results.push([size, back === text, new TextEncoder().encode(back).length]);
        }
        return results;
      }`,
      sizes,
    );
    assert.deepEqual(seen, sizes.map((size) => [size, true, size]));
  });

  it("run_tool delivers ffprobe's many lines whole and in order, before its reply", async () => {
    // 2000 frames: one line each, their timestamps counting up.
    const args = ['-v', 'error', '-f', 'lavfi', '-i', 'testsrc=d=20:r=100:s=32x24', '-show_entries', 'frame=pts', '-of', 'csv=p=0'];
    const { stdout } = await promisify(execFile)(join(dirname(APP), 'ffprobe'), args, { maxBuffer: 1 << 20 });
    const expected = stdout.split('\n').filter(Boolean);
    assert.equal(expected.length, 2000);
    const result = await inPage(
      `async (args) => {
        const platform = await window.__platform;
        const lines = [];
        const output = await platform.run('ffprobe', args, { onStdoutLine: (line) => lines.push(line) });
        return { output, lines, atReply: lines.length };
      }`,
      args,
    );
    assert.deepEqual(result.output, { code: 0, stdout: '', stderr: '' });
    assert.equal(result.atReply, expected.length);
    assert.deepEqual(result.lines, expected);
  });

  it("run_tool streams ffmpeg's progress lines in order while the tool runs", async () => {
    // Read at its own pace (-re), one second of video reports about ten times.
    const args = ['-hide_banner', '-nostats', '-re', '-f', 'lavfi', '-i', 'testsrc=d=1:r=25:s=64x48',
      '-f', 'null', '-', '-progress', 'pipe:1', '-stats_period', '0.1'];
    const result = await inPage(
      `async (args) => {
        const platform = await window.__platform;
        const lines = [];
        const start = performance.now();
        const output = await platform.run('ffmpeg', args, {
          onStdoutLine: (line) => lines.push([line, performance.now() - start]),
        });
        return { code: output.code, stdout: output.stdout, lines, replyAt: performance.now() - start };
      }`,
      args,
    );
    assert.equal(result.code, 0);
    assert.equal(result.stdout, '');
    const lines = result.lines.map(([line]) => line);
    assert.ok(lines.every((line) => /^[a-z0-9_]+=/.test(line)), lines.find((line) => !/^[a-z0-9_]+=/.test(line)));
    // Blocks of key=value lines, each ended by its progress line; only the last one says "end".
    const ends = lines.filter((line) => line.startsWith('progress='));
    assert.ok(ends.length >= 3, `only ${ends.length} progress reports`);
    assert.deepEqual(ends, [...Array(ends.length - 1).fill('progress=continue'), 'progress=end']);
    assert.equal(lines.at(-1), 'progress=end');
    const values = (key) => lines.filter((line) => line.startsWith(`${key}=`)).map((line) => Number(line.split('=')[1]));
    for (const key of ['frame', 'out_time_us']) {
      const series = values(key);
      assert.equal(series.length, ends.length, key);
      assert.ok(series.every((value, i) => i === 0 || value >= series[i - 1]), `${key} went back: ${series}`);
    }
    assert.equal(values('frame').at(-1), 25);
    // The first report reached the page well before the tool ended.
    const firstAt = result.lines[0][1];
    assert.ok(result.replyAt - firstAt >= 300, `first line at ${firstAt} ms, reply at ${result.replyAt} ms`);
  });
});
