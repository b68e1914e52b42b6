// The hub's trim and cover section with the fake platform. The work folder is a real temporary
// folder, so runImage, readBytes and the poster upload read what the stand-in ffmpeg wrote.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, statSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

import { createServiceDouble } from '../../double/index.js';
import { NOT_PICTURE } from '../../../src/core/media.js';
import { newJob } from '../../../src/core/queue.js';
import { Studio } from '../../../src/core/studio.js';
import { createTrimCover } from '../../../src/core/trim-cover.js';
import { sessionAccount } from '../../../src/core/vault.js';
import { createFakePlatform } from '../../support/fake-platform.js';

const SEED = 'ana@mirelo.test';
const SLUG = 'radio-sur';
const PROBE = { durationSec: 60, width: 1920, height: 1080, fps: 30, hasAudio: true, videoCodec: 'h264', container: 'mov' };

// A JPEG-looking file whose bytes name what ffmpeg was asked for.
const jpeg = (text) => Buffer.concat([Buffer.from([0xff, 0xd8]), Buffer.from(text)]);

// The stand-in ffmpeg: a picture run writes its output naming the seek or the input; a stream
// copy copies; ffprobe gives a picture's size. `fail` makes runs whose arguments match it fail as ffmpeg does.
async function setup(t, { status = 'draft', fields = {}, signedIn = false } = {}) {
  const dataDir = mkdtempSync(join(tmpdir(), 'mirelo-trim-'));
  t.after(() => rmSync(dataDir, { recursive: true, force: true }));
  const double = createServiceDouble();
  const tool = { runs: [], mkdirs: [], fail: null };
  // Each write gets a new modification time, as ffmpeg's rewrite of a file does.
  const written = new Map();
  const write = (path, data) => {
    writeFileSync(path, data);
    written.set(path, (written.get(path) ?? 0) + 1);
  };
  const keychain = signedIn ? { [sessionAccount('https://mirelo.test/api/studio/v1')]: JSON.stringify({ token: double.issueToken() }) } : {};
  const { platform, host } = createFakePlatform({
    double,
    dataDir,
    keychain,
    stateText: JSON.stringify({ version: 1, user: signedIn ? { email: SEED } : null, appSlug: SLUG, jobs: [] }),
    overrides: {
      mkdir: async (path) => {
        tool.mkdirs.push(path);
        mkdirSync(path, { recursive: true });
        return null;
      },
      writeText: async (path, text) => {
        write(path, text);
        return null;
      },
      // The person's pictures are plain files that only the stand-in ffmpeg reads.
      stat: async (path) => {
        if (path.startsWith('/fotos/')) return { size: 1, mtimeMs: 1, regular: true };
        return existsSync(path) ? { size: statSync(path).size, mtimeMs: written.get(path) ?? 0 } : null;
      },
      readBytes: async (path) => new Uint8Array(readFileSync(path)),
      run: async (name, args) => {
        tool.runs.push({ tool: name, args });
        if (tool.fail?.(args)) return { code: 1, stdout: '', stderr: 'Conversion failed!' };
        // The size of a picked picture, read before ffmpeg decodes it.
        if (name === 'ffprobe') return { code: 0, stdout: JSON.stringify({ streams: [{ codec_name: 'png', width: 800, height: 600 }] }), stderr: '' };
        const input = args[args.indexOf('-i') + 1];
        const output = args.at(-1);
        if (args.includes('copy')) write(output, readFileSync(input));
        else if (args.includes('-ss')) write(output, jpeg(`at ${args[args.indexOf('-ss') + 1]}`));
        else write(output, jpeg(`image ${input}`));
        return { code: 0, stdout: '', stderr: '' };
      },
    },
  });
  const events = [];
  const studio = new Studio({ platform, base: platform.apiBase, onChange: (e) => events.push(e) });
  await studio.load();
  const job = { ...newJob({ id: 'j1', appSlug: SLUG, path: '/videos/clip.mp4', stat: { size: 1, mtimeMs: 1 }, probe: PROBE }), status, ...fields };
  studio.state.jobs.push(job);
  const edit = `${dataDir}/work/j1-edit`;
  const text = (path) => readFileSync(path).subarray(2).toString();
  return { studio, platform, host, double, tool, events, edit, text, dataDir };
}

const saved = (host) => JSON.parse(host.stateText).jobs[0];
const decode = (bytes) => Buffer.from(bytes).subarray(2).toString();

