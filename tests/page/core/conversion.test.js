// The conversion run and the hub's conversion step on a fake platform whose ffmpeg writes the
// files it is told to, with chosen sizes: step weights, the bitrate step-down of an encoder
// that overshoots, what counts as a whole earlier rendition, the disk-space text and the
// re-probe of a changed source. Real ffmpeg runs in conversion-host.test.js.
import { test } from 'node:test';
import assert from 'node:assert/strict';

import { createConversion } from '../../../src/core/conversion.js';
import { NO_PICTURE, convert } from '../../../src/core/convert.js';
import { newJob } from '../../../src/core/queue.js';
import { Studio } from '../../../src/core/studio.js';
import { createFakePlatform } from '../../support/fake-platform.js';

const OUT = '/home/prueba/.local/share/tv.mirelo.studio/work/job';
const SOURCE = '/videos/clip.mp4';
const PROBE = { durationSec: 12, width: 1920, height: 1080, fps: 30, hasAudio: true, videoCodec: 'h264' };
const SIZES = { '1080p': [1920, 1080], '720p': [1280, 720], '360p': [640, 360] };

const parent = (path) => path.slice(0, path.lastIndexOf('/'));
const leaf = (path) => path.slice(path.lastIndexOf('/') + 1);
// Bytes of a 6 s segment that measure `bps`.
const segmentBytes = (bps) => Math.round((bps * 6) / 8);

// A disk in memory and an ffmpeg that writes what the arguments name. `peaks(name, attempt)`
// gives the bit rate each rendition's segments measure (2 Mbit/s unless told).
function fakeHost({ peaks = () => 2000000, probe = PROBE, free = null, source = { size: 1000, mtimeMs: 5 } } = {}) {
  const files = new Map();
  const dirs = new Set();
  const runs = [];
  const attempts = new Map();
  const disk = { files, dirs, runs, source, probe, free };

  const mtimes = new Map();
  let clock = 0;
  const write = (path, content) => {
    if (!dirs.has(parent(path))) throw new Error(`No such file or directory: ${path}`);
    files.set(path, content);
    clock += 1;
    mtimes.set(path, clock);
  };
  const sizeOf = (content) => (typeof content === 'number' ? content : Buffer.byteLength(content));

  async function run(tool, args, { onStdoutLine } = {}) {
    runs.push({ tool, args });
    const output = args.at(-1);
    if (tool === 'ffprobe' && args.includes('-show_format')) {
      const p = disk.probe;
      const streams = [{ codec_type: 'video', codec_name: 'h264', width: p.width, height: p.height, avg_frame_rate: `${p.fps}/1` }];
      return { code: 0, stdout: JSON.stringify({ streams, format: { duration: String(p.durationSec), format_name: 'mov,mp4,m4a,3gp,3g2,mj2' } }), stderr: '' };
    }
    if (tool === 'ffprobe') {
      const [width, height] = SIZES[leaf(parent(output))];
      return { code: 0, stdout: JSON.stringify({ streams: [{ profile: 'High', level: 40, width, height }] }), stderr: '' };
    }
    if (args.includes('null')) return { code: 0, stdout: '', stderr: '' };
    if (args.includes('-hls_time')) {
      const dir = parent(output);
      const name = leaf(dir);
      const attempt = (attempts.get(name) ?? 0) + 1;
      attempts.set(name, attempt);
      const lines = ['#EXTM3U', '#EXT-X-VERSION:3'];
      for (let i = 1; i <= 2; i += 1) {
        const seg = `seg_${String(i).padStart(5, '0')}.ts`;
        write(`${dir}/${seg}`, segmentBytes(peaks(name, attempt)));
        lines.push('#EXTINF:6.000000,', seg);
        onStdoutLine?.(`out_time_us=${i * 6000000}`);
        onStdoutLine?.('speed=2.5x');
      }
      lines.push('#EXT-X-ENDLIST');
      write(output, `${lines.join('\n')}\n`);
      return { code: 0, stdout: '', stderr: '' };
    }
    write(output, 'JPEG');
    return { code: 0, stdout: '', stderr: '' };
  }

  const { platform } = createFakePlatform({
    overrides: {
      run,
      stat: async (path) => {
        if (path === SOURCE) return disk.source;
        return files.has(path) ? { size: sizeOf(files.get(path)), mtimeMs: mtimes.get(path) } : null;
      },
      mkdir: async (path) => {
        dirs.add(path);
        return null;
      },
      remove: async (path) => {
        for (const key of [...files.keys()]) if (key.startsWith(`${path}/`)) files.delete(key);
        for (const key of [...dirs]) if (key === path || key.startsWith(`${path}/`)) dirs.delete(key);
        return null;
      },
      list: async (path) => {
        if (!dirs.has(path)) throw new Error(`No such file or directory: ${path}`);
        return [...files].filter(([key]) => parent(key) === path).map(([key, content]) => ({ name: leaf(key), size: sizeOf(content) }));
      },
      readText: async (path) => {
        if (!files.has(path)) throw new Error(`No such file or directory: ${path}`);
        return String(files.get(path));
      },
      writeText: async (path, text) => {
        write(path, text);
        return null;
      },
      readBytes: async (path) => new TextEncoder().encode(String(files.get(path))),
      freeBytes: async () => disk.free,
    },
  });
  return { platform, disk };
}

