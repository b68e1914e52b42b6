import { test } from 'node:test';
import assert from 'node:assert/strict';

import {
  buildMaster,
  buildThumbsVtt,
  codecString,
  isAllowedPath,
  measureBandwidth,
  parseMediaPlaylist,
  validateFiles,
} from '../../../src/core/hls.js';
import { thumbsPlan } from '../../../src/core/media.js';

const MIB50 = 50 * 1024 * 1024;

test('allowed upload paths', () => {
  const allowed = ['master.m3u8', '1080p/index.m3u8', '720p/seg_00001.ts', '360p/seg_99999.m4s', '720p/init.mp4',
    'poster.jpg', 'thumbs.jpg', 'thumbs.vtt', 'subtitles/es.vtt'];
  const refused = ['preview.jpg', '480p/index.m3u8', '720p/seg_0001.ts', '720p/seg_000001.ts', '720p/seg_00001.mp4',
    '/master.m3u8', '720p/../master.m3u8', 'subtitles/en.vtt', 'master.m3u8 ', '720p/sub/seg_00001.ts', '', null];
  for (const path of allowed) assert.equal(isAllowedPath(path), true, path);
  for (const path of refused) assert.equal(isAllowedPath(path), false, String(path));
});

test('parseMediaPlaylist reads segments, durations and the end mark', () => {
  const text = '#EXTM3U\r\n#EXT-X-VERSION:3\n#EXT-X-TARGETDURATION:6\n\n#EXTINF:6.006000,\n  seg_00001.ts  \n#EXT-X-DISCONTINUITY\n#EXTINF:0.4,\nseg_00002.ts\n#EXT-X-ENDLIST\n';
  assert.deepEqual(parseMediaPlaylist(text), {
    segments: [{ uri: 'seg_00001.ts', duration: 6.006 }, { uri: 'seg_00002.ts', duration: 0.4 }],
    ended: true,
  });
  assert.equal(parseMediaPlaylist('#EXTM3U\n#EXTINF:6,\nseg_00001.ts\n').ended, false);
  const failures = [
    ['#EXT-X-VERSION:3\n#EXTM3U\n', 'Playlist sin #EXTM3U'],
    ['', 'Playlist sin #EXTM3U'],
    ['#EXTM3U\n#EXTINF:6,\na.ts\nb.ts\n', 'Segmento sin #EXTINF: b.ts'],
    ['#EXTM3U\n#EXT-X-ENDLIST\n', 'Playlist sin segmentos'],
  ];
  for (const [bad, message] of failures) assert.throws(() => parseMediaPlaylist(bad), { message });
});

test('measureBandwidth: a short last segment counts in the average, not in the peak', () => {
  const segments = [{ uri: 'a.ts', duration: 6 }, { uri: 'b.ts', duration: 6 }, { uri: 'c.ts', duration: 0.4 }];
  const sizes = { 'a.ts': 1500000, 'b.ts': 3000000, 'c.ts': 400000 };
  // peak 3,000,000 × 8 ÷ 6 = 4,000,000; c alone would be 8,000,000
  const expected = { peak: 4000000, average: Math.ceil((4900000 * 8) / 12.4), bytes: 4900000 };
  assert.deepEqual(measureBandwidth(segments, sizes), expected);
  assert.deepEqual(measureBandwidth(segments, new Map(Object.entries(sizes))), expected);
  // The peak is never below the average.
  assert.deepEqual(measureBandwidth([{ uri: 'c.ts', duration: 0.4 }], { 'c.ts': 1000 }), { peak: 20000, average: 20000, bytes: 1000 });
  for (const sizesWithHole of [{ 'a.ts': 1, 'c.ts': 1 }, { 'a.ts': 1, 'b.ts': 0, 'c.ts': 1 }]) {
    assert.throws(() => measureBandwidth(segments, sizesWithHole), { message: 'Falta el segmento b.ts' });
  }
});

test('codecString: High and Main up to level 4.2', () => {
  const cases = [['High', 40, 'avc1.640028,mp4a.40.2'], ['Main', 30, 'avc1.4d401e,mp4a.40.2'], ['High', 31, 'avc1.64001f,mp4a.40.2'],
    ['High', 42, 'avc1.64002a,mp4a.40.2'], ['Main', 9, 'avc1.4d4009,mp4a.40.2']];
  for (const [profile, level, text] of cases) assert.equal(codecString(profile, level), text);
  assert.throws(() => codecString('High', 50), { message: 'El codificador generó un nivel no permitido (5)' });
  assert.throws(() => codecString('Main', 51), { message: 'El codificador generó un nivel no permitido (5.1)' });
  assert.throws(() => codecString('Constrained Baseline', 30), { message: 'El codificador generó un perfil no permitido (Constrained Baseline)' });
});

