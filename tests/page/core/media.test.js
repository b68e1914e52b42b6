import { test } from 'node:test';
import assert from 'node:assert/strict';

import {
  PROBE_ARGS,
  encoderArgs,
  fromSource,
  encoderCandidates,
  encoderTestArgs,
  isHardwareEncoder,
  parseProbe,
  parseProgressSpeed,
  parseProgressTime,
  posterArgs,
  previewArgs,
  renditionArgs,
  thumbsArgs,
  thumbsPlan,
} from '../../../src/core/media.js';
import { buildLadder } from '../../../src/core/ladder.js';
import { withTrim } from '../../../src/core/trim.js';

// An ffprobe document: one video stream (overridable) and, unless told, one audio stream.
function probeDoc({ video = {}, format = { duration: '12.500000', format_name: 'mov,mp4,m4a,3gp,3g2,mj2' }, audio = true, extra = [] } = {}) {
  const streams = [
    ...extra,
    { index: 0, codec_name: 'h264', codec_type: 'video', width: 1920, height: 1080, sample_aspect_ratio: '1:1',
      avg_frame_rate: '30/1', r_frame_rate: '30/1', duration: '12.480000', disposition: { attached_pic: 0 }, ...video },
    ...(audio ? [{ index: 1, codec_name: 'aac', codec_type: 'audio', disposition: { attached_pic: 0 } }] : []),
  ];
  return { streams, ...(format === undefined ? {} : { format }) };
}

const SOURCE_GUARD = ['-protocol_whitelist', 'file', '-format_whitelist', 'mov,matroska,avi,mpegts,mpeg,mpegvideo,asf,flv,mxf'];

test('PROBE_ARGS asks for the format, every stream and the first packet as JSON of a local file in an allowed container, the file last', () => {
  assert.deepEqual(PROBE_ARGS('/v/a b.mp4'), ['-v', 'error', ...SOURCE_GUARD, '-print_format', 'json', '-show_format', '-show_streams', '-show_entries', 'packet=stream_index', '-read_intervals', '%+#1', '/v/a b.mp4']);
});

test('fromSource names the probed demuxer before the first input only, never an unknown one', async (t) => {
  const args = ['-hide_banner', '-ss', '1.000', '-i', '/v/a.mkv', '-f', 'lavfi', '-i', 'anullsrc', 'out'];
  const cases = [
    ['a probed container', { container: 'matroska' }, [...SOURCE_GUARD, '-f', 'matroska']],
    ['a job from before containers were kept', {}, SOURCE_GUARD],
    ['a name outside the list is never passed on', { container: 'hls' }, SOURCE_GUARD],
  ];
  for (const [name, probe, guard] of cases) {
    await t.test(name, () => {
      assert.deepEqual(fromSource(args, probe), ['-hide_banner', '-ss', '1.000', ...guard, '-i', '/v/a.mkv', '-f', 'lavfi', '-i', 'anullsrc', 'out']);
    });
  }
});