const renditionRuns = (runs) => runs.filter((r) => r.args.includes('-hls_time'));
const bitrateOf = (args) => args[args.indexOf('-b:v') + 1];
const nameOf = (args) => leaf(parent(args.at(-1)));

function run(platform, options = {}) {
  const progress = [];
  const saved = [];
  const promise = convert({
    platform, input: SOURCE, outDir: OUT, probe: PROBE, maxQuality: '1080p',
    onProgress: (p) => progress.push(p),
    onRendition: (r) => saved.push(r),
    ...options,
  });
  return { promise, progress, saved };
}

test('a full 1080p ladder: the fraction after each rendition follows the weights', async () => {
  const { platform } = fakeHost();
  const { promise, progress, saved } = run(platform);
  const result = await promise;
  const at = (step) => progress.find((p) => p.step === step && p.renditions.find((r) => r.name === step).fraction === 0).fraction;
  const total = 1.35 + (0.35 + (1280 * 720) / (1920 * 1080)) + (0.35 + (640 * 360) / (1920 * 1080)) + 0.15;
  assert.ok(Math.abs(total - 2.7555) < 0.001);
  assert.ok(Math.abs(at('720p') - 1.35 / total) < 1e-9, 'after 1080p: 0.489…');
  assert.ok(Math.abs(at('720p') - 0.48993) < 1e-4);
  assert.ok(Math.abs(at('360p') - 0.77823) < 1e-4, 'after 720p: 0.778…');
  const images = progress.filter((p) => p.step === 'miniaturas');
  assert.ok(images[0].fraction < 1, 'the pictures are still to make');
  assert.equal(images.at(-1).fraction, 1);
  assert.ok(progress.every((p, i) => i === 0 || p.fraction >= progress[i - 1].fraction), 'never goes back');
  assert.deepEqual(progress.at(-1).renditions.map((r) => [r.name, r.fraction, r.speed]), [['1080p', 1, 2.5], ['720p', 1, 2.5], ['360p', 1, 2.5]]);
  assert.deepEqual({ encoder: progress[0].encoder, hardware: progress[0].hardware }, { encoder: 'h264_nvenc', hardware: true });
  assert.deepEqual(saved.map((r) => r.name), ['1080p', '720p', '360p']);
  assert.deepEqual(result.renditions, saved);
  assert.equal(result.segmentSec, 6);
  assert.deepEqual(result.files.slice(0, 4).map((f) => f.path).sort(), ['master.m3u8', 'poster.jpg', 'thumbs.jpg', 'thumbs.vtt']);
  assert.equal(result.files.length, 4 + 3 * 3);
});