test('setTrim: normalised, stored, and a frame cover moved into the clip', async (t) => {
  const cases = [
    { name: 'a cover before the clip', cover: 5, trim: { startSec: 10, endSec: 20 }, stored: { startSec: 10, endSec: 20 }, at: 10 },
    { name: 'a cover near the end', cover: 19.8, trim: { startSec: 10, endSec: 20 }, stored: { startSec: 10, endSec: 20 }, at: 19.5 },
    { name: 'removing the trim leaves the cover', cover: 19.8, trim: null, stored: null, at: 19.8 },
    { name: 'a clip past the end', cover: 30, trim: { startSec: 59.5, endSec: 59.7 }, stored: { startSec: 59, endSec: 60 }, at: 59 },
    { name: 'one decimal', cover: null, trim: { startSec: 12.34, endSec: 47.06 }, stored: { startSec: 12.3, endSec: 47.1 } },
  ];
  for (const c of cases) {
    await t.test(c.name, async (t) => {
      const cover = c.cover === null ? null : { type: 'frame', atSec: c.cover };
      const { studio, host, events, tool, edit, text } = await setup(t, { fields: { cover } });
      await studio.setTrim('j1', c.trim);
      assert.deepEqual(studio.job('j1').trim, c.stored);
      assert.deepEqual(saved(host).trim, c.stored);
      assert.ok(events.some((e) => e.type === 'state'));
      if (c.cover === null) return assert.equal(studio.job('j1').cover, null);
      assert.deepEqual(studio.job('j1').cover, { type: 'frame', atSec: c.at });
      assert.deepEqual(saved(host).cover, { type: 'frame', atSec: c.at });
      if (c.at === c.cover) {
        assert.equal(tool.runs.length, 0, 'a cover that stays needs no new preview');
      } else {
        // The preview is made again from the new time.
        assert.equal(text(`${edit}/cover.jpg`), `at ${c.at.toFixed(3)}`);
        assert.equal(decode(studio.images.get('j1').cover), `at ${c.at.toFixed(3)}`);
      }
    });
  }
});

test('setTrim and setCover leave jobs in other states alone', async (t) => {
  const cases = [
    ['queued', true, true],
    ['converting', true, true],
    ['error', true, true],
    ['done', true, false],
    ['cancelled', false, false],
  ];
  for (const [status, trimIgnored, coverIgnored] of cases) {
    await t.test(status, async (t) => {
      const { studio, tool } = await setup(t, { status });
      await studio.setTrim('j1', { startSec: 2, endSec: 5 });
      assert.deepEqual(studio.job('j1').trim, trimIgnored ? null : { startSec: 2, endSec: 5 });
      // A done job's cover is its poster on the service: the signed-in test below.
      if (status === 'done') return;
      await studio.setCover('j1', { type: 'frame', atSec: 3 });
      assert.deepEqual(studio.job('j1').cover, coverIgnored ? null : { type: 'frame', atSec: 3 });
      assert.equal(tool.runs.length, coverIgnored ? 0 : 2);
    });
  }
});

test('frame: a preview of the whole file, at most 0.2 s before its end', async (t) => {
  const { studio, tool, edit } = await setup(t);
  const cases = [
    [12.5, 'frame', '12.500'],
    [60, 'cut', '59.800'],
    [-3, 'strip-0', '0.000'],
  ];
  for (const [atSec, name, seek] of cases) {
    const bytes = await studio.frame('j1', atSec, name);
    assert.equal(decode(bytes), `at ${seek}`);
    const args = tool.runs.at(-1).args;
    assert.equal(args.at(-1), `${edit}/${name}.jpg`);
    assert.equal(args[args.indexOf('-vf') + 1], 'scale=480:-2,format=yuvj420p');
    assert.equal(args[args.indexOf('-i') + 1], '/videos/clip.mp4');
  }
  assert.equal((await studio.frame('j1', 1)).length > 0, true, 'the default name is frame');
  assert.equal(tool.runs.at(-1).args.at(-1), `${edit}/frame.jpg`);

  tool.fail = () => true;
  await assert.rejects(studio.frame('j1', 3), { message: 'ffmpeg falló: Conversion failed!' });
});

test('frame for a job that no longer exists throws before making any folder', async (t) => {
  const { studio, tool } = await setup(t);
  await assert.rejects(studio.frame('gone', 3), { message: 'Video no encontrado en la cola' });
  assert.deepEqual(tool.mkdirs, []);
  assert.equal(tool.runs.length, 0);
});

test('setCover: a frame, an image, the automatic poster', async (t) => {
  const { studio, host, edit, text, tool } = await setup(t);
  await studio.setCover('j1', { type: 'frame', atSec: 7.25 });
  assert.deepEqual(studio.job('j1').cover, { type: 'frame', atSec: 7.25 });
  assert.equal(text(`${edit}/cover.jpg`), 'at 7.250');
  assert.equal(decode(studio.images.get('j1').cover), 'at 7.250');
  const poster = tool.runs[0].args;
  assert.equal(poster[poster.indexOf('-vf') + 1].startsWith("scale='min(1280,iw*sar)'"), true, 'the poster arguments');

  await studio.setCover('j1', { type: 'image', path: '/fotos/portada.png' });
  assert.deepEqual(studio.job('j1').cover, { type: 'image' });
  assert.deepEqual(saved(host).cover, { type: 'image' });
  assert.equal(text(`${edit}/cover.jpg`), 'image /fotos/portada.png');

  await studio.setCover('j1', null);
  assert.equal(studio.job('j1').cover, null);
  assert.equal(saved(host).cover, null);
  assert.equal(studio.images.get('j1').cover, undefined);
});

