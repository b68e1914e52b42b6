import { test } from 'node:test';
import assert from 'node:assert/strict';

import { pickEncoder, probeFile, runImage, runTool } from '../../../src/core/convert.js';
import { NOT_VIDEO, PROBE_ARGS, countPacketsArgs } from '../../../src/core/media.js';
import { Studio } from '../../../src/core/studio.js';
import { createFakePlatform } from '../../support/fake-platform.js';

// A fake platform whose `run` answers from `answer(tool, args, opts)` and records every call.
function withRun(answer, { os = 'linux', overrides = {} } = {}) {
  const calls = [];
  const { platform } = createFakePlatform({
    os,
    overrides: {
      async run(tool, args, opts = {}) {
        calls.push({ tool, args, opts });
        return answer(tool, args, opts);
      },
      ...overrides,
    },
  });
  return { platform, calls };
}

const ok = (stdout = '') => ({ code: 0, stdout, stderr: '' });
const encoderOf = (args) => args[args.indexOf('-c:v') + 1];

test('runTool: the reply on success, "<tool> falló: <last three lines>" otherwise', async (t) => {
  const cases = [
    ['code 0', { code: 0, stdout: 'x', stderr: 'aviso' }, null],
    ['the last three lines of stderr', { code: 1, stdout: '', stderr: '\n uno\ndos\r\ntres\ncuatro \n\n' }, 'ffmpeg falló: dos tres cuatro'],
    ['one line', { code: 234, stdout: '', stderr: 'in.mp4: No such file or directory\n' }, 'ffmpeg falló: in.mp4: No such file or directory'],
    ['empty stderr gives the code', { code: -1, stdout: '', stderr: '  \n' }, 'ffmpeg falló: código -1'],
  ];
  for (const [name, reply, message] of cases) {
    await t.test(name, async () => {
      const { platform, calls } = withRun(() => reply);
      const line = () => {};
      const run = runTool(platform, 'ffmpeg', ['-i', 'in.mp4'], { onStdoutLine: line });
      if (message) await assert.rejects(run, { message });
      else assert.equal(await run, reply);
      assert.deepEqual(calls[0].args, ['-i', 'in.mp4']);
      assert.equal(calls[0].opts.onStdoutLine, line);
    });
  }
});

test('runTool: a signal aborted by the time the run returns is a cancellation, whatever the code', async () => {
  const controller = new AbortController();
  const { platform } = withRun(() => {
    controller.abort();
    return ok();
  });
  await assert.rejects(runTool(platform, 'ffprobe', [], { signal: controller.signal }), { name: 'AbortError', message: 'Cancelado' });
});

test('probeFile runs ffprobe with PROBE_ARGS and applies the 4-hour limit', async (t) => {
  const doc = (duration) => JSON.stringify({ streams: [{ codec_type: 'video', codec_name: 'h264', width: 640, height: 360, avg_frame_rate: '25/1' }], format: { duration, format_name: 'matroska,webm' } });
  await t.test('exactly 14,400 s is accepted', async () => {
    const { platform, calls } = withRun(() => ok(doc('14400.000000')));
    const signal = new AbortController().signal;
    const probe = await probeFile(platform, '/v/a.mp4', signal);
    assert.deepEqual(probe, { durationSec: 14400, width: 640, height: 360, fps: 25, hasAudio: false, videoCodec: 'h264', container: 'matroska' });
    assert.deepEqual(calls.map((c) => [c.tool, c.args, c.opts.signal, c.opts.onStdoutLine]), [['ffprobe', PROBE_ARGS('/v/a.mp4'), signal, undefined]]);
  });
  await t.test('14,400.001 s is refused', async () => {
    const { platform } = withRun(() => ok(doc('14400.001')));
    await assert.rejects(probeFile(platform, '/v/a.mp4'), { message: 'El video dura más de 4 horas, el máximo permitido' });
  });
  await t.test('an ffprobe failure and output that is not JSON pass through', async () => {
    const failing = withRun(() => ({ code: 1, stdout: '', stderr: '/v/a.mp4: Invalid data found when processing input' }));
    await assert.rejects(probeFile(failing.platform, '/v/a.mp4'), { message: 'ffprobe falló: /v/a.mp4: Invalid data found when processing input' });
    const garbled = withRun(() => ok('no es json'));
    await assert.rejects(probeFile(garbled.platform, '/v/a.mp4'), SyntaxError);
  });
});