test('an encoder that overshoots 6 Mbps: the bitrate steps down, three attempts at most', async (t) => {
  const cases = [
    { name: '7 Mbps then under', peaks: [7000000, 5000000], bitrates: ['4700k', '3626k'], bandwidth: 5000000 },
    { name: '6.3 Mbps then under', peaks: [6300000, 5900000], bitrates: ['4700k', '3995k'], bandwidth: 5900000 },
    { name: 'twice over, third passes', peaks: [7000000, 6300000, 6000000], bitrates: ['4700k', '3626k', '3082k'], bandwidth: 6000000 },
    { name: 'always over', peaks: [7000000, 7000000, 7000000], bitrates: ['4700k', '3626k', '2797k'], error: 'No se pudo dejar 1080p bajo 6 Mbps' },
  ];
  for (const c of cases) {
    await t.test(c.name, async () => {
      const { platform, disk } = fakeHost({ peaks: (name, attempt) => (name === '1080p' ? c.peaks[attempt - 1] : 1000000) });
      const { promise } = run(platform);
      if (c.error) await assert.rejects(promise, { message: c.error });
      else assert.equal((await promise).renditions[0].bandwidth, c.bandwidth);
      const tries = renditionRuns(disk.runs).filter((r) => nameOf(r.args) === '1080p');
      assert.deepEqual(tries.map((r) => bitrateOf(r.args)), c.bitrates);
    });
  }
});

test('the automatic poster is the first picture of the clip when the seek into it gives none', async (t) => {
  const seekOf = (args) => (args.includes('-ss') ? args[args.indexOf('-ss') + 1] : null);
  const cases = [
    // [name, options of the run, what ffmpeg does with each poster run, the seeks asked, error]
    ['a picture at a tenth of the clip', {}, ['ok'], ['1.200'], null],
    ['none there: the first picture of the file, read without a seek', {}, ['none', 'ok'], ['1.200', null], null],
    ['none there in a trimmed clip: the start of the clip', { trim: { startSec: 4, endSec: 10 } }, ['none', 'ok'], ['5.200', '4.000'], null],
    ['none at the first picture either', {}, ['none', 'none'], ['1.200', null], NO_PICTURE],
    ['ffmpeg fails: its failure, not tried again', {}, ['fail'], ['1.200'], 'ffmpeg falló: Invalid data found when processing input'],
    ['a chosen cover that gives none is not replaced', { poster: (output) => ['-ss', '9.000', '-i', '/fotos/x.jpg', output] }, ['none'], ['9.000'], NO_PICTURE],
  ];
  for (const [name, options, outcomes, seeks, error] of cases) {
    await t.test(name, async () => {
      const { platform } = fakeHost();
      const posterRuns = [];
      const inner = platform.run;
      platform.run = async (tool, args, more) => {
        if (!args.at(-1)?.endsWith('/poster.jpg')) return inner(tool, args, more);
        posterRuns.push(seekOf(args));
        const outcome = outcomes[posterRuns.length - 1];
        if (outcome === 'fail') return { code: 1, stdout: '', stderr: 'Invalid data found when processing input' };
        return outcome === 'ok' ? inner(tool, args, more) : { code: 0, stdout: '', stderr: '' };
      };
      const { promise } = run(platform, options);
      if (error) await assert.rejects(promise, { message: error });
      else assert.ok((await promise).files.some((f) => f.path === 'poster.jpg'));
      assert.deepEqual(posterRuns, seeks);
    });
  }
});

test('an earlier rendition is kept only when it is whole on disk', async (t) => {
  const damages = [
    { name: 'whole', damage: () => {}, remade: [] },
    { name: 'playlist without its end', damage: (files) => files.set(`${OUT}/720p/index.m3u8`, files.get(`${OUT}/720p/index.m3u8`).replace('#EXT-X-ENDLIST\n', '')), remade: ['720p'] },
    { name: 'a segment gone', damage: (files) => files.delete(`${OUT}/720p/seg_00002.ts`), remade: ['720p'] },
    { name: 'an empty segment', damage: (files) => files.set(`${OUT}/720p/seg_00001.ts`, 0), remade: ['720p'] },
    { name: 'fewer segments than made', damage: (files, records) => { records[1].segments = 3; }, remade: ['720p'] },
    { name: 'no playlist', damage: (files) => files.delete(`${OUT}/1080p/index.m3u8`), remade: ['1080p'] },
  ];
  for (const d of damages) {
    await t.test(d.name, async () => {
      const { platform, disk } = fakeHost();
      const first = run(platform);
      await first.promise;
      const records = structuredClone(first.saved);
      d.damage(disk.files, records);
      disk.runs.length = 0;
      const again = run(platform, { done: records });
      const result = await again.promise;
      assert.deepEqual(renditionRuns(disk.runs).map((r) => nameOf(r.args)), d.remade);
      assert.deepEqual(again.saved.map((r) => r.name), d.remade, 'only what was made is reported');
      assert.deepEqual(result.renditions.map((r) => r.name), ['1080p', '720p', '360p']);
      if (!d.remade.length) assert.equal(again.progress[0].step, 'miniaturas', 'kept renditions report nothing');
    });
  }
});

