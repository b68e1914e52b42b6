// Files that are not what their names say, on the real host: ffprobe and ffmpeg run through the
// test build's command pipe on files made here. A name ending in .mp4 proves nothing; what is
// read, and what it may open besides itself, is decided by the container allowlist and the
// demuxer that probed the file.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import { copyFileSync, mkdirSync, readdirSync, rmSync, statSync, truncateSync, unlinkSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { promisify } from 'node:util';

import { CONVERSION_MESSAGES, createConversion } from '../../../src/core/conversion.js';
import { NOT_A_FILE, NOT_VIDEO } from '../../../src/core/media.js';
import { Studio } from '../../../src/core/studio.js';
import { createHostPlatform, hostPlatformSkip, hostWithFolder, signedInStudio } from '../../support/host-platform.js';
import { conversionOn, recording } from '../../support/recorded-runs.js';
import { PATIENCE_MS, within } from '../../support/pipeline-road.js';

const skip = hostPlatformSkip() ?? false;
const exec = promisify(execFile);
const SLUG = 'radio-sur';

let host;
let src;
// The person's files, made with Debian's ffmpeg directly.
async function makeClip(name, { size = '64x36', seconds = 1, video = ['-c:v', 'libx264', '-preset', 'ultrafast', '-pix_fmt', 'yuv420p'], audio = ['-c:a', 'aac'], filter = [] } = {}) {
  const path = join(src, name);
  await exec('ffmpeg', [
    '-hide_banner', '-v', 'error', '-y', '-f', 'lavfi', '-i', `testsrc2=s=${size}:r=10:d=${seconds}`,
    '-f', 'lavfi', '-i', `sine=f=440:d=${seconds}`, ...filter, ...video, ...audio, '-shortest', path,
  ]);
  return path;
}

// ffmpeg itself reads the master playlist and every rendition through to the end.
async function plays(dir) {
  await exec('ffmpeg', ['-hide_banner', '-v', 'error', '-i', join(dir, 'master.m3u8'), '-map', '0', '-f', 'null', '-']);
}

before(async () => {
  if (skip) return;
  ({ host, src } = await hostWithFolder('Videos'));
});

after(async () => {
  await host?.close();
});

test('files that would make ffmpeg open other files, and files that are no video, never join the queue', { skip }, async (t) => {
  const other = await makeClip('otro.ts', { video: ['-c:v', 'libx264', '-preset', 'ultrafast', '-pix_fmt', 'yuv420p', '-f', 'mpegts'] });
  // Opening this FIFO blocks until someone writes to it, which nobody does: a reader hangs.
  const trap = join(src, 'trampa.ts');
  await exec('mkfifo', [trap]);
  const playlist = (target) => `#EXTM3U\n#EXT-X-TARGETDURATION:2\n#EXTINF:1.0,\n${target}\n#EXT-X-ENDLIST\n`;
  const png = await makeClip('foto.png', { video: ['-frames:v', '1'], audio: ['-an'] });
  const files = {
    'lista.mp4': playlist(other),
    'contrasenas.mp4': playlist('/etc/passwd'),
    'trampa.mp4': playlist(trap),
    'concat.mov': `ffconcat version 1.0\nfile '${other}'\n`,
    'notas.txt': 'Ideas para el próximo programa.\n',
  };
  for (const [name, text] of Object.entries(files)) writeFileSync(join(src, name), text);
  // An image sequence named like a video: "foto_%03d.mp4" beside foto_001.mp4 and foto_002.mp4.
  for (const name of ['foto_%03d.mp4', 'foto_001.mp4', 'foto_002.mp4']) copyFileSync(png, join(src, name));

  const studio = await signedInStudio(host, { retry: { baseMs: 50 }, offlineMs: 200 });
  const cases = [
    ['an HLS playlist naming another local video', 'lista.mp4'],
    ['an HLS playlist naming /etc/passwd', 'contrasenas.mp4'],
    ['an HLS playlist naming a FIFO, which would hang whoever opens it', 'trampa.mp4'],
    ['an ffconcat list', 'concat.mov'],
    ['an image sequence pattern', 'foto_%03d.mp4'],
    ['a picture named .mp4', 'foto_001.mp4'],
    ['a text file', 'notas.txt'],
  ];
  for (const [name, file] of cases) {
    await t.test(name, async () => {
      await assert.rejects(within(PATIENCE_MS, studio.addFile(join(src, file)), file), { message: NOT_VIDEO });
      assert.deepEqual(studio.state.jobs, []);
    });
  }
  assert.deepEqual(host.double.videos(SLUG), [], 'nothing reached the service');
});

