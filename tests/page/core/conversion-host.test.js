// The conversion step on the real host: ffmpeg and ffprobe run through run_tool of the test
// build's command pipe on small clips made here. A recording wrapper around the platform sees
// every command line and can stop a run part-way, as closing the application would.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import { mkdirSync, readFileSync, rmSync, statSync } from 'node:fs';
import { join } from 'node:path';
import { promisify } from 'node:util';

import { createConversion } from '../../../src/core/conversion.js';
import { convert, probeFile } from '../../../src/core/convert.js';
import { buildMaster, buildThumbsVtt, parseMediaPlaylist } from '../../../src/core/hls.js';
import { buildLadder, outputFps } from '../../../src/core/ladder.js';
import { SOURCE_FORMATS, posterArgs, thumbsPlan } from '../../../src/core/media.js';
import { newJob } from '../../../src/core/queue.js';
import { Studio } from '../../../src/core/studio.js';
import { createHostPlatform, hostPlatformSkip } from '../../support/host-platform.js';

const skip = hostPlatformSkip() ?? false;
const exec = promisify(execFile);
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
const weight = (rung) => 0.35 + (rung.width * rung.height) / (1920 * 1080);

let host;
let src;
let rec;
let clip;

// The person's files, made with Debian's ffmpeg directly.
async function makeClip(name, lavfi) {
  const path = join(src, name);
  await exec('ffmpeg', ['-hide_banner', '-v', 'error', '-y', ...lavfi, '-c:v', 'libx264', '-preset', 'ultrafast', '-pix_fmt', 'yuv420p', path]);
  return path;
}

// One wrapper for every test, so the encoder pick is made once.
function recording(platform) {
  const wrapper = {
    ...platform,
    runs: [],
    freeCalls: 0,
    free: undefined,
    // (tool, args, options) → options to run with; may wait.
    beforeRun: null,
    async run(tool, args, options = {}) {
      wrapper.runs.push({ tool, args });
      const given = wrapper.beforeRun ? await wrapper.beforeRun(tool, args, options) : options;
      return platform.run(tool, args, given ?? options);
    },
    async freeBytes() {
      wrapper.freeCalls += 1;
      return wrapper.free === undefined ? platform.freeBytes() : wrapper.free;
    },
  };
  return wrapper;
}

const renditionRuns = () => rec.runs.filter((r) => r.args.includes('-hls_time'));
const renditionName = (args) => args.at(-1).split('/').at(-2);
const ffmpegOutputs = () => rec.runs.filter((r) => r.tool === 'ffmpeg' && !r.args.includes('null')).map((r) => r.args.at(-1).split('/').slice(-2).join('/'));

// The hub's conversion section of a fresh Studio, as after a start of the application. One
// live frame per run is enough here: each is another ffmpeg.
function section() {
  const studio = new Studio({ platform: rec, base: rec.apiBase, previewMs: 600000 });
  const calls = { abandoned: 0, reports: [], saves: 0 };
  const conversion = createConversion(studio, {
    save: () => {
      calls.saves += 1;
      return studio.save();
    },
    changed: () => {},
    report: (job, progress) => calls.reports.push({ at: Date.now(), ...progress }),
    abandonRemote: async () => {
      calls.abandoned += 1;
    },
    coverArgs: () => null,
  });
  return { studio, conversion, calls };
}

async function makeJob(id, path, extra = {}) {
  const job = newJob({ id, appSlug: 'radio-sur', path, stat: await rec.stat(path), probe: await probeFile(rec, path) });
  return Object.assign(job, { status: 'queued' }, extra);
}

// Modification times of a folder's files on disk.
function mtimes(dir) {
  const { segments } = parseMediaPlaylist(readFileSync(join(dir, 'index.m3u8'), 'utf8'));
  return ['index.m3u8', ...segments.map((s) => s.uri)].map((name) => [name, statSync(join(dir, name)).mtimeMs]);
}