test('buildMaster lists 720p first and writes every attribute', () => {
  const record = (name, width, height, bandwidth, averageBandwidth, codecs) => ({ name, width, height, bandwidth, averageBandwidth, codecs, segments: 3 });
  const text = buildMaster([
    record('1080p', 1920, 1080, 5100000, 4600000, 'avc1.640028,mp4a.40.2'),
    record('720p', 1280, 720, 2900000, 2500000, 'avc1.64001f,mp4a.40.2'),
    record('360p', 640, 360, 800000, 700000, 'avc1.4d401e,mp4a.40.2'),
  ], 30000 / 1001);
  assert.equal(text, [
    '#EXTM3U', '#EXT-X-VERSION:3', '#EXT-X-INDEPENDENT-SEGMENTS',
    '#EXT-X-STREAM-INF:BANDWIDTH=2900000,AVERAGE-BANDWIDTH=2500000,RESOLUTION=1280x720,CODECS="avc1.64001f,mp4a.40.2",FRAME-RATE=29.970', '720p/index.m3u8',
    '#EXT-X-STREAM-INF:BANDWIDTH=5100000,AVERAGE-BANDWIDTH=4600000,RESOLUTION=1920x1080,CODECS="avc1.640028,mp4a.40.2",FRAME-RATE=29.970', '1080p/index.m3u8',
    '#EXT-X-STREAM-INF:BANDWIDTH=800000,AVERAGE-BANDWIDTH=700000,RESOLUTION=640x360,CODECS="avc1.4d401e,mp4a.40.2",FRAME-RATE=29.970', '360p/index.m3u8',
    '',
  ].join('\n'));
});

test('buildThumbsVtt maps each cue to its tile', async (t) => {
  await t.test('60 s at 16:9: 30 cues in 10 columns', () => {
    const lines = buildThumbsVtt(thumbsPlan(60, 1920, 1080), 60).split('\n');
    assert.deepEqual(lines.slice(0, 5), ['WEBVTT', '', '00:00:00.000 --> 00:00:02.000', 'thumbs.jpg#xywh=0,0,160,90', '']);
    const cues = lines.filter((line) => line.includes('-->'));
    assert.equal(cues.length, 30);
    assert.equal(cues[10], '00:00:20.000 --> 00:00:22.000');
    assert.equal(lines[lines.indexOf(cues[10]) + 1], 'thumbs.jpg#xywh=0,90,160,90');
    assert.equal(lines[lines.indexOf(cues[29]) + 1], 'thumbs.jpg#xywh=1440,180,160,90');
  });
  await t.test('a half-second clip: one cue to its end', () => {
    assert.equal(buildThumbsVtt(thumbsPlan(0.5, 1920, 1080), 0.5), 'WEBVTT\n\n00:00:00.000 --> 00:00:00.500\nthumbs.jpg#xywh=0,0,160,90\n');
  });
  await t.test('four hours: hours written, the last cue ends at the end', () => {
    const cues = buildThumbsVtt(thumbsPlan(14399.9996, 1920, 1080), 14399.9996).split('\n').filter((line) => line.includes('-->'));
    assert.equal(cues.length, 100);
    assert.equal(cues[99], '03:57:36.000 --> 04:00:00.000');
  });
});

test('validateFiles: paths, empty files, the 50 MB limit and the plan limit', async (t) => {
  const good = [{ path: 'master.m3u8', size: 300 }, { path: '720p/index.m3u8', size: 200 }, { path: '720p/seg_00001.ts', size: 1000 }];
  assert.equal(validateFiles(good), 1500);
  assert.equal(validateFiles(good, 0), 1500);
  assert.equal(validateFiles(good, 1500), 1500);
  const cases = [
    ['preview.jpg is not uploaded', [{ path: 'preview.jpg', size: 10 }], undefined, 'Ruta no permitida: preview.jpg'],
    ['an empty file', [{ path: 'poster.jpg', size: 0 }], undefined, 'Archivo vacío: poster.jpg'],
    ['a segment one byte over 50 MiB', [{ path: '720p/seg_00002.ts', size: MIB50 + 1 }], undefined, '720p/seg_00002.ts supera los 50 MB'],
    ['the first bad file wins', [{ path: 'x', size: 0 }, { path: 'poster.jpg', size: 0 }], undefined, 'Ruta no permitida: x'],
    ['a file over 50 MB fails before the total is looked at', [{ path: '720p/seg_00001.ts', size: 3 * 1024 ** 3 }, ...good], 2 * 1024 ** 3, /^720p\/seg_00001.ts supera/],
    ['total over the plan limit', [{ path: '720p/seg_00001.ts', size: MIB50 }, { path: '720p/seg_00002.ts', size: MIB50 }], 60 * 1024 * 1024,
      'El video convertido pesa 100 MB y tu límite es 60 MB'],
  ];
  for (const [name, files, max, message] of cases) {
    await t.test(name, () => assert.throws(() => validateFiles(files, max), { message }));
  }
  await t.test('exactly 50 MiB passes', () => assert.equal(validateFiles([{ path: '720p/seg_00001.ts', size: MIB50 }]), MIB50));
});

test('validateFiles of an encrypted set: a segment may be one AES block longer', async (t) => {
  const cases = [
    // [path, size, plain passes, encrypted passes]
    ['720p/seg_00001.ts', MIB50, true, true],
    ['720p/seg_00001.ts', MIB50 + 1, false, true],
    ['720p/seg_00001.ts', MIB50 + 16, false, true],
    ['720p/seg_00001.ts', MIB50 + 17, false, false],
    ['360p/seg_00003.m4s', MIB50 + 16, false, true],
    ['thumbs.jpg', MIB50 + 1, false, false],
    ['720p/index.m3u8', MIB50 + 16, false, false],
  ];
  for (const [path, size, plain, encrypted] of cases) {
    await t.test(`${path} of ${size} bytes`, () => {
      const files = [{ path, size }];
      for (const [options, passes] of [[undefined, plain], [{ encrypted: false }, plain], [{ encrypted: true }, encrypted]]) {
        if (passes) assert.equal(validateFiles(files, undefined, options), size);
        else assert.throws(() => validateFiles(files, undefined, options), { message: `${path} supera los 50 MB` });
      }
    });
  }
});
