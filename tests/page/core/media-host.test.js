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
  PROBE_ARGS, encoderCandidates, encoderTestArgs, parseProgressTime, posterArgs, previewArgs, renditionArgs, segmentCheckArgs,
} from '../../../src/core/media.js';
import { createHostPlatform, hostPlatformSkip } from '../../support/host-platform.js';

const skip = hostPlatformSkip() ?? false;
const run = promisify(execFile);
let host;
let src;

// Made with Debian's ffmpeg directly: these are the person's files, not the app's work.
async function makeClip(name, lavfi, { codec = ['-c:v', 'libx264', '-preset', 'ultrafast', '-pix_fmt', 'yuv420p'] } = {}) {
  const path = join(src, name);
  await run('ffmpeg', ['-hide_banner', '-v', 'error', '-y', ...lavfi, ...codec, path]);
  return path;
}

// A phone's way of storing a portrait video: landscape pixels and a rotation in the container.
async function rotated(name, from, degrees) {
  return makeClip(name, ['-i', await from, '-metadata:s:v', `rotate=${degrees}`], { codec: ['-c', 'copy'] });
}

// What ffprobe itself says, independently of the page's functions.
async function ffprobeJson(args) {
  const { stdout } = await run('ffprobe', ['-v', 'error', '-print_format', 'json', ...args]);
  return JSON.parse(stdout);
}

const lavfiVideo = (size, rate, sec) => ['-f', 'lavfi', '-i', `testsrc2=s=${size}:r=${rate}:d=${sec}`];
const lavfiTone = (sec) => ['-f', 'lavfi', '-i', `sine=f=440:d=${sec}`, '-c:a', 'aac', '-shortest'];
const NTSC = 30000 / 1001;

// The files a person brings, made once for every test below and all at the same time.
// The silent one lasts 7 s (one full 6 s segment and a short one); the others 2 s, as the
// 1080p one has the whole ladder to make.
const clips = {};
function makeClips() {
  const base = makeClip('base.mp4', lavfiVideo('640x360', 30, 2));
  const made = {
    hd: makeClip('hd-2997.mp4', [...lavfiVideo('1920x1080', '30000/1001', 2), ...lavfiTone(2)]),
    silent: makeClip('mudo-720p25.mp4', lavfiVideo('1280x720', 25, 7)),
    sd: makeClip('sd-854x480.mp4', lavfiVideo('854x480', 30, 2)),
    rotated: rotated('telefono.mov', base, 90),
    upsideDown: rotated('invertido.mov', base, 180),
    sar: makeClip('pal-16-15.mp4', [...lavfiVideo('720x576', 25, 2), '-vf', 'setsar=16/15']),
    talk: makeClip('talk.mp4', [...lavfiVideo('640x360', 25, 3), ...lavfiTone(3)]),
    noise: (async () => {
      const path = join(src, 'ruido.mp4');
      writeFileSync(path, Buffer.from(Array.from({ length: 4096 }, (_, i) => (i * 7919 + 13) % 251)));
      return path;
    })(),
  };
  return Promise.all(Object.entries(made).map(async ([key, promise]) => { clips[key] = await promise; }));
}

before(async () => {
  if (skip) return;
  host = await createHostPlatform();
  src = join(host.workDir, 'src');
  mkdirSync(src, { recursive: true });
  await makeClips();
});

after(async () => {
  await host?.close();
});

const ladderOf = (probe) => buildLadder(probe.width, probe.height).map((r) => `${r.name} ${r.width}x${r.height} ${r.videoBitrate}`);