test('probeFile refuses a file with no packet of its own or outside the allowed containers', async () => {
  const stream = { codec_type: 'video', codec_name: 'h264', width: 640, height: 360, avg_frame_rate: '25/1' };
  const cases = [
    // [name, ffprobe's reply, error]
    ['tracks whose data is elsewhere: not one packet', { packets: [], streams: [stream], format: { duration: '1', format_name: 'mov,mp4' } }, NOT_VIDEO],
    ['a demuxer outside the list, as an ffprobe that ignored the allowlist names it', { streams: [stream], format: { duration: '1', format_name: 'hls' } }, NOT_VIDEO],
    ['no format name at all', { streams: [stream], format: { duration: '1' } }, NOT_VIDEO],
    ['one packet in an allowed container', { packets: [{ stream_index: 0 }], streams: [stream], format: { duration: '1', format_name: 'mov,mp4' } }, null],
  ];
  for (const [name, reply, error] of cases) {
    const { platform } = withRun(() => ok(JSON.stringify(reply)));
    const probing = probeFile(platform, '/v/a.mp4');
    if (error) await assert.rejects(probing, { message: error }, name);
    else assert.equal((await probing).container, 'mov', name);
  }
});

test('probeFile measures a bare MPEG video stream by counting its pictures, up to one past four hours', async () => {
  const bare = (format, rates = { avg_frame_rate: '25/1' }) => JSON.stringify({
    packets: [{ stream_index: 0 }],
    streams: [{ codec_type: 'video', codec_name: 'mpeg2video', width: 320, height: 240, ...rates }],
    format: { format_name: 'mpegvideo', size: '1000', ...format },
  });
  // ffprobe's count: one line per picture with its size; `bytes` spread over them.
  const count = (pictures, bytes = 1000) => Array.from({ length: pictures }, (_, i) => (i === 0 ? bytes - (pictures - 1) : 1)).join('\n');
  const TOO_LONG = 'El video dura más de 4 horas, el máximo permitido';
  const cases = [
    // [name, ffprobe's reply, its count (null: none is run), the count's limit, duration or error]
    ['MPEG-2: no length at all', bare({}), count(100), 360001, 4],
    ['MPEG-1: a length guessed from a "variable" rate mark', bare({ duration: '0.048254' }), count(100), 360001, 4],
    ['the frame rate read from r_frame_rate', bare({}, { avg_frame_rate: '0/0', r_frame_rate: '30000/1001' }), count(300), 431569, 10.01],
    ['no picture counted', bare({}), '', 360001, 'No se pudo leer la duración del video'],
    ['no frame rate: nothing to count by', bare({}, { avg_frame_rate: '0/0', r_frame_rate: '0/0' }), null, 0, 'No se pudo leer la duración del video'],
    ['exactly four hours, every byte in a picture', bare({ size: '400000' }), count(360000, 400000), 360001, 14400],
    ['the count stopped one picture past four hours, the rest unread', bare({ size: '9000000' }), count(360001, 400000), 360001, TOO_LONG],
    // ffprobe dropped what it could not hold: the pictures do not hold the file's bytes.
    ['pictures short of the file by a run of data that is no picture', bare({ size: '10737418240' }), count(250, 361118), 360001, NOT_VIDEO],
    ['one byte short', bare({ size: '1001' }), count(100), 360001, NOT_VIDEO],
  ];
  for (const [name, reply, counted, limit, expected] of cases) {
    const { platform, calls } = withRun((tool, args) => ok(args.includes('-read_intervals') && args.includes('packet=size') ? counted : reply));
    const probing = probeFile(platform, '/v/captura.mpg');
    if (typeof expected === 'string') {
      await assert.rejects(probing, { message: expected }, name);
    } else {
      const probe = await probing;
      assert.equal(probe.durationSec.toFixed(2), expected.toFixed(2), name);
      assert.equal(probe.container, 'mpegvideo', name);
    }
    const runs = counted === null ? [PROBE_ARGS('/v/captura.mpg')] : [PROBE_ARGS('/v/captura.mpg'), countPacketsArgs('/v/captura.mpg', limit)];
    assert.deepEqual(calls.map((c) => c.args), runs, name);
  }
  // Any other container is taken at its word, with one run.
  const { platform, calls } = withRun(() => ok(JSON.stringify({ streams: [{ codec_type: 'video', avg_frame_rate: '25/1' }], format: { duration: '3', format_name: 'mpeg' } })));
  assert.equal((await probeFile(platform, '/v/dvd.mpg')).durationSec, 3);
  assert.equal(calls.length, 1);
});