before(async () => {
  if (skip) return;
  host = await createHostPlatform();
  src = join(host.workDir, 'src');
  mkdirSync(src, { recursive: true });
  rec = recording(host.platform);
  // Two rungs: 720p at the source's size and 360p.
  clip = await makeClip('clip.mp4', ['-f', 'lavfi', '-i', 'testsrc2=s=704x396:r=10:d=8', '-f', 'lavfi', '-i', 'sine=f=440:d=8', '-c:a', 'aac', '-shortest']);
});

after(async () => {
  await host?.close();
});

test('a conversion on the real host, reused, then redone in part after files went missing', { skip }, async (t) => {
  const { studio, conversion, calls } = section();
  const job = await makeJob('job-a', clip);
  studio.state.jobs.push(job);
  const outDir = rec.workDir(job.id);
  const disk = join(host.workDir, job.id);

  await t.test('a fresh run', async () => {
    rec.runs.length = 0;
    await conversion.ensureConverted(job, outDir, new AbortController().signal);
    assert.equal(rec.freeCalls, 1, 'the free disk was asked for');
    assert.equal(job.status, 'converting');
    assert.equal(job.maxQuality, '1080p');
    assert.equal(calls.abandoned, 1);
    const { renditions, files, segmentSec, encoder } = job.conversion;
    assert.deepEqual([segmentSec, encoder], [6, 'libx264']);
    assert.deepEqual(renditions.map((r) => [r.name, r.width, r.height, r.codecs, r.segments]), [
      ['720p', 704, 396, 'avc1.64001f,mp4a.40.2', 2],
      ['360p', 640, 360, 'avc1.4d401e,mp4a.40.2', 2],
    ]);
    assert.deepEqual(job.renditions, renditions, 'each rendition was recorded as it finished');
    assert.equal(calls.saves, 1 + 2 + 1);
    for (const { path, size } of files) assert.equal(statSync(join(disk, path)).size, size, path);
    assert.deepEqual(files.map((f) => f.path).filter((p) => !p.includes('/')).sort(), ['master.m3u8', 'poster.jpg', 'thumbs.jpg', 'thumbs.vtt']);
    assert.equal(files.filter((f) => f.path.endsWith('.ts')).length, 4);
    assert.equal(readFileSync(join(disk, 'master.m3u8'), 'utf8'), buildMaster(renditions, outputFps(job.probe.fps)));
    assert.equal(readFileSync(join(disk, 'thumbs.vtt'), 'utf8'), buildThumbsVtt(thumbsPlan(8, 704, 396), 8));
    // The automatic poster of an 8 s clip is at 0.8 s.
    const poster = rec.runs.find((r) => r.args.at(-1).endsWith('/poster.jpg')).args;
    assert.equal(poster[poster.indexOf('-ss') + 1], '0.800');
    const images = studio.images.get(job.id);
    assert.deepEqual([...images.poster.slice(0, 2)], [0xff, 0xd8], 'the poster reached the interface');
    assert.ok(images.preview?.length > 0, 'a live frame reached the interface');
    assert.ok(studio.rates.convert > 0);
    const last = calls.reports.at(-1);
    assert.deepEqual([last.fraction, last.step, last.hardware], [1, 'miniaturas', false]);
    assert.ok(calls.reports.every((p, i) => i === 0 || p.fraction >= calls.reports[i - 1].fraction));
  });

  await t.test('an intact conversion is taken as it is', async () => {
    rec.runs.length = 0;
    await conversion.ensureConverted(job, outDir, new AbortController().signal);
    assert.deepEqual(rec.runs, []);
    assert.equal(calls.abandoned, 1);
  });

  await t.test('thumbs.jpg deleted: poster, sprite and playlists again, renditions kept', async () => {
    const kept = ['720p', '360p'].map((name) => mtimes(join(disk, name)));
    rmSync(join(disk, 'thumbs.jpg'));
    rec.runs.length = 0;
    calls.reports.length = 0;
    await conversion.ensureConverted(job, outDir, new AbortController().signal);
    assert.deepEqual(ffmpegOutputs(), ['job-a/poster.jpg', 'job-a/thumbs.jpg']);
    assert.deepEqual(rec.runs.filter((r) => r.tool === 'ffprobe'), [], 'no segment check');
    assert.deepEqual(['720p', '360p'].map((name) => mtimes(join(disk, name))), kept);
    assert.ok(statSync(join(disk, 'thumbs.jpg')).size > 0);
    assert.equal(calls.abandoned, 2, 'the service video is abandoned all the same');
    assert.deepEqual(calls.reports.map((p) => p.step), ['miniaturas', 'miniaturas']);
    assert.equal(calls.reports[0].etaSec, null);
  });

  await t.test('a segment deleted: that rendition is made again', async () => {
    const kept = mtimes(join(disk, '720p'));
    rmSync(join(disk, '360p', 'seg_00002.ts'));
    rec.runs.length = 0;
    await conversion.ensureConverted(job, outDir, new AbortController().signal);
    assert.deepEqual(renditionRuns().map((r) => renditionName(r.args)), ['360p']);
    assert.deepEqual(mtimes(join(disk, '720p')), kept);
    assert.ok(statSync(join(disk, '360p', 'seg_00002.ts')).size > 0);
    assert.equal(job.conversion.files.length, 4 + 2 * 3);
  });

  await t.test('no room on the disk', async () => {
    job.conversion = null;
    rec.free = 8999999;
    rec.runs.length = 0;
    try {
      await assert.rejects(conversion.ensureConverted(job, outDir, new AbortController().signal), {
        message: 'Falta espacio en disco: se necesitan cerca de 9 MB',
      });
    } finally {
      rec.free = undefined;
    }
    assert.deepEqual(rec.runs, []);
  });

  await t.test('a poster that ffmpeg did not write ends the conversion', async () => {
    rec.runs.length = 0;
    const pastTheEnd = (output) => posterArgs({ input: clip, output, durationSec: 8, at: 60 });
    await assert.rejects(
      convert({ platform: rec, input: clip, outDir, probe: job.probe, poster: pastTheEnd, done: job.renditions, maxQuality: '1080p' }),
      { message: /^ffmpeg falló/ },
    );
    assert.deepEqual(renditionRuns(), [], 'the renditions were whole');
  });
});