function hub(platform, { maxQuality } = {}) {
  const studio = new Studio({ platform, base: platform.apiBase });
  if (maxQuality) studio.state.settings = { maxQuality };
  const calls = { saves: 0, changed: 0, abandoned: 0, reports: [] };
  const section = createConversion(studio, {
    save: async () => {
      calls.saves += 1;
    },
    changed: () => {
      calls.changed += 1;
    },
    report: (job, progress) => calls.reports.push(progress),
    abandonRemote: async () => {
      calls.abandoned += 1;
    },
    coverArgs: () => null,
  });
  return { studio, section, calls };
}

const makeJob = (extra = {}) => ({
  ...newJob({ id: 'job', appSlug: 'radio-sur', path: SOURCE, stat: { size: 1000, mtimeMs: 5 }, probe: PROBE }),
  status: 'queued',
  ...extra,
});

test('the disk-space check asks for 9 Mbit per second of clip', async (t) => {
  const cases = [
    { durationSec: 3600, free: 4049999999, text: 'Falta espacio en disco: se necesitan cerca de 3,8 GB' },
    { durationSec: 3600, free: 4050000000, text: null },
    { durationSec: 8, free: 8999999, text: 'Falta espacio en disco: se necesitan cerca de 9 MB' },
    { durationSec: 8, free: null, text: null },
  ];
  for (const c of cases) {
    await t.test(`${c.durationSec} s with ${c.free} free`, async () => {
      const probe = { ...PROBE, durationSec: c.durationSec };
      const { platform, disk } = fakeHost({ free: c.free, probe });
      const { section } = hub(platform);
      const job = makeJob({ probe });
      const made = section.ensureConverted(job, OUT);
      if (c.text) {
        await assert.rejects(made, { message: c.text });
        assert.equal(renditionRuns(disk.runs).length, 0, 'nothing converted');
        assert.equal(job.status, 'converting');
      } else {
        await made;
        assert.equal(job.conversion.renditions.length, 3);
      }
    });
  }
});