test('parseProbe reads the media description', async (t) => {
  const cases = [
    ['plain 1080p, from text', JSON.stringify(probeDoc()), { durationSec: 12.5, width: 1920, height: 1080, fps: 30, hasAudio: true, videoCodec: 'h264', container: 'mov' }],
    // The container is the allowed demuxer among ffprobe's names, or none.
    ['Matroska or WebM', probeDoc({ format: { duration: '1', format_name: 'matroska,webm' } }), { container: 'matroska' }],
    ['MPEG-TS', probeDoc({ format: { duration: '1', format_name: 'mpegts' } }), { container: 'mpegts' }],
    ['a playlist', probeDoc({ format: { duration: '1', format_name: 'hls' } }), { container: null }],
    ['no format name', probeDoc({ format: { duration: '1' } }), { container: null }],
    ['rotation -90 in side data swaps the sides', probeDoc({ video: { side_data_list: [{ side_data_type: 'Display Matrix', rotation: -90 }] } }), { width: 1080, height: 1920 }],
    ['rotation 270 in side data swaps', probeDoc({ video: { side_data_list: [{ side_data_type: 'x' }, { rotation: 270 }] } }), { width: 1080, height: 1920 }],
    ['rotation 180 keeps the sides', probeDoc({ video: { side_data_list: [{ rotation: 180 }] } }), { width: 1920, height: 1080 }],
    ['tags.rotate "90" when there is no side data', probeDoc({ video: { tags: { rotate: '90' } } }), { width: 1080, height: 1920 }],
    ['side data wins over tags', probeDoc({ video: { side_data_list: [{ rotation: 0 }], tags: { rotate: '90' } } }), { width: 1920, height: 1080 }],
    ['SAR 16:15 widens 720x576 to 768', probeDoc({ video: { width: 720, height: 576, sample_aspect_ratio: '16:15' } }), { width: 768, height: 576 }],
    ['SAR 0:1 keeps the size', probeDoc({ video: { width: 720, height: 576, sample_aspect_ratio: '0:1' } }), { width: 720, height: 576 }],
    ['SAR then rotation', probeDoc({ video: { width: 720, height: 576, sample_aspect_ratio: '16:15', tags: { rotate: '-90' } } }), { width: 576, height: 768 }],
    ['avg 0/0 falls back to r_frame_rate', probeDoc({ video: { avg_frame_rate: '0/0', r_frame_rate: '30000/1001' } }), { fps: 30000 / 1001 }],
    ['both 0/0 give 0', probeDoc({ video: { avg_frame_rate: '0/0', r_frame_rate: '0/0' } }), { fps: 0 }],
    ['no audio stream', probeDoc({ audio: false }), { hasAudio: false }],
    ['the attached cover before the video is skipped', probeDoc({ extra: [{ codec_type: 'video', codec_name: 'mjpeg', width: 600, height: 600, disposition: { attached_pic: 1 } }] }), { width: 1920, videoCodec: 'h264' }],
    ['missing format.duration takes the stream', probeDoc({ format: {} }), { durationSec: 12.48 }],
    ['null format.duration takes the stream', probeDoc({ format: { duration: null } }), { durationSec: 12.48 }],
    ['no size passes as not a number', probeDoc({ video: { width: undefined, height: undefined } }), { width: NaN, height: NaN }],
  ];
  for (const [name, doc, expected] of cases) {
    await t.test(name, () => {
      const probe = parseProbe(doc);
      assert.deepEqual(Object.keys(probe), ['durationSec', 'width', 'height', 'fps', 'hasAudio', 'videoCodec', 'container']);
      for (const [key, value] of Object.entries(expected)) assert.deepEqual(probe[key], value, key);
    });
  }
});

test('parseProbe refuses files it cannot describe', async (t) => {
  const cases = [
    ['an audio file with only an attached picture', probeDoc({ video: { codec_name: 'png', disposition: { attached_pic: 1 } } }), 'El archivo no tiene video'],
    ['no streams at all', { format: { duration: '3' } }, 'El archivo no tiene video'],
    ['format.duration "abc", although the stream has one', probeDoc({ format: { duration: 'abc' } }), 'No se pudo leer la duración del video'],
    ['duration 0', probeDoc({ format: { duration: '0.000000' } }), 'No se pudo leer la duración del video'],
    ['no duration anywhere', probeDoc({ format: {}, video: { duration: undefined } }), 'No se pudo leer la duración del video'],
  ];
  for (const [name, doc, message] of cases) {
    await t.test(name, () => assert.throws(() => parseProbe(doc), { message }));
  }
  assert.throws(() => parseProbe('{not json'), SyntaxError);
});

test('encoder candidates by system, the test encode and what counts as hardware', () => {
  assert.deepEqual(encoderCandidates('linux'), ['h264_nvenc', 'h264_qsv', 'libx264']);
  assert.deepEqual(encoderCandidates('mac'), ['h264_videotoolbox']);
  assert.deepEqual(encoderCandidates('windows'), ['h264_nvenc', 'h264_qsv', 'h264_amf', 'h264_mf']);
  assert.deepEqual(encoderTestArgs('libx264'), ['-hide_banner', '-v', 'error', '-f', 'lavfi', '-i', 'color=c=black:s=640x360:r=30:d=0.5',
    '-pix_fmt', 'yuv420p', '-c:v', 'libx264', '-b:v', '800k', '-f', 'null', '-']);
  assert.equal(encoderTestArgs('h264_qsv')[8], 'nv12');
  assert.equal(encoderTestArgs('h264_mf')[8], 'nv12');
  assert.equal(encoderTestArgs('h264_nvenc')[8], 'yuv420p');
  assert.deepEqual(['h264_videotoolbox', 'h264_nvenc', 'h264_qsv', 'h264_amf', 'h264_mf', 'libx264'].map(isHardwareEncoder),
    [true, true, true, true, false, false]);
});

