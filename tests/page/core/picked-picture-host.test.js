// Pictures a person picks for a cover or a poster, on the real host: ffprobe and ffmpeg through
// the test build's command pipe on files made here, the poster sent to the double. A picture is
// read as that one file, whatever its name says to ffmpeg, and one with far more pixels than a
// cover needs is refused before it is decoded.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import { copyFileSync, readFileSync, renameSync, symlinkSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { promisify } from 'node:util';
import { crc32, deflateSync } from 'node:zlib';

import { createApi } from '../../../src/core/api.js';
import { probeFile } from '../../../src/core/convert.js';
import { createLibrary } from '../../../src/core/library.js';
import { NOT_A_FILE, NOT_PICTURE, PICTURE_TOO_BIG } from '../../../src/core/media.js';
import { newJob } from '../../../src/core/queue.js';
import { Studio } from '../../../src/core/studio.js';
import { hostPlatformSkip, hostWithFolder } from '../../support/host-platform.js';
import { PATIENCE_MS, within } from '../../support/pipeline-road.js';
import { recording } from '../../support/recorded-runs.js';

const skip = hostPlatformSkip() ?? false;
const run = promisify(execFile);
const SLUG = 'radio-sur';
let host;
let src;

before(async () => {
  if (skip) return;
  ({ host, src } = await hostWithFolder('Fotos'));
});

after(async () => {
  await host?.close();
});

const picture = (path, input) => run('ffmpeg', ['-hide_banner', '-v', 'error', '-y', '-f', 'lavfi', '-i', input, '-frames:v', '1', path]);

// A PNG of that size, black and one bit a pixel: a few hundred kB on disk however many pixels
// its header announces, as the pictures that would cost ffmpeg a gigabyte to decode.
function widePng(path, width, height) {
  const chunk = (type, data) => {
    const head = Buffer.alloc(4);
    head.writeUInt32BE(data.length);
    const body = Buffer.concat([Buffer.from(type, 'latin1'), data]);
    const sum = Buffer.alloc(4);
    sum.writeUInt32BE(crc32(body) >>> 0);
    return Buffer.concat([head, body, sum]);
  };
  const header = Buffer.alloc(13);
  header.writeUInt32BE(width, 0);
  header.writeUInt32BE(height, 4);
  header[8] = 1; // bit depth
  header[9] = 0; // greyscale
  const rows = deflateSync(Buffer.alloc((Math.ceil(width / 8) + 1) * height), { level: 9 });
  writeFileSync(path, Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    chunk('IHDR', header), chunk('IDAT', rows), chunk('IEND', Buffer.alloc(0)),
  ]));
}

// The mean colour of a JPEG, as [r, g, b].
async function colour(path) {
  const { stdout } = await run('ffmpeg', ['-v', 'error', '-i', path, '-vf', 'scale=1:1', '-f', 'rawvideo', '-pix_fmt', 'rgb24', '-'], { encoding: 'buffer' });
  return [...stdout.subarray(0, 3)];
}
const isBlue = ([r, g, b]) => b > 180 && r < 80 && g < 80;

async function size(path) {
  const { stdout } = await run('ffprobe', ['-v', 'error', '-print_format', 'json', '-show_entries', 'stream=width,height', path]);
  const [{ width, height }] = JSON.parse(stdout).streams;
  return [width, height];
}

// A draft job on a real clip, for the cover; the library on the double, for the poster; both
// on `platform` (the host's by default).
async function setup(platform = host.platform) {
  const { double } = host;
  const clip = join(src, 'clip.mp4');
  await run('ffmpeg', ['-hide_banner', '-v', 'error', '-y', '-f', 'lavfi', '-i', 'testsrc2=s=320x180:r=10:d=1', '-c:v', 'libx264', '-preset', 'ultrafast', '-pix_fmt', 'yuv420p', clip]);
  const studio = new Studio({ platform, base: platform.apiBase });
  const probe = await probeFile(platform, clip);
  const job = { ...newJob({ id: 'j1', appSlug: SLUG, path: clip, stat: { size: 1, mtimeMs: 1 }, probe }), status: 'draft' };
  studio.state.jobs.push(job);
  const [videoId] = double.seedVideos(SLUG, [{ title: 'Con portada elegida' }]);
  const token = double.issueToken();
  const library = createLibrary({ platform, api: createApi({ platform, base: platform.apiBase, getToken: async () => token }), authorized: (fn) => fn() });
  const cover = join(platform.workDir('j1-edit'), 'cover.jpg');
  const poster = join(src, 'subido.jpg');
  const posters = () => double.requestsFor('PUT /apps/:slug/videos/:id/poster').length;
  // Each picked path becomes the cover and the poster; their files are returned.
  async function pick(path) {
    await studio.setCover('j1', { type: 'image', path });
    await library.setPoster(SLUG, videoId, path);
    writeFileSync(poster, double.video(videoId).poster);
    return { cover, poster };
  }
  return { studio, library, videoId, pick, cover, posters, job };
}