test('probeFile gives its signal to each of its ffprobe runs', async () => {
  const reply = JSON.stringify({
    packets: [{ stream_index: 0 }], streams: [{ codec_type: 'video', avg_frame_rate: '25/1' }], format: { format_name: 'mpegvideo', size: '10' },
  });
  const { platform, calls } = withRun((tool, args) => ok(args.includes('packet=size') ? '10' : reply));
  const { signal } = new AbortController();
  await probeFile(platform, '/v/captura.mpg', signal);
  assert.equal(calls.length, 2);
  for (const call of calls) assert.equal(call.opts?.signal, signal);
});

test('pickEncoder takes the first candidate whose test encode passes and remembers it for that platform', async (t) => {
  const cases = [
    ['linux, no GPU: libx264 after two failed tests', 'linux', ['libx264'], ['h264_nvenc', 'h264_qsv', 'libx264'], 'libx264'],
    ['linux with NVENC: the first one', 'linux', ['h264_nvenc', 'libx264'], ['h264_nvenc'], 'h264_nvenc'],
    ['linux with Quick Sync', 'linux', ['h264_qsv', 'libx264'], ['h264_nvenc', 'h264_qsv'], 'h264_qsv'],
    ['another system where only h264_mf passes', 'windows', ['h264_mf'], ['h264_nvenc', 'h264_qsv', 'h264_amf', 'h264_mf'], 'h264_mf'],
    ['mac', 'mac', ['h264_videotoolbox'], ['h264_videotoolbox'], 'h264_videotoolbox'],
  ];
  for (const [name, os, working, tried, expected] of cases) {
    await t.test(name, async () => {
      const { platform, calls } = withRun((tool, args) => (working.includes(encoderOf(args)) ? ok() : { code: 1, stdout: '', stderr: 'Cannot load libcuda.so.1' }), { os });
      assert.equal(await pickEncoder(platform), expected);
      assert.deepEqual(calls.map((c) => encoderOf(c.args)), tried);
      assert.ok(calls.every((c) => c.tool === 'ffmpeg' && c.opts.signal === undefined && c.opts.onStdoutLine === undefined));
      // Remembered: no more test encodes for this platform object.
      assert.equal(await pickEncoder(platform), expected);
      assert.equal(calls.length, tried.length);
    });
  }
  await t.test('another platform object searches again', async () => {
    const first = withRun(() => ok());
    const second = withRun(() => ok());
    await pickEncoder(first.platform);
    await pickEncoder(second.platform);
    assert.equal(second.calls.length, 1);
  });
});

