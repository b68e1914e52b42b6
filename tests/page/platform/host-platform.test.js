// The page's platform object on the real host (the test build's command pipe): the same
// native adapter as in the window, real commands, real ffprobe and ffmpeg, real HTTPS to the
// service double over loopback.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { createHash, randomBytes } from 'node:crypto';
import { existsSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { createHostPlatform, hostPlatformSkip } from '../../support/host-platform.js';

const digest = (algorithm, bytes) => createHash(algorithm).update(bytes).digest('hex');
const VERSION = JSON.parse(readFileSync(new URL('../../../package.json', import.meta.url), 'utf8')).version;

// A lavfi clip of `frames` frames at 10 fps, never written to disk.
const clip = (frames) => ['-f', 'lavfi', '-i', `testsrc=size=64x48:rate=10:duration=${frames / 10}`];
// Each frame's number on a line of its own.
const frameLines = (frames) => ['-v', 'error', ...clip(frames), '-show_entries', 'frame=pts', '-of', 'csv=p=0'];
// An ffmpeg run that goes on for `seconds` at the clip's own pace, reporting its progress.
const paced = (seconds) => ['-v', 'error', '-re', ...clip(seconds * 10), '-progress', 'pipe:1', '-f', 'null', '-'];

const childrenOf = (pid) => {
  try {
    return execFileSync('ps', ['-o', 'comm=', '--ppid', String(pid)], { encoding: 'utf8' }).split('\n').filter(Boolean);
  } catch {
    return [];
  }
};

// Gone, or a zombie waiting for a parent that does not reap.
const gone = (pid) => {
  try {
    return readFileSync(`/proc/${pid}/stat`, 'utf8').split(') ')[1].startsWith('Z');
  } catch {
    return true;
  }
};

async function eventually(check, timeout = 120_000) {
  const end = Date.now() + timeout;
  while (!check()) {
    if (Date.now() > end) return false;
    await new Promise((resolve) => setTimeout(resolve, 20));
  }
  return true;
}

const skip = hostPlatformSkip();

describe('the platform on the real host', { skip: skip ?? false }, () => {
  let host;
  let platform;
  let token;

  before(async () => {
    host = await createHostPlatform();
    platform = host.platform;
    token = host.double.issueToken();
  });
  after(() => host?.close());

  it('answers the host facts of this build', () => {
    assert.equal(platform.os, 'linux');
    assert.equal(platform.version, VERSION);
    assert.equal(platform.apiBase, host.server.apiBase);
    assert.equal(platform.workDir('job-1/a.ts'), join(host.workDir, 'job-1/a.ts'));
  });

  it('writes, reads, lists, stats and removes files in the work folder', async () => {
    const dir = platform.workDir('ida-y-vuelta');
    const text = 'Culto de domingo — señal ✓\nsegunda línea\n';
    await platform.mkdir(`${dir}/720p`);
    await platform.writeText(`${dir}/720p/index.m3u8`, text);
    assert.equal(readFileSync(join(host.workDir, 'ida-y-vuelta/720p/index.m3u8'), 'utf8'), text);
    assert.equal(await platform.readText(`${dir}/720p/index.m3u8`), text);
    assert.deepEqual(await platform.list(`${dir}/720p`), [{ name: 'index.m3u8', size: Buffer.byteLength(text) }]);
    const stat = await platform.stat(`${dir}/720p/index.m3u8`);
    assert.equal(stat.size, Buffer.byteLength(text));
    await platform.remove(dir);
    assert.equal(await platform.stat(`${dir}/720p/index.m3u8`), null);
    await assert.rejects(platform.readText(`${dir}/720p/index.m3u8`), (error) => error instanceof Error && error.message !== '');
  });

  it('runs the real ffprobe: streamed lines arrive in order before the reply, plain output in it', async () => {
    const lines = [];
    const streamed = await platform.run('ffprobe', frameLines(12), { onStdoutLine: (line) => lines.push(line) });
    assert.deepEqual(lines, Array.from({ length: 12 }, (_, n) => String(n)));
    assert.equal(streamed.code, 0);
    assert.equal(streamed.stdout, '');

    const plain = await platform.run('ffprobe', ['-v', 'error', ...clip(5), '-show_streams', '-of', 'json']);
    assert.equal(plain.code, 0, plain.stderr);
    const [stream] = JSON.parse(plain.stdout).streams;
    assert.deepEqual([stream.width, stream.height, stream.r_frame_rate], [64, 48, '10/1']);

    const failed = await platform.run('ffprobe', ['-v', 'error', join(host.workDir, 'no-existe.mp4')]);
    assert.notEqual(failed.code, 0);
    assert.match(failed.stderr, /No such file/);
  });

  it('cancels a running ffmpeg through its AbortSignal and leaves no program behind', async () => {
    const controller = new AbortController();
    let started;
    const seen = new Promise((resolve) => {
      started = resolve;
    });
    // Ten minutes of input at its own pace: an end within two is the cancel's.
    const running = platform.run('ffmpeg', paced(600), { onStdoutLine: started, signal: controller.signal });
    await seen;
    assert.deepEqual(childrenOf(host.pid), ['ffmpeg']);
    const begun = Date.now();
    controller.abort();
    await assert.rejects(running, (error) => error.name === 'AbortError' && error.message === 'Cancelado');
    assert.ok(Date.now() - begun < 120_000, 'the cancel was not seen');
    assert.deepEqual(childrenOf(host.pid), []);

    const aborted = AbortSignal.abort();
    await assert.rejects(platform.run('ffprobe', frameLines(1), { signal: aborted }), { name: 'AbortError' });
  });

  it('talks HTTPS to the service double with its CA and its name', async () => {
    const reply = await platform.http({
      method: 'GET',
      url: `${host.server.apiBase}/apps`,
      headers: { authorization: `Bearer ${token}` },
    });
    assert.equal(reply.status, 200, reply.body);
    assert.deepEqual(JSON.parse(reply.body).apps.map((app) => app.slug), ['radio-sur']);
    const refused = await platform.http({ method: 'GET', url: `${host.server.apiBase}/apps`, headers: {} });
    assert.equal(refused.status, 401);
  });

  it('sends raw bytes with put_bytes and brings a segment back as raw bytes', async () => {
    const created = await host.double.handle({
      method: 'POST',
      url: '/api/studio/v1/apps/radio-sur/videos',
      headers: { authorization: `Bearer ${token}`, 'content-type': 'application/json' },
      body: JSON.stringify({
        title: 'Prueba de bytes',
        durationSec: 4,
        width: 1280,
        height: 720,
        sourceBytes: 1 << 20,
        renditions: [{ name: '720p', width: 1280, height: 720, bandwidth: 2_000_000, codecs: 'avc1.64001f', segments: 1 }],
      }),
    });
    assert.equal(created.status, 201, created.body);
    const videoId = JSON.parse(created.body).id;

    // Every byte value, then noise: nothing may be taken for text on the way.
    const bytes = Buffer.concat([Buffer.from(Array.from({ length: 256 }, (_, n) => n)), randomBytes(3 * 1024 * 1024 + 1)]);
    const path = join(host.workDir, 'job-bytes/720p/seg_00001.ts');
    mkdirSync(join(host.workDir, 'job-bytes/720p'), { recursive: true });
    writeFileSync(path, bytes);
    const segment = await platform.readSegment(platform.workDir('job-bytes/720p/seg_00001.ts'));
    assert.ok(segment instanceof Uint8Array);
    assert.equal(digest('sha256', segment), digest('sha256', bytes));

    const url = `${host.server.apiBase}/apps/radio-sur/videos/${videoId}/files/720p/seg_00001.ts`;
    const reply = await platform.putBytes({ url, bytes: segment, headers: { authorization: `Bearer ${token}`, 'content-type': 'video/mp2t' } });
    const file = host.double.video(videoId).files.get('720p/seg_00001.ts');
    assert.ok(file, 'the double stored nothing');
    assert.equal(digest('sha256', file.bytes), digest('sha256', bytes));
    assert.equal(file.contentType, 'video/mp2t');
    assert.deepEqual(reply, { status: 204, body: '', etag: `"${digest('md5', bytes)}"` });

    await assert.rejects(platform.putBytes({ url, bytes: new Uint8Array(8) }), (error) => error instanceof Error && error.message !== '');
  });

  it('runs tasks side by side: calls answer while a tool runs, and each channel keeps its own lines', async () => {
    const controller = new AbortController();
    let reported;
    const progress = new Promise((resolve) => {
      reported = resolve;
    });
    let slowAnswered = false;
    const slow = platform
      .run('ffmpeg', paced(60), { onStdoutLine: reported, signal: controller.signal })
      .then(
        () => 'answered',
        (error) => error.name,
      )
      .finally(() => {
        slowAnswered = true;
      });
    const quick = await Promise.all([
      platform.stat(host.workDir),
      platform.http({ method: 'GET', url: `${host.server.apiBase}/apps`, headers: { authorization: `Bearer ${token}` } }),
      ...Array.from({ length: 2 }, () => platform.run('ffprobe', frameLines(30))),
    ]);
    assert.equal(slowAnswered, false, 'the quick calls waited for the slow one');
    assert.equal(quick[1].status, 200);
    assert.deepEqual(quick.slice(2).map((run) => run.stdout.split('\n').length), [31, 31]);

    const runs = await Promise.all(
      [7, 19, 3].map(async (frames) => {
        const lines = [];
        await platform.run('ffprobe', frameLines(frames), { onStdoutLine: (line) => lines.push(line) });
        return lines;
      }),
    );
    assert.deepEqual(runs, [7, 19, 3].map((frames) => Array.from({ length: frames }, (_, n) => String(n))));

    assert.equal(slowAnswered, false);
    await progress;
    controller.abort();
    assert.equal(await slow, 'AbortError');
    await new Promise((resolve) => setTimeout(resolve, 10));
    assert.equal(host.shell.channelCount(), 0, 'channels of answered calls stay registered');
  });

  it('answers an unknown command, and a picker without a window as cancelled', async () => {
    await assert.rejects(host.shell.invoke('no_existe', {}), (text) => text === 'Command no_existe not found');
    assert.deepEqual(await platform.pickVideos(), []);
  });
});

describe('closing the real host', { skip: skip ?? false }, () => {
  it('stops the programs still running, ends the pipe and removes its data folder', async () => {
    const host = await createHostPlatform();
    let started;
    const seen = new Promise((resolve) => {
      started = resolve;
    });
    // Ten minutes of input at its own pace: an end within two is the pipe's doing.
    const running = host.platform.run('ffmpeg', paced(600), { onStdoutLine: started });
    const outcome = running.then(() => 'answered', (error) => error.message);
    await seen;
    const [ffmpeg] = execFileSync('ps', ['-o', 'pid=', '--ppid', String(host.pid)], { encoding: 'utf8' }).split('\n').map(Number);
    assert.ok(ffmpeg > 0);
    await host.close();
    assert.match(await outcome, /the command pipe ended/);
    assert.ok(await eventually(() => gone(ffmpeg)), 'ffmpeg outlived the pipe');
    assert.equal(existsSync(host.home), false);
  });
});