test('a FIFO or a folder under a video name is refused at once, and the queue goes on', { skip }, async () => {
  const fifo = join(src, 'en-vivo.mp4');
  await exec('mkfifo', [fifo]);
  mkdirSync(join(src, 'carpeta.mov'));
  const studio = await signedInStudio(host, { retry: { baseMs: 50 }, offlineMs: 200 });
  for (const path of [fifo, join(src, 'carpeta.mov'), '/dev/zero']) {
    await assert.rejects(within(PATIENCE_MS, studio.addFile(path), path), { message: NOT_A_FILE });
  }
  const clip = await makeClip('despues.mp4');
  const job = await within(PATIENCE_MS, studio.addFile(clip), 'a real clip after them');
  assert.equal(job.probe.container, 'mov');
  assert.equal(studio.state.jobs.length, 1);
});

test('each container cameras and editors write joins the queue and converts with its own demuxer named', { skip }, async (t) => {
  const x264 = ['-c:v', 'libx264', '-preset', 'ultrafast', '-pix_fmt', 'yuv420p'];
  const cases = [
    // file, demuxer, encoding
    ['telefono.mp4', 'mov', { video: x264 }],
    ['camara.mov', 'mov', { video: x264 }],
    ['edicion.mkv', 'matroska', { video: x264 }],
    ['web.webm', 'matroska', { video: ['-c:v', 'libvpx', '-deadline', 'realtime', '-b:v', '200k'], audio: ['-c:a', 'libopus'] }],
    ['antiguo.avi', 'avi', { video: ['-c:v', 'mpeg4'], audio: ['-c:a', 'mp3'] }],
    ['transmision.ts', 'mpegts', { video: x264 }],
    // A bare MPEG-2 video stream, as old capture tools write: no container, no length kept.
    ['captura.mpg', 'mpegvideo', { filter: ['-r', '25'], video: ['-c:v', 'mpeg2video', '-f', 'mpeg2video'], audio: ['-an'] }],
  ];
  const studio = await signedInStudio(host, { retry: { baseMs: 50 }, offlineMs: 200 });
  for (const [file, demuxer, encoding] of cases) {
    await t.test(file, async () => {
      const path = await makeClip(file, encoding);
      const job = await studio.addFile(path);
      assert.equal(job.probe.container, demuxer);
      assert.ok(Math.abs(job.probe.durationSec - 1) < 0.15, `${file}: ${job.probe.durationSec} s`);
      const { runs, platform } = recording(host.platform);
      const outDir = platform.workDir(job.id);
      await conversionOn(platform).ensureConverted(job, outDir, new AbortController().signal);
      const reading = runs.filter(({ args }) => args.includes(path));
      assert.ok(reading.length >= 3, 'rendition, poster and sprite');
      for (const { args } of reading) {
        assert.deepEqual(args.slice(args.indexOf(path) - 3, args.indexOf(path) + 1), ['-f', demuxer, '-i', path]);
      }
      await plays(join(host.workDir, job.id));
    });
  }
});