test('a picked picture is that one file, whatever its name says to ffmpeg', { skip }, async (t) => {
  const red = join(src, 'roja.jpg');
  const blue = join(src, 'azul.jpg');
  await picture(red, 'color=c=red:s=64x48');
  await picture(blue, 'color=c=blue:s=64x48');
  const { pick } = await setup();
  const cases = [
    // [the blue picture picked, red pictures beside it that its name would bring in]
    ['img%03d.jpg', ['img000.jpg', 'img001.jpg']],
    ['foto*.jpg', ['foto(1).jpg']],
    ['foto?.jpg', ['foto1.jpg']],
    ['portada[1].jpg', ['portada1.jpg']],
  ];
  for (const [name, neighbours] of cases) {
    await t.test(name, async () => {
      for (const other of neighbours) copyFileSync(red, join(src, other));
      copyFileSync(blue, join(src, name));
      const { cover, poster } = await pick(join(src, name));
      for (const made of [cover, poster]) {
        const seen = await colour(made);
        assert.ok(isBlue(seen), `${name}: ${made} is ${seen}`);
      }
    });
  }
});

test('a picture past 120 megapixels is refused in Spanish before it is decoded; a 12,000 x 8,000 photo is taken', { skip }, async (t) => {
  const { studio, library, videoId, pick, cover, posters, job } = await setup();
  const small = join(src, 'pequena.jpg');
  await picture(small, 'color=c=blue:s=640x480');
  await pick(small);
  const kept = readFileSync(cover);

  for (const [width, height] of [[16000, 16000], [20000, 20000]]) {
    await t.test(`${width} x ${height}`, async () => {
      const path = join(src, `enorme-${width}.png`);
      widePng(path, width, height);
      const sent = posters();
      await assert.rejects(studio.setCover('j1', { type: 'image', path }), { message: PICTURE_TOO_BIG });
      await assert.rejects(library.setPoster(SLUG, videoId, path), { message: PICTURE_TOO_BIG });
      assert.equal(posters(), sent, 'nothing sent');
      assert.deepEqual(readFileSync(cover), kept, 'the cover chosen before stays');
      assert.deepEqual(job.cover, { type: 'image' });
    });
  }

  await t.test('a 12,000 x 8,000 camera photo', async () => {
    const photo = join(src, 'camara.jpg');
    await run('ffmpeg', ['-hide_banner', '-v', 'error', '-y', '-f', 'lavfi', '-i', 'color=c=0x2a6f97:s=12000x8000', '-frames:v', '1', '-pix_fmt', 'yuvj420p', photo]);
    const made = await pick(photo);
    assert.deepEqual(await size(made.cover), [1080, 720]);
    assert.deepEqual(await size(made.poster), [1080, 720]);
  });
});

test('a picked file that is no plain file or no picture is refused in Spanish, nothing sent, the cover kept', { skip }, async (t) => {
  const { studio, library, videoId, pick, cover, posters, job } = await setup();
  const small = join(src, 'elegida.jpg');
  await picture(small, 'color=c=blue:s=640x480');
  await pick(small);
  const kept = readFileSync(cover);

  // Opening a FIFO waits for a writer that never comes: whoever opens it hangs.
  const fifo = join(src, 'tubo.jpg');
  await run('mkfifo', [fifo]);
  symlinkSync(fifo, join(src, 'enlace-al-tubo.png'));
  const notes = join(src, 'notas.txt');
  writeFileSync(notes, 'Ideas para el próximo programa.\n');
  symlinkSync(notes, join(src, 'enlace-a-notas.jpg'));
  writeFileSync(join(src, 'notas.jpg'), 'Ideas para el próximo programa.\n');
  widePng(join(src, 'enorme.png'), 16000, 16000);

  const cases = [
    // [the picked file, the refusal]
    ['tubo.jpg', NOT_A_FILE],
    ['enlace-al-tubo.png', NOT_A_FILE],
    ['enlace-a-notas.jpg', NOT_PICTURE],
    ['notas.jpg', NOT_PICTURE],
    ['enorme.png', PICTURE_TOO_BIG],
  ];
  for (const [name, refusal] of cases) {
    await t.test(name, async () => {
      const path = join(src, name);
      const sent = posters();
      await assert.rejects(within(PATIENCE_MS, studio.setCover('j1', { type: 'image', path }), `cover ${name}`), { message: refusal });
      await assert.rejects(within(PATIENCE_MS, library.setPoster(SLUG, videoId, path), `poster ${name}`), { message: refusal });
      assert.equal(posters(), sent, 'nothing sent');
      assert.deepEqual(readFileSync(cover), kept, 'the cover chosen before stays');
      assert.deepEqual(job.cover, { type: 'image' });
    });
  }
});

test('a picture swapped for one past the pixel bound after its size was read is refused in Spanish', { skip }, async () => {
  const small = join(src, 'cambiante.png');
  const huge = join(src, 'cambiante-enorme.png');
  // ffmpeg is about to decode the picture whose size passed: the huge one takes its place.
  const { platform } = recording(host.platform, async (tool, args) => {
    if (tool === 'ffmpeg' && args.includes(small)) renameSync(huge, small);
  });
  const { studio, library, videoId, cover, posters, job } = await setup(platform);
  const first = join(src, 'primera.jpg');
  await picture(first, 'color=c=blue:s=640x480');
  await studio.setCover('j1', { type: 'image', path: first });
  const kept = readFileSync(cover);
  const sent = posters();
  for (const change of [(path) => studio.setCover('j1', { type: 'image', path }), (path) => library.setPoster(SLUG, videoId, path)]) {
    await picture(small, 'color=c=red:s=64x48');
    widePng(huge, 16000, 16000);
    await assert.rejects(within(PATIENCE_MS, change(small), small), { message: PICTURE_TOO_BIG });
  }
  assert.equal(posters(), sent, 'nothing sent');
  assert.deepEqual(readFileSync(cover), kept, 'the cover chosen before stays');
  assert.deepEqual(job.cover, { type: 'image' });
});
