import { test } from 'node:test';
import assert from 'node:assert/strict';

import { buildLadder, fitBox, outputFps, QUALITIES, RUNGS } from '../../../src/core/ladder.js';
import { formatBytes } from '../../../src/core/hls.js';

// name width×height bitrate, highest first
const row = (entries) => entries.map((e) => `${e.name} ${e.width}x${e.height} ${e.videoBitrate}`);

test('the ladder for each kind of source', async (t) => {
  const cases = [
    ['1920x1080', 1920, 1080, '1080p', ['1080p 1920x1080 4700000', '720p 1280x720 2650000', '360p 640x360 700000']],
    ['3840x2160 is never enlarged past 1080p', 3840, 2160, '1080p', ['1080p 1920x1080 4700000', '720p 1280x720 2650000', '360p 640x360 700000']],
    ['portrait 1080x1920', 1080, 1920, '1080p', ['1080p 1080x1920 4700000', '720p 720x1280 2650000', '360p 360x640 700000']],
    ['4:3 1440x1080', 1440, 1080, '1080p', ['1080p 1440x1080 3788000', '720p 960x720 2136000', '360p 480x360 600000']],
    ['square 1080x1080', 1080, 1080, '1080p', ['1080p 1080x1080 3053000', '720p 720x720 1721000', '360p 360x360 600000']],
    ['1920x1080 capped at 720p', 1920, 1080, '720p', ['720p 1280x720 2650000', '360p 640x360 700000']],
    ['1280x720: 1080p adds nothing and is skipped', 1280, 720, '1080p', ['720p 1280x720 2650000', '360p 640x360 700000']],
    ['854x480', 854, 480, '1080p', ['720p 854x480 1443000', '360p 640x358 697000']],
    ['640x360', 640, 360, '1080p', ['360p 640x360 700000']],
    ['320x240 at the 600k floor', 320, 240, '1080p', ['360p 320x240 600000']],
    ['2560x1080 wider than 16:9', 2560, 1080, '1080p', ['1080p 1920x810 3788000', '720p 1280x540 2136000', '360p 640x270 600000']],
    ['an unknown maximum takes all three', 1920, 1080, '4k', ['1080p 1920x1080 4700000', '720p 1280x720 2650000', '360p 640x360 700000']],
  ];
  for (const [name, w, h, max, expected] of cases) {
    await t.test(name, () => assert.deepEqual(row(buildLadder(w, h, max)), expected));
  }
});

test('every ladder entry carries its rung profile and level, and bitrates in whole thousands', () => {
  const ladder = buildLadder(1440, 1080);
  assert.deepEqual(
    ladder.map(({ name, profile, level }) => [name, profile, level]),
    [['1080p', 'high', '4.0'], ['720p', 'high', '3.1'], ['360p', 'main', '3.0']],
  );
  assert.deepEqual(Object.keys(ladder[0]), ['name', 'width', 'height', 'videoBitrate', 'profile', 'level']);
  for (const { videoBitrate } of ladder) assert.equal(videoBitrate % 1000, 0);
  assert.deepEqual(QUALITIES, ['1080p', '720p']);
  assert.deepEqual(RUNGS.map((r) => r.name), ['1080p', '720p', '360p']);
});

test('a source without a usable size is refused', () => {
  for (const [w, h] of [[0, 1080], [1920, 0], [NaN, 720], [undefined, undefined], [-640, 360]]) {
    assert.throws(() => buildLadder(w, h), { message: 'Resolución de origen inválida' }, `${w}x${h}`);
  }
});

test('fitBox keeps the shape, even sides, at least 2', () => {
  assert.deepEqual(fitBox(854, 480, 640, 360), { width: 640, height: 358 });
  assert.deepEqual(fitBox(1080, 1920, 1280, 720), { width: 720, height: 1280 });
  assert.deepEqual(fitBox(101, 51, 1920, 1080), { width: 100, height: 50 });
  assert.deepEqual(fitBox(4000, 1, 640, 360), { width: 640, height: 2 });
});

test('outputFps halves high rates and falls back to 30', () => {
  const cases = [[60, 30], [59.94, 29.97], [50, 25], [120, 30], [48, 24], [31, 15.5], [8, 30], [0, 30], [NaN, 30], [-5, 30],
    [30000 / 1001, 29.97], [25, 25], [30.5, 30.5], [24000 / 1001, 23.976]];
  for (const [fps, expected] of cases) assert.equal(outputFps(fps), expected, `fps ${fps}`);
});

test('formatBytes: MB below a gibibyte, GB with a decimal comma above', () => {
  const cases = [[0, '0 MB'], [-1, '0 MB'], [NaN, '0 MB'], [1, '1 MB'], [1024 ** 2 * 1.5, '2 MB'], [1024 ** 2 * 700, '700 MB'],
    [1024 ** 3, '1,0 GB'], [1.5 * 1024 ** 3, '1,5 GB'], [4050000000, '3,8 GB']];
  for (const [n, text] of cases) assert.equal(formatBytes(n), text, `bytes ${n}`);
});