test('a source swapped under the same size and time is read only as the container it was probed as', { skip }, async (t) => {
  const other = await makeClip('intruso.ts', { video: ['-c:v', 'libx264', '-preset', 'ultrafast', '-pix_fmt', 'yuv420p', '-f', 'mpegts'] });
  const studio = await signedInStudio(host, { retry: { baseMs: 50 }, offlineMs: 200 });
  const cases = [
    ['an HLS playlist naming another video', (size) => `#EXTM3U\n#EXT-X-TARGETDURATION:2\n#EXTINF:1.0,\n${other}\n#EXT-X-ENDLIST\n#`.padEnd(size, ' ')],
    // Another allowed container: only the demuxer the file was probed with keeps it out.
    ['an MPEG-TS video', () => other],
  ];
  for (const [name, swapped] of cases) {
    await t.test(name, async () => {
      const clip = await makeClip(`original-${studio.state.jobs.length}.mp4`);
      // The original padded to the size of what replaces it; the mp4 reader ignores the tail.
      const size = Math.max(statSync(clip).size, statSync(other).size);
      truncateSync(clip, size);
      const job = await studio.addFile(clip);
      await studio.edit(job.id, { title: name });
      // Its modification time kept to the nanosecond, as a copy that keeps times would.
      const stamp = `${clip}.hora`;
      await exec('touch', ['-r', clip, stamp]);
      const content = swapped(size);
      if (content === other) {
        copyFileSync(other, clip);
        truncateSync(clip, size);
      } else {
        writeFileSync(clip, content);
      }
      await exec('touch', ['-r', stamp, clip]);
      assert.equal(statSync(clip).size, job.sourceBytes);

      await studio.start(job.id);
      await within(PATIENCE_MS, studio.idle(), 'the job');
      assert.equal(studio.job(job.id).status, 'error');
      assert.match(studio.job(job.id).error, /^ffmpeg falló/);
      assert.deepEqual(host.double.videos(SLUG), [], 'nothing reached the service');
    });
  }
});

test('tiny and odd picture sizes become videos', { skip }, async (t) => {
  const cases = [
    // source, rendition sizes
    ['1x1', [[2, 2]]],
    ['1x64', [[2, 64]]],
    ['64x1', [[64, 2]]],
    ['3x2', [[2, 2]]],
  ];
  const studio = await signedInStudio(host, { retry: { baseMs: 50 }, offlineMs: 200 });
  for (const [size, renditions] of cases) {
    await t.test(size, async () => {
      // A 64 x 64 picture squeezed, with square pixels: odd sides need 4:4:4.
      const path = await makeClip(`diminuto-${size}.mp4`, {
        filter: ['-vf', `scale=${size.replace('x', ':')},setsar=1`],
        video: ['-c:v', 'libx264', '-preset', 'ultrafast', '-pix_fmt', 'yuv444p'],
      });
      const job = await studio.addFile(path);
      assert.deepEqual([job.probe.width, job.probe.height], size.split('x').map(Number));
      const outDir = host.platform.workDir(job.id);
      await conversionOn(host.platform).ensureConverted(job, outDir, new AbortController().signal);
      assert.deepEqual(job.conversion.renditions.map((r) => [r.width, r.height]), renditions);
      await plays(join(host.workDir, job.id));
      const { stdout } = await exec('ffprobe', ['-v', 'error', '-show_entries', 'stream=width,height', '-of', 'csv=p=0', join(host.workDir, job.id, 'poster.jpg')]);
      const [w, h] = stdout.trim().split(',').map(Number);
      assert.ok(w >= 2 && h >= 2, `poster ${w}x${h}`);
    });
  }
});