test('probe and ladder of real files through the host\'s ffprobe', { skip }, async (t) => {
  const cases = [
    // clip, duration, media description without the duration, ladder
    ['hd', 2, { width: 1920, height: 1080, fps: NTSC, hasAudio: true, videoCodec: 'h264' },
      ['1080p 1920x1080 4700000', '720p 1280x720 2650000', '360p 640x360 700000']],
    ['silent', 7, { width: 1280, height: 720, fps: 25, hasAudio: false, videoCodec: 'h264' },
      ['720p 1280x720 2650000', '360p 640x360 700000']],
    ['sd', 2, { width: 854, height: 480, fps: 30, hasAudio: false, videoCodec: 'h264' },
      ['720p 854x480 1443000', '360p 640x358 697000']],
    ['rotated', 2, { width: 360, height: 640, fps: 30, hasAudio: false, videoCodec: 'h264' },
      ['360p 360x640 700000']],
    ['upsideDown', 2, { width: 640, height: 360, fps: 30, hasAudio: false, videoCodec: 'h264' },
      ['360p 640x360 700000']],
    ['sar', 2, { width: 768, height: 576, fps: 25, hasAudio: false, videoCodec: 'h264' },
      ['720p 768x576 1528000', '360p 480x360 600000']],
  ];
  for (const [clip, seconds, expected, ladder] of cases) {
    await t.test(clip, async () => {
      const probe = await probeFile(host.platform, clips[clip]);
      assert.ok(Math.abs(probe.durationSec - seconds) < 0.1, `duration ${probe.durationSec}`);
      assert.deepEqual({ ...probe, durationSec: seconds }, { durationSec: seconds, ...expected, container: 'mov' });
      assert.deepEqual(ladderOf(probe), ladder);
    });
  }
  await t.test('the same reply read by parseProbe from PROBE_ARGS', async () => {
    const reply = await runTool(host.platform, 'ffprobe', PROBE_ARGS(clips.rotated));
    const stream = JSON.parse(reply.stdout).streams[0];
    assert.equal(Math.abs(stream.side_data_list[0].rotation), 90, 'the rotation is in the side data');
    assert.deepEqual([stream.width, stream.height], [640, 360]);
  });
  await t.test('random bytes named .mp4 are an ffprobe failure', async () => {
    await assert.rejects(probeFile(host.platform, clips.noise), { message: /^ffprobe falló: .*ruido\.mp4/ });
  });
});

test('pickEncoder on this machine: the first candidate whose test encode passes', { skip }, async () => {
  // What each candidate does here, asked of ffmpeg directly.
  const works = async (encoder) => {
    try {
      await run('ffmpeg', encoderTestArgs(encoder));
      return true;
    } catch {
      return false;
    }
  };
  const candidates = encoderCandidates('linux');
  const working = await Promise.all(candidates.map(works));
  const first = working.indexOf(true);
  assert.ok(first >= 0, 'libx264 at least encodes on any machine with Debian\'s ffmpeg');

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
  assert.equal(encoder, candidates[first]);
  assert.deepEqual(replies.map((r) => r.encoder), candidates.slice(0, first + 1));
  // Without a GPU (the usual test machine) nvenc and qsv fail cleanly, saying why.
  for (const reply of replies.slice(0, first)) {
    assert.notEqual(reply.code, 0, `${reply.encoder} has no device here`);
    assert.ok(reply.stderr.trim(), `${reply.encoder} says why`);
  }
  assert.equal(replies[first].code, 0);
  if (!working[0] && !working[1]) assert.equal(encoder, 'libx264');
  assert.equal(await pickEncoder(platform), encoder);
  assert.equal(replies.length, first + 1, 'remembered');
});

// One rendition as the conversion makes it, checked the way the conversion checks it.
async function makeRendition(platform, { input, outDir, rung, probe, encoder, segments }) {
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
  assert.ok(times.length > 0 && times.at(-1) > probe.durationSec - 0.5, `progress read up to ${times.at(-1)}`);

  const playlist = parseMediaPlaylist(await platform.readText(`${dir}/index.m3u8`));
  assert.equal(playlist.ended, true, `${rung.name} ends with #EXT-X-ENDLIST`);
  assert.deepEqual(playlist.segments.map((s) => s.uri), segments);
  const sizes = Object.fromEntries((await platform.list(dir)).map(({ name, size }) => [name, size]));
  const measured = measureBandwidth(playlist.segments, sizes);
  assert.ok(measured.peak <= MAX_BANDWIDTH);

  const check = JSON.parse((await runTool(platform, 'ffprobe', segmentCheckArgs(`${dir}/seg_00001.ts`))).stdout).streams[0];
  return {
    name: rung.name, width: check.width, height: check.height, bandwidth: measured.peak,
    averageBandwidth: measured.average, codecs: codecString(check.profile, check.level), segments: playlist.segments.length,
  };
}

