// Frames and covers on the real host: ffmpeg through run_tool of the test build's command pipe,
// on a clip and pictures made here with lavfi.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import { existsSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { promisify } from 'node:util';

import { probeFile } from '../../../src/core/convert.js';
import { NOT_PICTURE } from '../../../src/core/media.js';
import { newJob } from '../../../src/core/queue.js';
import { Studio } from '../../../src/core/studio.js';
import { createHostPlatform, hostPlatformSkip } from '../../support/host-platform.js';

const skip = hostPlatformSkip() ?? false;
const run = promisify(execFile);
let host;
let src;

async function size(path) {
  const { stdout } = await run('ffprobe', ['-v', 'error', '-print_format', 'json', '-show_entries', 'stream=codec_name,width,height', path]);
  const [stream] = JSON.parse(stdout).streams;
  return stream;
}

before(async () => {
  if (skip) return;
  host = await createHostPlatform();
  src = join(host.workDir, '..', 'src');
  mkdirSync(src, { recursive: true });
});

after(async () => {
  await host?.close();
});

test('frame and setCover with real ffmpeg', { skip }, async () => {
  const clip = join(src, 'clip.mp4');
  await run('ffmpeg', ['-hide_banner', '-v', 'error', '-y', '-f', 'lavfi', '-i', 'testsrc2=s=1280x720:r=25:d=3', '-c:v', 'libx264', '-preset', 'ultrafast', '-pix_fmt', 'yuv420p', clip]);
  const photo = join(src, 'foto.png');
  await run('ffmpeg', ['-hide_banner', '-v', 'error', '-y', '-f', 'lavfi', '-i', 'color=c=red:s=1600x1200', '-frames:v', '1', photo]);
  const broken = join(src, 'rota.png');
  writeFileSync(broken, Buffer.from('esto no es una imagen'));

  const { platform } = host;
  // No load: the keychain has nothing to do with frames and covers.
  const studio = new Studio({ platform, base: platform.apiBase });
  const probe = await probeFile(platform, clip);
  const job = { ...newJob({ id: 'j1', appSlug: 'radio-sur', path: clip, stat: { size: 1, mtimeMs: 1 }, probe }), status: 'draft' };
  studio.state.jobs.push(job);
  const edit = platform.workDir('j1-edit');

  // A frame of the editor: 480 wide; one asked past the end is taken just before it.
  for (const [at, name] of [[1.5, 'cut'], [99, 'frame']]) {
    const bytes = await studio.frame('j1', at, name);
    assert.deepEqual([...bytes.slice(0, 2)], [0xff, 0xd8], name);
    assert.deepEqual(await size(`${edit}/${name}.jpg`), { codec_name: 'mjpeg', width: 480, height: 270 }, name);
  }
  const gone = platform.workDir('gone-edit');
  await assert.rejects(studio.frame('gone', 1), { message: 'Video no encontrado en la cola' });
  assert.equal(existsSync(gone), false);

  // A frame cover and an image cover, each at most 1280 x 720, kept in cover.jpg.
  await studio.setCover('j1', { type: 'frame', atSec: 2 });
  assert.deepEqual(job.cover, { type: 'frame', atSec: 2 });
  assert.deepEqual(await size(`${edit}/cover.jpg`), { codec_name: 'mjpeg', width: 1280, height: 720 });
  assert.deepEqual(Buffer.from(studio.images.get('j1').cover), readFileSync(`${edit}/cover.jpg`));

  await studio.setCover('j1', { type: 'image', path: photo });
  assert.deepEqual(job.cover, { type: 'image' });
  assert.deepEqual(await size(`${edit}/cover.jpg`), { codec_name: 'mjpeg', width: 960, height: 720 });
  const kept = readFileSync(`${edit}/cover.jpg`);

  // A file that is no picture: the job, its picture and cover.jpg stay as they were.
  await assert.rejects(studio.setCover('j1', { type: 'image', path: broken }), { message: NOT_PICTURE });
  assert.deepEqual(job.cover, { type: 'image' });
  assert.deepEqual(readFileSync(`${edit}/cover.jpg`), kept);
  assert.deepEqual(Buffer.from(studio.images.get('j1').cover), kept);
  assert.deepEqual(JSON.parse(await platform.loadState().then(JSON.stringify)).jobs[0].cover, { type: 'image' });
});