test('a restart in the middle of the second rendition keeps the first', { skip }, async () => {
  const first = section();
  const job = await makeJob('job-b', clip);
  const outDir = rec.workDir(job.id);
  const disk = join(host.workDir, job.id);
  const controller = new AbortController();
  rec.runs.length = 0;
  // The application closes at the first progress line of 360p.
  rec.beforeRun = (tool, args, options) => {
    if (!args.includes(`${outDir}/360p/index.m3u8`)) return options;
    return {
      ...options,
      onStdoutLine: (line) => {
        options.onStdoutLine?.(line);
        if (/^out_time_us=\d/.test(line)) controller.abort('pause');
      },
    };
  };
  try {
    await assert.rejects(first.conversion.ensureConverted(job, outDir, controller.signal), { name: 'AbortError' });
  } finally {
    rec.beforeRun = null;
  }
  assert.deepEqual(job.renditions.map((r) => r.name), ['720p']);
  assert.equal(job.conversion, null);
  const kept = mtimes(join(disk, '720p'));

  // The stored job after a restart, with the setting changed meanwhile.
  const stored = Object.assign(structuredClone(job), { status: 'queued' });
  const later = section();
  later.studio.state.settings = { maxQuality: '720p' };
  rec.runs.length = 0;
  // The remade rendition starts late, so the estimate has had time to form.
  rec.beforeRun = async (tool, args, options) => {
    if (args.includes('-hls_time')) await sleep(2100);
    return options;
  };
  const started = Date.now();
  try {
    await later.conversion.ensureConverted(stored, outDir, new AbortController().signal);
  } finally {
    rec.beforeRun = null;
  }
  assert.deepEqual(renditionRuns().map((r) => renditionName(r.args)), ['360p']);
  assert.deepEqual(mtimes(join(disk, '720p')), kept, '720p taken as it was');
  assert.deepEqual(stored.renditions.map((r) => r.name), ['720p', '360p']);
  assert.deepEqual(stored.conversion.renditions.map((r) => r.name), ['720p', '360p']);
  assert.equal(stored.maxQuality, '1080p', 'a half-made video keeps its quality');
  assert.equal(later.studio.rates.convert, null);

  // The estimate counts this run's own work only: 720p was done before.
  const ladder = buildLadder(704, 396);
  const total = ladder.reduce((sum, rung) => sum + weight(rung), 0) + 0.15;
  const skipped = weight(ladder[0]);
  let estimated = 0;
  for (const report of later.calls.reports) {
    const own = report.fraction * total - skipped;
    const elapsed = (report.at - started) / 1000;
    if (own <= 0.02 || elapsed < 1.9) {
      if (own <= 0.02) assert.equal(report.etaSec, null, `nothing of this run's own at ${report.fraction}`);
      continue;
    }
    if (report.etaSec === null) continue;
    estimated += 1;
    const expected = (elapsed / own) * (total - report.fraction * total);
    assert.ok(Math.abs(report.etaSec - expected) <= 0.2 * expected + 0.05, `estimate ${report.etaSec} against ${expected}`);
  }
  assert.ok(estimated > 0, 'an estimate was given once this run had worked');
});