test('the hub step: reuse, a missing source, a changed source, the quality of a resumed run', async (t) => {
  await t.test('a finished conversion is reused without looking at the source', async () => {
    const { platform, disk } = fakeHost();
    const { section, studio, calls } = hub(platform);
    const job = makeJob();
    await section.ensureConverted(job, OUT);
    assert.equal(job.maxQuality, '1080p');
    assert.ok(studio.rates.convert > 0);
    assert.deepEqual(job.renditions.map((r) => r.name), ['1080p', '720p', '360p']);
    assert.equal(calls.saves, 1 + 3 + 1, 'converting, each rendition, the end');
    assert.equal(calls.abandoned, 1);
    assert.ok(studio.images.get('job').poster, 'the poster reached the interface');
    disk.runs.length = 0;
    disk.source = null;
    await section.ensureConverted(job, OUT);
    assert.equal(disk.runs.length, 0);
    assert.equal(calls.abandoned, 1);
  });

  await t.test('a source that is gone', async () => {
    const { platform, disk } = fakeHost();
    disk.source = null;
    const { section } = hub(platform);
    const job = makeJob();
    await assert.rejects(section.ensureConverted(job, OUT), { message: 'El archivo original ya no está donde lo elegiste' });
    assert.equal(job.status, 'queued');
  });

  await t.test('a changed source is probed again, its trim fitted and nothing resumed', async () => {
    const { platform, disk } = fakeHost({ probe: { ...PROBE, durationSec: 10 }, source: { size: 2000, mtimeMs: 9 } });
    const { section } = hub(platform);
    const job = makeJob({ trim: { startSec: 9.5, endSec: 11.5 }, renditions: [{ name: '1080p', segments: 2 }], maxQuality: '720p' });
    await section.ensureConverted(job, OUT);
    assert.equal(job.probe.durationSec, 10);
    assert.deepEqual(job.trim, { startSec: 9, endSec: 10 });
    assert.deepEqual([job.sourceBytes, job.sourceMtime], [2000, 9]);
    assert.equal(job.maxQuality, '1080p', 'a fresh run takes the setting');
    assert.deepEqual(renditionRuns(disk.runs).map((r) => nameOf(r.args)), ['1080p', '720p', '360p']);
  });

  await t.test('a resumed run keeps the quality it started with', async () => {
    const { platform, disk } = fakeHost();
    const first = hub(platform);
    const job = makeJob();
    await first.section.ensureConverted(job, OUT);
    job.conversion = null;
    job.renditions = job.renditions.slice(0, 1);
    disk.runs.length = 0;
    const later = hub(platform, { maxQuality: '720p' });
    await later.section.ensureConverted(job, OUT);
    assert.equal(job.maxQuality, '1080p');
    assert.deepEqual(renditionRuns(disk.runs).map((r) => nameOf(r.args)), ['720p', '360p']);
    assert.equal(later.studio.rates.convert, null, 'a resumed run says nothing of the speed');
  });
});

test('live previews: never two at once, 2 s apart; the estimate only after 2 s of this run', async (t) => {
  const { platform } = fakeHost();
  const start = Date.UTC(2025, 0, 15, 12);
  let now = start;
  t.mock.method(Date, 'now', () => now);
  const tick = () => new Promise((resolve) => setImmediate(resolve));

  const base = platform.run;
  const previews = [];
  let inFlight = 0;
  let most = 0;
  const lines = [];
  platform.run = async (tool, args, options = {}) => {
    if (String(args.at(-1)).endsWith('/preview.jpg')) {
      inFlight += 1;
      most = Math.max(most, inFlight);
      const entry = { atSec: args[args.indexOf('-ss') + 1] };
      previews.push(entry);
      await new Promise((resolve) => { entry.release = resolve; });
      inFlight -= 1;
      return { code: 0, stdout: '', stderr: '' };
    }
    if (!args.includes('-hls_time')) return base(tool, args, options);
    // One rendition: time lines at chosen moments of the clock, previews released in between.
    const at = async (ms, sec) => {
      now = start + ms;
      options.onStdoutLine(`out_time_us=${sec * 1000000}`);
      lines.push(ms);
      await tick();
    };
    const release = async (i) => {
      previews[i].release();
      for (let k = 0; k < 5; k += 1) await tick();
    };
    await at(0, 1); // first preview at once
    await release(0);
    await at(1999, 2); // less than 2 s since the last one started: none
    await at(2000, 3); // 2 s: the second
    await at(4500, 4); // the second still running: none
    await release(1);
    await at(4600, 5); // the third
    await release(2);
    return base(tool, args, { ...options, onStdoutLine: () => {} });
  };

  const { promise, progress } = run(platform, { maxQuality: '360p' });
  await promise;
  assert.deepEqual(previews.map((p) => p.atSec), ['1.000', '3.000', '5.000']);
  assert.equal(most, 1);

  // The reports made on the time lines: the first report of the rendition, then one per line.
  const timed = progress.filter((p) => p.step === '360p').slice(1, 1 + lines.length);
  const eta = timed.map((p) => p.etaSec);
  assert.deepEqual(eta.slice(0, 3), [null, null, null], 'up to 2 s elapsed, no estimate');
  for (const [i, ms] of [[3, 4500], [4, 4600]]) {
    const f = timed[i].fraction;
    const expected = (ms / 1000) * (1 - f) / f;
    assert.ok(Math.abs(eta[i] - expected) < 1e-9, `estimate at ${ms} ms: ${eta[i]} vs ${expected}`);
  }
});