test('a video of one picture converts, its poster and sprite made from that picture', { skip }, async (t) => {
  const cases = [
    // file, demuxer, encoding of its one picture
    ['una-imagen.mp4', 'mov', ['-c:v', 'libx264', '-preset', 'ultrafast', '-pix_fmt', 'yuv420p']],
    // A bare MPEG-2 stream: its length is its one picture counted.
    ['una-imagen.mpg', 'mpegvideo', ['-c:v', 'mpeg2video', '-f', 'mpeg2video']],
  ];
  const studio = await signedInStudio(host, { retry: { baseMs: 50 }, offlineMs: 200 });
  for (const [file, demuxer, encoding] of cases) {
    await t.test(file, async () => {
      const path = join(src, file);
      await exec('ffmpeg', ['-hide_banner', '-v', 'error', '-y', '-f', 'lavfi', '-i', 'testsrc2=s=64x36:r=25', '-frames:v', '1', ...encoding, path]);
      const job = await within(PATIENCE_MS, studio.addFile(path), file);
      assert.equal(job.probe.container, demuxer);
      assert.ok(job.probe.durationSec > 0 && job.probe.durationSec < 0.1, `${file}: ${job.probe.durationSec} s`);
      const outDir = host.platform.workDir(job.id);
      await within(PATIENCE_MS, conversionOn(host.platform).ensureConverted(job, outDir, new AbortController().signal), file);
      assert.deepEqual(job.conversion.renditions.map((r) => [r.width, r.height]), [[64, 36]]);
      await plays(join(host.workDir, job.id));
      for (const [picture, size] of [['poster.jpg', '64,36'], ['thumbs.jpg', '160,90']]) {
        const { stdout } = await exec('ffprobe', ['-v', 'error', '-show_entries', 'stream=width,height', '-of', 'csv=p=0', join(host.workDir, job.id, picture)]);
        assert.equal(stdout.trim(), size, picture);
      }
    });
  }
});

test('a source cut short or deleted while it converts is named as the cause', { skip }, async (t) => {
  const studio = await signedInStudio(host, { retry: { baseMs: 50 }, offlineMs: 200 });
  const cases = [
    ['cut short', (path) => truncateSync(path, 1000)],
    ['deleted', (path) => unlinkSync(path)],
  ];
  for (const [name, change] of cases) {
    await t.test(name, async () => {
      const path = await makeClip(`cambia-${name.replace(' ', '-')}.mp4`, { seconds: 2 });
      const job = await studio.addFile(path);
      // The renditions are made from the whole file; it changes before the poster is taken.
      const { platform } = recording(host.platform, async (tool, args) => {
        if (tool === 'ffmpeg' && args.at(-1).endsWith('/poster.jpg')) change(path);
      });
      await assert.rejects(
        conversionOn(platform).ensureConverted(job, platform.workDir(job.id), new AbortController().signal),
        { message: CONVERSION_MESSAGES.sourceChanged },
      );
    });
  }
});

// A small disk of its own for the host's data folder, so that it fills while ffmpeg writes.
const mountSkip = skip || (process.getuid?.() !== 0 ? 'montar un disco de prueba pide root' : false);

test('a disk that fills up while the renditions are written says so, and keeps no half rendition', { skip: mountSkip }, async () => {
  const disk = join(host.home, 'disco');
  mkdirSync(disk);
  await exec('mount', ['-t', 'tmpfs', '-o', 'size=24m', 'tmpfs', disk]);
  let small;
  try {
    small = await createHostPlatform({ env: { XDG_DATA_HOME: disk } });
    // Noise keeps the encoder at its full rate: about 1.3 MB for the 720p rendition.
    const clip = await makeClip('ruidoso.mp4', { size: '1280x720', seconds: 4, filter: ['-vf', 'noise=alls=60:allf=t'] });
    const filler = join(disk, 'relleno');
    const { platform } = recording(small.platform, async (tool, args) => {
      // The room runs out once the conversion checked it: 300 kB are left.
      if (tool === 'ffmpeg' && args.includes('-hls_time')) {
        const free = await small.platform.freeBytes();
        writeFileSync(filler, Buffer.alloc(Math.max(0, free - 300 * 1024)));
      }
    });
    const studio = new Studio({ platform, base: platform.apiBase, previewMs: 600000 });
    const job = await studio.addFile(clip, { appSlug: SLUG });
    const outDir = platform.workDir(job.id);
    await assert.rejects(createConversion(studio, {
      save: async () => {}, changed: () => {}, report: () => {}, abandonRemote: async () => {}, coverArgs: () => null,
    }).ensureConverted(job, outDir, new AbortController().signal), {
      message: /^Falta espacio en disco: se necesitan cerca de \d+ MB$/,
    });
    const left = readdirSync(join(small.workDir, job.id));
    assert.ok(!left.includes('720p'), `no half rendition: ${left}`);
    rmSync(filler);
  } finally {
    await small?.close();
    await exec('umount', [disk]);
  }
});
