// The media functions on the real host: ffprobe and ffmpeg run through run_tool of the test
// build's command pipe, on clips made here with lavfi in the host's temporary data folder.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import { mkdirSync, readFileSync, readdirSync, statSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { promisify } from 'node:util';

import { pickEncoder, probeFile, runImage, runTool } from '../../../src/core/convert.js';
import { buildMaster, codecString, measureBandwidth, parseMediaPlaylist } from '../../../src/core/hls.js';
import { MAX_BANDWIDTH, buildLadder, outputFps } from '../../../src/core/ladder.js';
import {
  PROBE_ARGS, encoderCandidates, parseProbe, parseProgressTime, posterArgs, previewArgs, renditionArgs, segmentCheckArgs,
} from '../../../src/core/media.js';
import { createHostPlatform, hostPlatformSkip } from '../../support/host-platform.js';

const skip = hostPlatformSkip() ?? false;
const run = promisify(execFile);
let host;
let src;

// Made with Debian's ffmpeg directly: these are the person's files, not the app's work.
async function makeClip(name, lavfi) {
  const path = join(src, name);
  await run('ffmpeg', ['-hide_banner', '-v', 'error', '-y', ...lavfi, '-c:v', 'libx264', '-preset', 'ultrafast', '-pix_fmt', 'yuv420p', path]);
  return path;
}

// What ffprobe itself says, independently of the page's functions.
async function ffprobeJson(args) {
  const { stdout } = await run('ffprobe', ['-v', 'error', '-print_format', 'json', ...args]);
  return JSON.parse(stdout);
}

before(async () => {
  if (skip) return;
  host = await createHostPlatform();
  src = join(host.workDir, 'src');
  mkdirSync(src, { recursive: true });
});

after(async () => {
  await host?.close();
});

test('probe of real ffprobe output', { skip }, async (t) => {
  const talk = await makeClip('talk.mp4', ['-f', 'lavfi', '-i', 'testsrc2=s=640x360:r=25:d=3', '-f', 'lavfi', '-i', 'sine=f=440:d=3', '-c:a', 'aac', '-shortest']);
  const silent = await makeClip('silent.mp4', ['-f', 'lavfi', '-i', 'testsrc2=s=854x480:r=30000/1001:d=2']);
  const noise = join(src, 'ruido.mp4');
  writeFileSync(noise, Buffer.from(Array.from({ length: 4096 }, (_, i) => (i * 7919 + 13) % 251)));

  await t.test('parseProbe of the PROBE_ARGS reply', async () => {
    const reply = await runTool(host.platform, 'ffprobe', PROBE_ARGS(talk));
    const probe = parseProbe(reply.stdout);
    assert.ok(Math.abs(probe.durationSec - 3) < 0.1, `duration ${probe.durationSec}`);
    assert.deepEqual({ ...probe, durationSec: 3 }, { durationSec: 3, width: 640, height: 360, fps: 25, hasAudio: true, videoCodec: 'h264' });
  });
  await t.test('probeFile of a silent 29.97 fps clip', async () => {
    const probe = await probeFile(host.platform, silent);
    assert.equal(probe.hasAudio, false);
    assert.equal(probe.fps, 30000 / 1001);
    assert.deepEqual([probe.width, probe.height], [854, 480]);
  });
  await t.test('random bytes named .mp4 are an ffprobe failure', async () => {
    await assert.rejects(probeFile(host.platform, noise), { message: /^ffprobe falló: .*ruido\.mp4/ });
  });
});

test('pickEncoder on this machine: the GPU test encodes fail cleanly and libx264 is chosen', { skip }, async () => {
  const replies = [];
  const platform = {
    ...host.platform,
    async run(tool, args, opts) {
      const reply = await host.platform.run(tool, args, opts);
      replies.push({ encoder: args[args.indexOf('-c:v') + 1], code: reply.code, stderr: reply.stderr });
      return reply;
    },
  };
  assert.equal(platform.os, 'linux');
  const encoder = await pickEncoder(platform);
  assert.deepEqual(replies.map((r) => r.encoder), encoderCandidates('linux'));
  for (const reply of replies.slice(0, 2)) {
    assert.notEqual(reply.code, 0, `${reply.encoder} has no device here`);
    assert.ok(reply.stderr.trim(), `${reply.encoder} says why`);
  }
  assert.equal(replies[2].code, 0);
  assert.equal(encoder, 'libx264');
  assert.equal(await pickEncoder(platform), 'libx264');
  assert.equal(replies.length, 3, 'remembered');
});