test('setCover: a failed conversion leaves the job, its picture and cover.jpg as they were', async (t) => {
  const { studio, host, edit, text, tool } = await setup(t);
  await studio.setCover('j1', { type: 'image', path: '/fotos/buena.png' });
  const before = structuredClone(studio.job('j1'));
  const bytes = studio.images.get('j1').cover;
  tool.fail = (args) => args.includes('/fotos/rota.png');
  await assert.rejects(studio.setCover('j1', { type: 'image', path: '/fotos/rota.png' }), { message: NOT_PICTURE });
  assert.deepEqual(studio.job('j1'), before);
  assert.deepEqual(saved(host).cover, { type: 'image' });
  assert.equal(studio.images.get('j1').cover, bytes);
  assert.equal(text(`${edit}/cover.jpg`), 'image /fotos/buena.png', 'the conversion still finds the old cover');
});

test('setCover of a done job: the poster goes to the service first; a refusal keeps everything', async (t) => {
  const { studio, double, edit, text } = await setup(t, { status: 'done', signedIn: true });
  const made = await studio.api.createVideo(SLUG, { title: 'Clip', durationSec: 12, width: 1920, height: 1080, sourceBytes: 1000, renditions: [{ name: '720p', width: 1280, height: 720, bandwidth: 3000000, codecs: 'avc1.64001f', segments: 2 }] }, 'k-1');
  studio.job('j1').videoId = made.id;

  await studio.setCover('j1', { type: 'frame', atSec: 4 });
  const video = await studio.api.getVideo(SLUG, made.id);
  assert.ok(video.posterUrl, 'the service has a poster');
  const served = await double.handle({ method: 'GET', url: video.posterUrl, headers: {} });
  assert.equal(Buffer.from(served.body).subarray(2).toString(), 'at 4.000');
  assert.equal(decode(studio.images.get('j1').poster), 'at 4.000');
  assert.equal(decode(studio.images.get('j1').cover), 'at 4.000');

  double.faults.script('PUT /apps/:slug/videos/:id/poster', [{ status: 500, error: 'boom' }]);
  await assert.rejects(studio.setCover('j1', { type: 'frame', atSec: 9 }), { status: 500 });
  assert.deepEqual(studio.job('j1').cover, { type: 'frame', atSec: 4 });
  assert.equal(decode(studio.images.get('j1').poster), 'at 4.000');
  assert.equal(text(`${edit}/cover.jpg`), 'at 4.000');

  // Back to the automatic poster changes nothing on the service.
  await studio.setCover('j1', null);
  assert.equal(studio.job('j1').cover, null);
  assert.equal(decode(studio.images.get('j1').poster), 'at 4.000');
});

test('the conversion\'s cover arguments: the frame clamped into the current clip, never below 0', () => {
  const hub = { platform: { workDir: (name) => `/w/${name}` } };
  const section = createTrimCover(hub, {});
  const job = (cover, trim, durationSec = 60) => ({ id: 'j1', sourcePath: '/v.mp4', cover, trim, probe: { ...PROBE, durationSec } });
  const seek = (fn) => {
    const args = fn('/w/j1/poster.jpg');
    return args[args.indexOf('-ss') + 1];
  };
  const cases = [
    ['inside the clip', job({ type: 'frame', atSec: 15 }, { startSec: 10, endSec: 20 }), '15.000'],
    ['before the clip', job({ type: 'frame', atSec: 2 }, { startSec: 10, endSec: 20 }), '10.000'],
    ['after a re-probe shortened the clip', job({ type: 'frame', atSec: 50 }, null, 30), '29.500'],
    ['a source shorter than 0.5 s', job({ type: 'frame', atSec: 3 }, null, 0.3), '0.000'],
  ];
  for (const [name, target, at] of cases) assert.equal(seek(section.coverArgs(target)), at, name);
  assert.equal(section.coverArgs(job(null, null)), null);
  const fromImage = section.coverArgs(job({ type: 'image' }, null))('/w/j1/poster.jpg');
  assert.equal(fromImage[fromImage.indexOf('-i') + 1], '/w/j1-edit/cover.jpg');
  // A frame is read as the demuxer that probed the source; a picture only as a single image.
  const fromFrame = section.coverArgs(job({ type: 'frame', atSec: 15 }, null))('/w/j1/poster.jpg');
  assert.deepEqual(fromFrame.slice(fromFrame.indexOf('-i') - 2, fromFrame.indexOf('-i')), ['-f', 'mov']);
  assert.deepEqual(fromImage.slice(fromImage.indexOf('-format_whitelist'), fromImage.indexOf('-i')), ['-format_whitelist', 'image2pipe', '-f', 'image2pipe', '-max_pixels', '120000000']);
});