test('whole ladders converted with the built command lines', { skip }, async (t) => {
  const { platform } = host;
  const encoder = await pickEncoder(platform);
  const cases = [
    // clip, job, segments, FRAME-RATE, variants in master order: name, RESOLUTION, CODECS
    ['hd', 'job-hd', ['seg_00001.ts'], '29.970', [['720p', '1280x720', 'avc1.64001f'], ['1080p', '1920x1080', 'avc1.640028'], ['360p', '640x360', 'avc1.4d401e']]],
    ['silent', 'job-mudo', ['seg_00001.ts', 'seg_00002.ts'], '25.000', [['720p', '1280x720', 'avc1.64001f'], ['360p', '640x360', 'avc1.4d401e']]],
  ];
  for (const [clip, job, segments, frameRate, expected] of cases) {
    await t.test(clip, async () => {
      const input = clips[clip];
      const probe = await probeFile(platform, input);
      const outDir = platform.workDir(job);
      const ladder = buildLadder(probe.width, probe.height);
      // The renditions of one ladder at once, as fast as the machine allows; the app makes
      // them one after another, with the same command lines.
      const records = await Promise.all(ladder.map((rung) => makeRendition(platform, { input, outDir, rung, probe, encoder, segments })));

      const master = buildMaster(records, outputFps(probe.fps));
      await platform.writeText(`${outDir}/master.m3u8`, master);
      const lines = readFileSync(join(host.workDir, job, 'master.m3u8'), 'utf8').split('\n');
      const variants = lines.filter((l) => l.startsWith('#EXT-X-STREAM-INF:')).map((l) => Object.fromEntries(
        l.slice('#EXT-X-STREAM-INF:'.length).match(/[A-Z-]+=(?:"[^"]*"|[^,]*)/g).map((kv) => kv.split(/=(.*)/s).slice(0, 2)),
      ));
      assert.deepEqual(lines.filter((l) => l.endsWith('.m3u8')), expected.map(([name]) => `${name}/index.m3u8`));

      for (const [i, [name, resolution, codecs]] of expected.entries()) {
        const dir = join(host.workDir, job, name);
        // Peak over the whole segments from the files on disk, never below the average.
        const listed = parseMediaPlaylist(readFileSync(join(dir, 'index.m3u8'), 'utf8')).segments;
        const bytes = listed.map((s) => statSync(join(dir, s.uri)).size);
        const seconds = listed.reduce((sum, s) => sum + s.duration, 0);
        const average = (bytes.reduce((a, b) => a + b, 0) * 8) / seconds;
        const rates = listed.map((s, k) => (s.duration >= 1 ? (bytes[k] * 8) / s.duration : 0));
        const peak = Math.max(average, ...rates);
        assert.deepEqual(variants[i], {
          BANDWIDTH: String(Math.ceil(peak)),
          'AVERAGE-BANDWIDTH': String(Math.ceil(average)),
          RESOLUTION: resolution,
          CODECS: `"${codecs},mp4a.40.2"`,
          'FRAME-RATE': frameRate,
        }, name);
        assert.deepEqual(readdirSync(dir).sort(), ['index.m3u8', ...segments]);

        for (const uri of segments) {
          const [first] = (await ffprobeJson(['-select_streams', 'v:0', '-read_intervals', '%+#1', '-show_entries', 'frame=key_frame,pict_type', join(dir, uri)])).frames;
          assert.deepEqual([first.key_frame, first.pict_type], [1, 'I'], `${name}/${uri} starts on a key frame`);
        }
        // With or without a sound track in the source, every rendition carries stereo AAC.
        const [audio] = (await ffprobeJson(['-select_streams', 'a:0', '-show_entries', 'stream=codec_name,channels,sample_rate', join(dir, 'seg_00001.ts')])).streams;
        assert.deepEqual([audio.codec_name, audio.channels, audio.sample_rate], ['aac', 2, '48000'], `${name} has stereo AAC`);
      }
    });
  }
});

test('single pictures: the poster is written, a frame past the end is a failure', { skip }, async () => {
  const { platform } = host;
  const input = clips.talk;
  const dir = platform.workDir('job-2-edit');
  await platform.mkdir(dir);
  const poster = `${dir}/poster.jpg`;
  await runImage(platform, posterArgs({ input, output: poster, durationSec: 3 }), poster);
  const bytes = await platform.readBytes(poster);
  assert.deepEqual([...bytes.slice(0, 2)], [0xff, 0xd8], 'a JPEG');

  // ffmpeg exits 0 here without writing: the old picture must not pass for the new one.
  const frame = `${dir}/frame.jpg`;
  await runImage(platform, previewArgs({ input, output: frame, atSec: 1 }), frame);
  const good = readFileSync(join(host.workDir, 'job-2-edit', 'frame.jpg'));
  await assert.rejects(runImage(platform, previewArgs({ input, output: frame, atSec: 60 }), frame), { message: /^ffmpeg falló/ });
  assert.deepEqual(readFileSync(join(host.workDir, 'job-2-edit', 'frame.jpg')), good, 'the previous picture is kept');
  const direct = await platform.run('ffmpeg', previewArgs({ input, output: `${dir}/other.jpg`, atSec: 60 }));
  assert.equal(direct.code, 0, 'ffmpeg itself calls this a success');
  assert.equal(await platform.stat(`${dir}/other.jpg`), null);
});