test('pickEncoder: a failed search is not remembered, a refused run ends the search', async () => {
  let installed = false;
  const { platform, calls } = withRun((tool, args) => (installed && encoderOf(args) === 'libx264' ? ok() : { code: 1, stdout: '', stderr: 'no' }));
  await assert.rejects(pickEncoder(platform), { message: 'No se encontró un codificador H.264 en este computador' });
  assert.equal(calls.length, 3);
  installed = true;
  assert.equal(await pickEncoder(platform), 'libx264');
  assert.equal(calls.length, 6);

  const refused = withRun(() => {
    throw new Error('No se pudo iniciar ffmpeg: No such file or directory');
  });
  await assert.rejects(pickEncoder(refused.platform), { message: 'No se pudo iniciar ffmpeg: No such file or directory' });
  assert.equal(refused.calls.length, 1);
});

test('Studio.encoder(): the settings screen gets the same remembered pick as the conversions', async () => {
  let working = [];
  const { platform, calls } = withRun((tool, args) => (working.includes(encoderOf(args)) ? ok() : { code: 1, stdout: '', stderr: 'no device' }));
  const studio = new Studio({ platform, base: 'https://mirelo.test/api/studio/v1' });
  await assert.rejects(studio.encoder(), { message: 'No se encontró un codificador H.264 en este computador' });
  working = ['h264_qsv', 'libx264'];
  assert.equal(await studio.encoder(), 'h264_qsv');
  assert.deepEqual(calls.map((c) => encoderOf(c.args)), ['h264_nvenc', 'h264_qsv', 'libx264', 'h264_nvenc', 'h264_qsv']);
  // The conversion's own call and the next opening of the tab test nothing more.
  assert.equal(await pickEncoder(platform), 'h264_qsv');
  assert.equal(await studio.encoder(), 'h264_qsv');
  assert.equal(calls.length, 5);
});

// A work folder in memory with an older frame.jpg, and an ffmpeg that writes (or not) its picture.
function pictureHost({ writes = null, code = 0, old = true }) {
  let clock = 1000;
  const files = new Map(old ? [['/w/e/frame.jpg', { size: 5000, mtimeMs: clock }]] : []);
  const log = [];
  const { platform } = withRun(
    (tool, args) => {
      log.push('run');
      clock += 40;
      if (writes !== null) files.set(args.at(-1), { size: writes, mtimeMs: clock });
      return { code, stdout: '', stderr: code ? 'Conversion failed!' : '' };
    },
    {
      overrides: {
        async stat(path) {
          log.push(`stat ${path}`);
          return files.get(path) ?? null;
        },
      },
    },
  );
  return { platform, log, files };
}

test('runImage: a picture counts only when the run wrote it; otherwise the old one stays as it was', async (t) => {
  const args = ['-hide_banner', '-ss', '99.000', '-i', 'in.mp4', '/w/e/frame.jpg'];
  const FAILED = { message: 'ffmpeg falló: no se obtuvo la imagen' };
  const cases = [
    // name, host, expected failure, frame.jpg afterwards
    ['a new picture over an old one', { writes: 1234 }, null, 1234],
    ['a new picture where there was none', { writes: 1234, old: false }, null, 1234],
    ['a new picture of the same size', { writes: 5000 }, null, 5000],
    ['exit 0 past the last frame, nothing written', {}, FAILED, 5000],
    ['exit 0, nothing written and no old picture', { old: false }, FAILED, undefined],
    ['an empty file written', { writes: 0 }, FAILED, 0],
    ['a failed run keeps its own text', { code: 1 }, { message: 'ffmpeg falló: Conversion failed!' }, 5000],
  ];
  for (const [name, host, failure, size] of cases) {
    await t.test(name, async () => {
      const { platform, log, files } = pictureHost(host);
      const run = runImage(platform, args, '/w/e/frame.jpg');
      if (failure) await assert.rejects(run, failure);
      else assert.equal((await run).code, 0);
      assert.equal(files.get('/w/e/frame.jpg')?.size, size);
      assert.deepEqual(log, host.code ? ['stat /w/e/frame.jpg', 'run'] : ['stat /w/e/frame.jpg', 'run', 'stat /w/e/frame.jpg']);
    });
  }
});