test('encoderArgs per encoder, with the rate arguments', () => {
  const high = { profile: 'high', level: '4.0' };
  const main = { profile: 'main', level: '3.0' };
  const rate = ['-b:v', '4700k', '-maxrate', '5170k', '-bufsize', '9400k'];
  const cases = [
    ['h264_videotoolbox', high, ['-c:v', 'h264_videotoolbox', '-allow_sw', '1', '-profile:v', 'high', '-level:v', '4.0', ...rate]],
    ['h264_nvenc', high, ['-c:v', 'h264_nvenc', '-preset', 'p5', '-rc', 'vbr', '-forced-idr', '1', '-profile:v', 'high', '-level:v', '4.0', ...rate]],
    ['h264_qsv', high, ['-c:v', 'h264_qsv', '-forced_idr', '1', '-profile:v', 'high', ...rate]],
    ['h264_amf', high, ['-c:v', 'h264_amf', '-rc', 'vbr_peak', '-forced_idr', '1', '-profile:v', 'high', '-level:v', '4.0', ...rate]],
    ['h264_mf', high, ['-c:v', 'h264_mf', '-rate_control', 'pc_vbr', '-profile:v', '100', ...rate]],
    ['h264_mf', main, ['-c:v', 'h264_mf', '-rate_control', 'pc_vbr', '-profile:v', '77', ...rate]],
    ['libx264', main, ['-c:v', 'libx264', '-preset', 'veryfast', '-profile:v', 'main', '-level:v', '3.0', ...rate]],
  ];
  for (const [encoder, rung, expected] of cases) assert.deepEqual(encoderArgs(encoder, rung, 4700000), expected, encoder);
  assert.deepEqual(encoderArgs('libx264', main, 697000).slice(-6), ['-b:v', '697k', '-maxrate', '767k', '-bufsize', '1394k']);
  assert.throws(() => encoderArgs('h264_vaapi', high, 1000000), { message: 'Codificador no soportado: h264_vaapi' });
});

test('renditionArgs: the whole list for a source with audio', () => {
  const [rung] = buildLadder(1920, 1080);
  const args = renditionArgs({ input: '/v/in.mov', outDir: '/w/j/1080p', rung, probe: { fps: 30000 / 1001, hasAudio: true }, encoder: 'libx264' });
  assert.deepEqual(args, [
    '-hide_banner', '-nostdin', '-y', '-v', 'error', '-progress', 'pipe:1', '-i', '/v/in.mov',
    '-map', '0:V:0', '-map', '0:a:0', '-sn', '-dn', '-map_metadata', '-1', '-map_chapters', '-1',
    '-vf', 'fps=29.97,scale=1920:1080,setsar=1,format=yuv420p',
    '-c:v', 'libx264', '-preset', 'veryfast', '-profile:v', 'high', '-level:v', '4.0', '-b:v', '4700k', '-maxrate', '5170k', '-bufsize', '9400k',
    '-g', '60', '-force_key_frames', 'expr:gte(t,n_forced*2)',
    '-c:a', 'aac', '-profile:a', 'aac_low', '-b:a', '128000', '-ac', '2', '-ar', '48000',
    '-f', 'hls', '-hls_time', '6', '-hls_playlist_type', 'vod', '-hls_segment_type', 'mpegts', '-hls_flags', 'independent_segments',
    '-start_number', '1', '-hls_segment_filename', '/w/j/1080p/seg_%05d.ts', '/w/j/1080p/index.m3u8',
  ]);
});

