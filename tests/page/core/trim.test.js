import { test } from 'node:test';
import assert from 'node:assert/strict';

import { posterImageArgs } from '../../../src/core/library.js';
import {
  MIN_CLIP_SEC, clipDuration, clipProbe, normalizeTrim, stripTimes, timeLabel, trimArgs, withTrim,
} from '../../../src/core/trim.js';

test('normalizeTrim: what the clip rules keep', () => {
  assert.equal(MIN_CLIP_SEC, 1);
  const cases = [
    ['no trim', null, 10, null],
    ['the whole video', { startSec: 0, endSec: 10 }, 10, null],
    ['a clip past the end moves back to last one second', { startSec: 9.5, endSec: 9.7 }, 10, { startSec: 9, endSec: 10 }],
    ['a negative start and no end', { startSec: -5 }, 10, null],
    ['one decimal', { startSec: 12.34, endSec: 47.06 }, 60, { startSec: 12.3, endSec: 47.1 }],
    ['no start', { endSec: 4 }, 10, { startSec: 0, endSec: 4 }],
    ['an end past the duration', { startSec: 2, endSec: 99 }, 10, { startSec: 2, endSec: 10 }],
    ['an end before the start', { startSec: 5, endSec: 3 }, 10, { startSec: 5, endSec: 6 }],
    ['an end at the rounded duration keeps the whole video', { startSec: 0, endSec: 10.1 }, 10.06, null],
    ['a video shorter than 1 s', { startSec: 0.3, endSec: 0.6 }, 0.8, null],
    ['a video shorter than 1 s, start at 0', { startSec: 0, endSec: 0.4 }, 0.8, null],
  ];
  for (const [name, trim, duration, expected] of cases) {
    assert.deepEqual(normalizeTrim(trim, duration), expected, name);
  }
});

test('timeLabel: minutes, seconds with a comma, hours when there are', () => {
  const cases = [
    [5, '0:05,0'],
    [65.26, '1:05,3'],
    [59.96, '1:00,0'],
    [3725.5, '1:02:05,5'],
    [0, '0:00,0'],
    [-4, '0:00,0'],
    [600, '10:00,0'],
    [36000, '10:00:00,0'],
    [3599.96, '1:00:00,0'],
  ];
  for (const [sec, text] of cases) assert.equal(timeLabel(sec), text, String(sec));
});

test('clipDuration and clipProbe: the clip with a trim, the whole video without', () => {
  const probe = { durationSec: 60, width: 1280, height: 720, fps: 30, hasAudio: true, videoCodec: 'h264' };
  const cases = [
    [null, 60],
    [{ startSec: 12.3, endSec: 47.1 }, 34.8],
    [{ startSec: 0, endSec: 1 }, 1],
  ];
  for (const [trim, seconds] of cases) {
    const job = { probe, trim };
    assert.ok(Math.abs(clipDuration(job) - seconds) < 1e-9, JSON.stringify(trim));
    const clip = clipProbe(job);
    assert.deepEqual({ ...clip, durationSec: Math.round(clip.durationSec * 10) / 10 }, { ...probe, durationSec: seconds });
    assert.equal(probe.durationSec, 60, 'the job keeps its probe');
  }
});

test('stripTimes: the middles of equal parts', () => {
  const cases = [
    [10, 10, [0.5, 1.5, 2.5, 3.5, 4.5, 5.5, 6.5, 7.5, 8.5, 9.5]],
    [3, 4, [0.4, 1.1, 1.9, 2.6]],
    [7.3, 1, [3.7]],
  ];
  for (const [duration, count, times] of cases) assert.deepEqual(stripTimes(duration, count), times, `${duration}/${count}`);
  assert.equal(stripTimes(100).length, 10);
});

test('trimArgs and withTrim: the seek and length right before the first input', () => {
  const args = ['-hide_banner', '-i', 'in.mp4', 'out.wav'];
  assert.deepEqual(withTrim(args, { startSec: 2, endSec: 7.5 }), ['-hide_banner', '-ss', '2.000', '-t', '5.500', '-i', 'in.mp4', 'out.wav']);
  assert.equal(withTrim(args, null), args);
  assert.deepEqual(trimArgs(null), []);
  assert.deepEqual(trimArgs({ startSec: 60, endSec: 120 }), ['-ss', '60.000', '-t', '60.000']);
  const two = ['-i', 'a.mp4', '-i', 'b.wav', 'o.ts'];
  assert.deepEqual(withTrim(two, { startSec: 1, endSec: 2 }), ['-ss', '1.000', '-t', '1.000', '-i', 'a.mp4', '-i', 'b.wav', 'o.ts']);
});

test('posterImageArgs: one picture at most 1280 x 720', () => {
  assert.deepEqual(posterImageArgs('/f/a.png', '/w/cover.jpg', 3), [
    '-hide_banner', '-nostdin', '-y', '-v', 'error',
    // Local files only, and that one file as one picture: never a playlist, a numbered sequence
    // or a pattern that reads other files, and never a picture decoded past the pixel bound.
    '-protocol_whitelist', 'file', '-format_whitelist', 'image2pipe', '-f', 'image2pipe', '-max_pixels', '120000000',
    '-i', '/f/a.png', '-frames:v', '1',
    '-vf', "scale='min(1280,iw)':'min(720,ih)':force_original_aspect_ratio=decrease:force_divisible_by=2,format=yuvj420p",
    '-q:v', '3', '/w/cover.jpg',
  ]);
});