test('a trim of 60–120 s: the cut before the first input, the poster at 66 s', { skip }, async () => {
  const long = await makeClip('long.mp4', ['-f', 'lavfi', '-i', 'testsrc2=s=64x36:r=1:d=130']);
  const { conversion } = section();
  const job = await makeJob('job-c', long, { trim: { startSec: 60, endSec: 120 } });
  const outDir = rec.workDir(job.id);
  rec.runs.length = 0;
  await conversion.ensureConverted(job, outDir, new AbortController().signal);

  const cut = ['-ss', '60.000', '-t', '60.000', '-i', long];
  const [rendition] = renditionRuns();
  const sprite = rec.runs.find((r) => r.args.at(-1).endsWith('/thumbs.jpg')).args;
  for (const args of [rendition.args, sprite]) {
    const first = args.indexOf('-i');
    assert.deepEqual(args.slice(first - 4, first + 2), cut);
    assert.equal(args.indexOf('-ss'), first - 4, 'no other seek');
  }
  const poster = rec.runs.find((r) => r.args.at(-1).endsWith('/poster.jpg')).args;
  const guard = ['-protocol_whitelist', 'file', '-format_whitelist', SOURCE_FORMATS.join(','), '-f', 'mov'];
  assert.deepEqual(poster.slice(poster.indexOf('-ss'), poster.indexOf('-i') + 2), ['-ss', '66.000', ...guard, '-i', long]);
  // Every run that reads the source names the demuxer that probed it, and reads local files only.
  const fromSource = rec.runs.filter((r) => r.tool === 'ffmpeg' && r.args[r.args.indexOf('-i') + 1] === long);
  assert.ok(fromSource.length >= 4, 'rendition, poster, sprite and a preview');
  for (const { args } of fromSource) {
    const at = args.indexOf('-protocol_whitelist');
    assert.ok(at >= 0 && at < args.indexOf('-i'), args.join(' '));
    assert.deepEqual(args.slice(at, at + guard.length), guard);
  }
  assert.ok(!poster.includes('-t'), 'the poster reads the whole source');
  const previews = rec.runs.filter((r) => r.args.at(-1).endsWith('/preview.jpg'));
  assert.ok(previews.length > 0);
  for (const { args } of previews) assert.ok(Number(args[args.indexOf('-ss') + 1]) >= 60, 'previews lie inside the clip');

  const { segments } = parseMediaPlaylist(readFileSync(join(host.workDir, job.id, '360p', 'index.m3u8'), 'utf8'));
  const seconds = segments.reduce((sum, s) => sum + s.duration, 0);
  assert.ok(Math.abs(seconds - 60) < 0.5, `the renditions last the clip: ${seconds}`);
  const vtt = readFileSync(join(host.workDir, job.id, 'thumbs.vtt'), 'utf8');
  assert.equal(vtt.split('\n').filter((l) => l.includes('-->')).length, 30);
});