test('renditionArgs: silent source, frame rates and group of pictures, chosen bitrate', async (t) => {
  const rung = buildLadder(1280, 720)[1];
  const make = (probe, extra = {}) => renditionArgs({ input: 'in.mp4', outDir: 'o', rung, probe, encoder: 'h264_qsv', ...extra });
  await t.test('no audio: a second, silent input and -shortest', () => {
    const args = make({ fps: 25, hasAudio: false });
    assert.deepEqual(args.slice(7, 13), ['-i', 'in.mp4', '-f', 'lavfi', '-i', 'anullsrc=channel_layout=stereo:sample_rate=48000']);
    assert.deepEqual(args.slice(args.indexOf('-map'), args.indexOf('-map') + 4), ['-map', '0:V:0', '-map', '1:a:0']);
    assert.equal(args[args.indexOf('-f', 13) - 1], '-shortest');
  });
  for (const [fps, filterFps, gop] of [[30000 / 1001, '29.97', '60'], [25, '25', '50'], [31, '15.5', '31'], [0, '30', '60']]) {
    await t.test(`fps ${fps}`, () => {
      const args = make({ fps, hasAudio: true });
      assert.equal(args[args.indexOf('-vf') + 1], `fps=${filterFps},scale=640:360,setsar=1,format=nv12`);
      assert.equal(args[args.indexOf('-g') + 1], gop);
      assert.ok(!args.includes('-shortest'));
    });
  }
  await t.test('a lowered bitrate', () => {
    const args = make({ fps: 30, hasAudio: true }, { bitrate: 3626000 });
    assert.equal(args[args.indexOf('-b:v') + 1], '3626k');
  });
});

test('poster, sprite and preview command lines', () => {
  const vf = "scale='min(1280,iw*sar)':'min(720,ih)':force_original_aspect_ratio=decrease:force_divisible_by=2,setsar=1,format=yuvj420p";
  assert.deepEqual(posterArgs({ input: 'in.mp4', output: 'poster.jpg', durationSec: 60 }),
    ['-hide_banner', '-nostdin', '-y', '-v', 'error', '-ss', '6.000', '-i', 'in.mp4', '-map', '0:V:0', '-frames:v', '1', '-vf', vf, '-q:v', '3', 'poster.jpg']);
  assert.equal(posterArgs({ input: 'i', output: 'o', durationSec: 3600 })[6], '30.000');
  assert.equal(posterArgs({ input: 'i', output: 'o', durationSec: 3600, at: 66 })[6], '66.000');
  const plan = thumbsPlan(60, 1920, 1080);
  assert.deepEqual(thumbsArgs({ input: 'in.mp4', output: 'thumbs.jpg', plan }), [
    '-hide_banner', '-nostdin', '-y', '-v', 'error', '-progress', 'pipe:1', '-i', 'in.mp4', '-map', '0:V:0', '-an',
    '-vf', 'fps=1/2:round=up:start_time=0,scale=160:90,setsar=1,tile=10x3,format=yuvj420p', '-frames:v', '1', '-q:v', '4', 'thumbs.jpg',
  ]);
  assert.deepEqual(previewArgs({ input: 'in.mp4', output: 'preview.jpg', atSec: 12.3456 }), [
    '-hide_banner', '-nostdin', '-y', '-v', 'error', '-ss', '12.346', '-i', 'in.mp4', '-map', '0:V:0', '-frames:v', '1',
    '-vf', 'scale=320:-2,format=yuvj420p', '-q:v', '6', 'preview.jpg',
  ]);
  assert.equal(previewArgs({ input: 'i', output: 'o', atSec: -3 })[6], '0.000');
});