test('a two-rung conversion with the built command lines', { skip, timeout: 120000 }, async () => {
  const { platform } = host;
  const input = await makeClip('clip.mp4', ['-f', 'lavfi', '-i', 'testsrc2=s=854x480:r=30000/1001:d=7']);
  const probe = await probeFile(platform, input);
  const encoder = await pickEncoder(platform);
  const ladder = buildLadder(probe.width, probe.height);
  assert.deepEqual(ladder.map((r) => r.name), ['720p', '360p']);
  const outDir = platform.workDir('job-1');
  const records = [];

  for (const rung of ladder) {
    const dir = `${outDir}/${rung.name}`;
    await platform.remove(dir);
    await platform.mkdir(dir);
    const times = [];
    await runTool(platform, 'ffmpeg', renditionArgs({ input, outDir: dir, rung, probe, encoder }), {
      onStdoutLine: (line) => {
        const t = parseProgressTime(line);
        if (t !== null) times.push(t);
      },
    });
    assert.ok(times.length > 0 && times.at(-1) > 6.5, `progress read up to ${times.at(-1)}`);

    const playlist = parseMediaPlaylist(await platform.readText(`${dir}/index.m3u8`));
    assert.equal(playlist.ended, true, `${rung.name} ends with #EXT-X-ENDLIST`);
    assert.deepEqual(playlist.segments.map((s) => s.uri), ['seg_00001.ts', 'seg_00002.ts']);
    const sizes = Object.fromEntries((await platform.list(dir)).map(({ name, size }) => [name, size]));
    const measured = measureBandwidth(playlist.segments, sizes);
    assert.ok(measured.peak <= MAX_BANDWIDTH);

    const check = JSON.parse((await runTool(platform, 'ffprobe', segmentCheckArgs(`${dir}/seg_00001.ts`))).stdout).streams[0];
    records.push({
      name: rung.name, width: check.width, height: check.height, bandwidth: measured.peak,
      averageBandwidth: measured.average, codecs: codecString(check.profile, check.level), segments: playlist.segments.length,
    });

    for (const { uri } of playlist.segments) {
      const segment = join(dir, uri);
      const [first] = (await ffprobeJson(['-select_streams', 'v:0', '-read_intervals', '%+#1', '-show_entries', 'frame=key_frame,pict_type', segment])).frames;
      assert.deepEqual([first.key_frame, first.pict_type], [1, 'I'], `${rung.name}/${uri} starts on a key frame`);
    }
    const [audio] = (await ffprobeJson(['-select_streams', 'a:0', '-show_entries', 'stream=codec_name,channels,sample_rate', join(dir, 'seg_00001.ts')])).streams;
    assert.deepEqual([audio.codec_name, audio.channels, audio.sample_rate], ['aac', 2, '48000'], 'a silent source still gets stereo AAC');
  }

  const master = buildMaster(records, outputFps(probe.fps));
  await platform.writeText(`${outDir}/master.m3u8`, master);
  const lines = readFileSync(join(host.workDir, 'job-1', 'master.m3u8'), 'utf8').split('\n');
  const variants = lines.filter((l) => l.startsWith('#EXT-X-STREAM-INF:')).map((l) => Object.fromEntries(
    l.slice('#EXT-X-STREAM-INF:'.length).match(/[A-Z-]+=(?:"[^"]*"|[^,]*)/g).map((kv) => kv.split(/=(.*)/s).slice(0, 2)),
  ));
  assert.deepEqual(lines.filter((l) => l.endsWith('.m3u8')), ['720p/index.m3u8', '360p/index.m3u8']);

  const expected = { '720p': ['854x480', '"avc1.64001f,mp4a.40.2"'], '360p': ['640x358', '"avc1.4d401e,mp4a.40.2"'] };
  for (const [i, name] of ['720p', '360p'].entries()) {
    const dir = join(host.workDir, 'job-1', name);
    // Peak over the whole segments from the files on disk, never below the average.
    const { segments } = parseMediaPlaylist(readFileSync(join(dir, 'index.m3u8'), 'utf8'));
    const bytes = segments.map((s) => statSync(join(dir, s.uri)).size);
    const seconds = segments.reduce((sum, s) => sum + s.duration, 0);
    const average = (bytes.reduce((a, b) => a + b, 0) * 8) / seconds;
    const rates = segments.map((s, k) => (s.duration >= 1 ? (bytes[k] * 8) / s.duration : 0));
    const peak = Math.max(average, ...rates);
    assert.deepEqual(variants[i], {
      BANDWIDTH: String(Math.ceil(peak)),
      'AVERAGE-BANDWIDTH': String(Math.ceil(average)),
      RESOLUTION: expected[name][0],
      CODECS: expected[name][1],
      'FRAME-RATE': '29.970',
    }, name);
    assert.deepEqual(readdirSync(dir).sort(), ['index.m3u8', 'seg_00001.ts', 'seg_00002.ts']);
  }
});

test('single pictures: the poster is written, a frame past the end is a failure', { skip }, async () => {
  const { platform } = host;
  const input = join(src, 'talk.mp4');
  const dir = platform.workDir('job-2-edit');
  await platform.mkdir(dir);
  const poster = `${dir}/poster.jpg`;
  await runImage(platform, posterArgs({ input, output: poster, durationSec: 3 }), poster);
  const bytes = await platform.readBytes(poster);
  assert.deepEqual([...bytes.slice(0, 2)], [0xff, 0xd8], 'a JPEG');

  // ffmpeg exits 0 here without writing: the old picture must not pass for the new one.
  const frame = `${dir}/frame.jpg`;
  await runImage(platform, previewArgs({ input, output: frame, atSec: 1 }), frame);
  await assert.rejects(runImage(platform, previewArgs({ input, output: frame, atSec: 60 }), frame), { message: /^ffmpeg falló/ });
  const direct = await platform.run('ffmpeg', previewArgs({ input, output: `${dir}/other.jpg`, atSec: 60 }));
  assert.equal(direct.code, 0, 'ffmpeg itself calls this a success');
  assert.equal(await platform.stat(`${dir}/other.jpg`), null);
});
