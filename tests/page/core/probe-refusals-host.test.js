// Refusals of the probe and of the conversion's first look at the source, on the real host:
// ffprobe and ffmpeg run through the test build's command pipe on files made here. Each guard
// stands on its own: a file that passes one check is still caught by the next.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import { mkdirSync, readFileSync, unlinkSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { promisify } from 'node:util';

import { NOT_A_FILE, NOT_VIDEO } from '../../../src/core/media.js';
import { hostPlatformSkip, hostWithFolder, signedInStudio } from '../../support/host-platform.js';
import { conversionOn, recording } from '../../support/recorded-runs.js';
import { PATIENCE_MS, within } from '../../support/pipeline-road.js';

const skip = hostPlatformSkip() ?? false;
const exec = promisify(execFile);

let host;
let src;
// A one-second clip made with Debian's ffmpeg directly; `format` names a muxer.
async function makeClip(name, format = []) {
  const path = join(src, name);
  await exec('ffmpeg', [
    '-hide_banner', '-v', 'error', '-y', '-f', 'lavfi', '-i', 'testsrc2=s=64x36:r=10:d=1', '-f', 'lavfi', '-i', 'sine=f=440:d=1',
    '-c:v', 'libx264', '-preset', 'ultrafast', '-pix_fmt', 'yuv420p', '-c:a', 'aac', '-shortest', ...format, path,
  ]);
  return path;
}

// A copy of a mov whose tracks keep their samples' table but point at their data in another
// file, as an editor's reference movie does: each track's data reference becomes an alias to an
// absolute path elsewhere. ffmpeg never opens it, so the tracks have no packet to read.
function referenceMovie(movPath, target) {
  const name = Buffer.from(target);
  const record = Buffer.concat([
    Buffer.alloc(150), Buffer.from([0, 2, 0, name.length]), name, Buffer.alloc(name.length % 2), Buffer.from([0xff, 0xff, 0, 0]),
  ]);
  const alias = Buffer.alloc(12);
  alias.writeUInt32BE(12 + record.length, 0);
  alias.write('alis', 4, 'latin1');
  const parents = new Set(['moov', 'trak', 'mdia', 'minf', 'dinf']);
  // The moov comes after the media data, so growing it moves no sample.
  const rewrite = (data) => {
    const boxes = [];
    for (let at = 0; at + 8 <= data.length;) {
      const size = data.readUInt32BE(at);
      const type = data.toString('latin1', at + 4, at + 8);
      let body = data.subarray(at + 8, at + size);
      if (parents.has(type)) body = rewrite(body);
      else if (type === 'dref') body = Buffer.concat([Buffer.from([0, 0, 0, 0, 0, 0, 0, 1]), alias, record]);
      const head = Buffer.alloc(8);
      head.writeUInt32BE(8 + body.length, 0);
      head.write(type, 4, 'latin1');
      boxes.push(head, body);
      at += size;
    }
    return Buffer.concat(boxes);
  };
  return rewrite(readFileSync(movPath));
}

before(async () => {
  if (skip) return;
  ({ host, src } = await hostWithFolder('Videos'));
});

after(async () => {
  await host?.close();
});

test('a mov whose tracks only point at data in another file is not a video at add', { skip }, async () => {
  const whole = await makeClip('completo.mov');
  const path = join(src, 'referencias.mov');
  writeFileSync(path, referenceMovie(whole, '/Volumes/Archivo/camara/completo.mov'));
  const studio = await signedInStudio(host);
  await assert.rejects(within(PATIENCE_MS, studio.addFile(path), path), { message: NOT_VIDEO });
  assert.deepEqual(studio.state.jobs, []);
  // The same movie with its own data joins the queue.
  assert.equal((await studio.addFile(whole)).probe.container, 'mov');
});

test('a video that became a FIFO or a folder after it was added is refused when its conversion starts', { skip }, async (t) => {
  const studio = await signedInStudio(host);
  const cases = [
    // Opening the FIFO would block whoever reads it: no program may be started on it.
    ['a FIFO', (path) => exec('mkfifo', [path])],
    ['a folder', (path) => mkdirSync(path)],
  ];
  for (const [name, replace] of cases) {
    await t.test(name, async () => {
      const path = await makeClip(`reemplazado-${studio.state.jobs.length}.mp4`);
      const job = await studio.addFile(path);
      unlinkSync(path);
      await replace(path);
      const { runs, platform } = recording(host.platform);
      await assert.rejects(
        within(PATIENCE_MS, conversionOn(platform).ensureConverted(job, platform.workDir(job.id), new AbortController().signal), name),
        { message: NOT_A_FILE },
      );
      assert.deepEqual(runs, [], 'neither ffprobe nor ffmpeg was started on it');
    });
  }
});

test('the probe refuses a container outside the list even when ffprobe read it', { skip }, async () => {
  // An ffprobe that took no allowlist (as a build without the option would) reads a playlist
  // as HLS: the probe's own check of the container is what keeps it out of the queue.
  const other = await makeClip('lejano.ts', ['-f', 'mpegts']);
  const list = join(src, 'lista-sin-filtro.mp4');
  writeFileSync(list, `#EXTM3U\n#EXT-X-TARGETDURATION:2\n#EXTINF:1.0,\n${other}\n#EXT-X-ENDLIST\n`);
  const studio = await signedInStudio(host);
  const unfiltered = (args) => args.filter((arg, i) => arg !== '-format_whitelist' && args[i - 1] !== '-format_whitelist');
  const seen = [];
  studio.platform = {
    ...studio.platform,
    async run(tool, args, options) {
      if (tool !== 'ffprobe') return host.platform.run(tool, args, options);
      const reply = await host.platform.run(tool, unfiltered(args), options);
      seen.push(reply.code === 0 ? JSON.parse(reply.stdout).format?.format_name : reply.stderr);
      return reply;
    },
  };
  await assert.rejects(within(PATIENCE_MS, studio.addFile(list), list), { message: NOT_VIDEO });
  assert.deepEqual(seen, ['hls'], 'ffprobe itself read it');
  assert.deepEqual(studio.state.jobs, []);
});