test('pictures of a very thin or tiny source: sides of at least 2 pixels, the usual fitting otherwise', async (t) => {
  const usualPoster = "scale='min(1280,iw*sar)':'min(720,ih)':force_original_aspect_ratio=decrease:force_divisible_by=2,setsar=1,format=yuvj420p";
  const poster = (size) => {
    const args = posterArgs({ input: 'i', output: 'o', durationSec: 2, size });
    return args[args.indexOf('-vf') + 1];
  };
  const preview = (size, width) => {
    const args = previewArgs({ input: 'i', output: 'o', atSec: 0, size, width });
    return args[args.indexOf('-vf') + 1];
  };
  const cases = [
    // display size, poster filter, live frame filter, editor frame filter
    [{ width: 1920, height: 1080 }, usualPoster, 'scale=320:-2,format=yuvj420p', 'scale=480:-2,format=yuvj420p'],
    [{ width: 3, height: 2 }, usualPoster, 'scale=320:-2,format=yuvj420p', 'scale=480:-2,format=yuvj420p'],
    [{ width: 1, height: 1 }, 'scale=2:2,setsar=1,format=yuvj420p', 'scale=320:-2,format=yuvj420p', 'scale=480:-2,format=yuvj420p'],
    [{ width: 64, height: 1 }, 'scale=64:2,setsar=1,format=yuvj420p', 'scale=320:-2,format=yuvj420p', 'scale=480:-2,format=yuvj420p'],
    [{ width: 1000, height: 1 }, 'scale=1000:2,setsar=1,format=yuvj420p', 'scale=320:2,setsar=1,format=yuvj420p', 'scale=480:2,setsar=1,format=yuvj420p'],
    [{ width: 3000, height: 2 }, 'scale=1280:2,setsar=1,format=yuvj420p', 'scale=320:2,setsar=1,format=yuvj420p', 'scale=480:2,setsar=1,format=yuvj420p'],
    [{ width: 1, height: 1000 }, 'scale=2:720,setsar=1,format=yuvj420p', 'scale=2:1280,setsar=1,format=yuvj420p', 'scale=2:1920,setsar=1,format=yuvj420p'],
    [{ width: undefined, height: undefined }, usualPoster, 'scale=320:-2,format=yuvj420p', 'scale=480:-2,format=yuvj420p'],
  ];
  for (const [size, posterFilter, liveFilter, editorFilter] of cases) {
    await t.test(`${size.width} x ${size.height}`, () => {
      assert.equal(poster(size), posterFilter);
      assert.equal(preview(size), liveFilter);
      assert.equal(preview(size, 480), editorFilter);
    });
  }
});

test('thumbsPlan: never more than 100 thumbnails, at least 2 s apart', () => {
  const cases = [
    [60, 1920, 1080, { interval: 2, count: 30, columns: 10, rows: 3, thumbW: 160, thumbH: 90 }],
    [14400, 1920, 1080, { interval: 144, count: 100, columns: 10, rows: 10, thumbW: 160, thumbH: 90 }],
    [201, 1920, 1080, { interval: 3, count: 67, columns: 10, rows: 7, thumbW: 160, thumbH: 90 }],
    [0.5, 1920, 1080, { interval: 2, count: 1, columns: 1, rows: 1, thumbW: 160, thumbH: 90 }],
    [7, 1080, 1920, { interval: 2, count: 4, columns: 4, rows: 1, thumbW: 160, thumbH: 284 }],
    [10, 4000, 10, { interval: 2, count: 5, columns: 5, rows: 1, thumbW: 160, thumbH: 2 }],
    // One sprite JPEG holds at most 65,535 pixels a side: a 1 x 1000 picture's thumbnails stop at 2560.
    [14400, 1, 1000, { interval: 144, count: 100, columns: 10, rows: 10, thumbW: 160, thumbH: 2560 }],
  ];
  for (const [d, w, h, plan] of cases) assert.deepEqual(thumbsPlan(d, w, h), plan, `${d}s ${w}x${h}`);
});

test('progress lines: time in seconds and speed factor, anything else null', () => {
  const time = [['out_time_us=1500000', 1.5], ['  out_time_us=0\r', 0], ['out_time_us=N/A', null], ['out_time_ms=1500000', null], ['frame=12', null], ['', null]];
  for (const [line, value] of time) assert.equal(parseProgressTime(line), value, JSON.stringify(line));
  const speed = [['speed=1.23x', 1.23], ['speed=   4x', 4], ['speed= 0.5x ', 0.5], ['speed=N/A', null], ['speed=1.2.3x', null], ['progress=end', null]];
  for (const [line, value] of speed) assert.equal(parseProgressSpeed(line), value, JSON.stringify(line));
});

test('withTrim puts the cut right before the first input', () => {
  const args = ['-hide_banner', '-i', 'in.mp4', 'out.wav'];
  assert.equal(withTrim(args, null), args);
  assert.deepEqual(withTrim(args, { startSec: 2, endSec: 7.5 }), ['-hide_banner', '-ss', '2.000', '-t', '5.500', '-i', 'in.mp4', 'out.wav']);
  assert.deepEqual(withTrim(['-y', '-i', 'a', '-f', 'lavfi', '-i', 'b'], { startSec: 12.3, endSec: 47.1 }),
    ['-y', '-ss', '12.300', '-t', '34.800', '-i', 'a', '-f', 'lavfi', '-i', 'b']);
  assert.deepEqual(args, ['-hide_banner', '-i', 'in.mp4', 'out.wav'], 'the given list is left as it was');
});
