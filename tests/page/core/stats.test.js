// Statistics figures: the summary of a reply, day labels, the chart's geometry and the hub's
// video statistics call against the service double.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';

import { CHART, chartBars, dayLabel, statsSummary, videoStats } from '../../../src/core/stats.js';
import { createServiceDouble } from '../../double/index.js';
import { Studio } from '../../../src/core/studio.js';
import { createFakePlatform } from '../../support/fake-platform.js';

test('day labels: the day and the month short, without its period, in any time zone', () => {
  const cases = [
    ['2026-09-05', /^5 sept?$/],
    ['2026-01-31', /^31 ene$/],
    ['2026-12-01', /^1 dic$/],
    ['no es fecha', /^no es fecha$/],
  ];
  for (const [day, expected] of cases) assert.match(dayLabel(day), expected, day);
  // Read at noon: the same day at both ends of the clock's range.
  const module = new URL('../../../src/core/stats.js', import.meta.url).href;
  for (const zone of ['Pacific/Kiritimati', 'Pacific/Pago_Pago']) {
    const out = execFileSync(process.execPath, ['--input-type=module', '-e',
      `const { dayLabel } = await import(${JSON.stringify(module)}); process.stdout.write(dayLabel('2026-03-15'));`],
    { env: { ...process.env, TZ: zone } });
    assert.equal(String(out), '15 mar', zone);
  }
});

test('summary: totals, device shares, maximum, emptiness and point labels', () => {
  const cases = [
    {
      name: 'devices 3, 1, 0',
      reply: { totals: { views: 4, minutes: 1234.6, devices: { tv: 3, phone: 1, web: 0 } }, series: [] },
      check: (s) => {
        assert.equal(s.views, '4');
        assert.equal(s.minutes, '1.235');
        assert.deepEqual(s.devices, [
          { label: 'TV', count: 3, percent: 75 },
          { label: 'Teléfono', count: 1, percent: 25 },
          { label: 'Web', count: 0, percent: 0 },
        ]);
        assert.equal(s.empty, false);
        assert.equal(s.max, 0);
      },
    },
    {
      name: 'thirds need not add up to 100',
      reply: { totals: { views: 3, devices: { tv: 1, phone: 1, web: 1 } } },
      check: (s) => assert.deepEqual(s.devices.map((d) => d.percent), [33, 33, 33]),
    },
    {
      name: 'nothing at all',
      reply: undefined,
      check: (s) => {
        assert.deepEqual([s.views, s.minutes, s.max, s.empty, s.series], ['0', '0', 0, true, []]);
        assert.deepEqual(s.devices.map((d) => d.percent), [0, 0, 0]);
      },
    },
    {
      name: 'zero totals with days is empty',
      reply: { totals: { views: 0, minutes: 0 }, series: [{ day: '2026-03-01', views: 0, minutes: 0 }] },
      check: (s) => assert.equal(s.empty, true),
    },
    {
      name: 'minutes alone are not empty',
      reply: { totals: { minutes: 5 } },
      check: (s) => assert.equal(s.empty, false),
    },
    {
      name: 'point labels, fractions and missing figures',
      reply: {
        totals: { views: 43 },
        series: [
          { day: '2026-03-01', views: 1, minutes: 2.4 },
          { day: '2026-03-02', views: 2, minutes: 1500 },
          { day: '2026-03-03' },
          { day: '2026-03-04', views: 40, minutes: 0 },
        ],
      },
      check: (s) => {
        assert.equal(s.max, 40);
        assert.deepEqual(s.series.map((p) => p.label), [
          '1 mar: 1 vista, 2 min',
          '2 mar: 2 vistas, 1.500 min',
          '3 mar: 0 vistas, 0 min',
          '4 mar: 40 vistas, 0 min',
        ]);
        assert.deepEqual(s.series.map((p) => p.fraction), [1 / 40, 2 / 40, 0, 1]);
        assert.deepEqual(s.series[2], { day: '2026-03-03', views: 0, minutes: 0, fraction: 0, label: '3 mar: 0 vistas, 0 min' });
      },
    },
  ];
  for (const { name, reply, check } of cases) {
    try {
      check(statsSummary(reply));
    } catch (err) {
      err.message = `${name}: ${err.message}`;
      throw err;
    }
  }
});

test('chart geometry: slots, bar heights, corner radius and no bar for a day without views', () => {
  const summary = statsSummary({
    totals: { views: 41 },
    series: [
      { day: '2026-03-01', views: 40 },
      { day: '2026-03-02', views: 1 },
      { day: '2026-03-03', views: 0 },
      { day: '2026-03-04', views: 0.2 },
    ],
  });
  const bars = chartBars(summary.series);
  const close = (a, b) => Math.abs(a - b) < 1e-9;
  const expected = [
    // left, x, width, height, r
    [0, 1, 118, 92, 3],
    [120, 121, 118, 2.3, 2.3],
    [240, 241, 0, 0, 0],
    [360, 361, 118, 2, 2],
  ];
  for (const [i, [left, x, width, height, r]] of expected.entries()) {
    const bar = bars[i];
    assert.equal(bar.slot, 120);
    assert.ok(close(bar.left, left) && close(bar.x, x), `bar ${i} place`);
    assert.ok(close(bar.width, width) && close(bar.height, height) && close(bar.r, r), `bar ${i}: ${JSON.stringify(bar)}`);
    if (height) assert.ok(close(bar.y, CHART.height - height));
  }
  assert.equal(bars[2].path, null);
  assert.equal(bars[0].path, 'M1,96V7A3,3 0 0 1 4,4H116A3,3 0 0 1 119,7V96Z');
  // A narrow bar: the radius is at most half its width.
  const thin = chartBars(statsSummary({ totals: { views: 1 }, series: Array.from({ length: 120 }, (_, i) => ({ day: '2026-01-01', views: i === 0 ? 1 : 0 })) }).series);
  assert.equal(thin[0].slot, 4);
  assert.equal(thin[0].width, 2);
  assert.equal(thin[0].r, 1);
  assert.deepEqual(chartBars([]), []);
});

test('video statistics go through the session rule', async () => {
  const double = createServiceDouble();
  const [id] = double.seedVideos('radio-sur', [{ title: 'Culto' }]);
  const today = new Date().toISOString().slice(0, 10);
  double.recordViews({ videoId: id, day: today, views: 3, minutes: 7, device: 'tv' });
  const { platform } = createFakePlatform({ double });
  const studio = new Studio({ platform, base: platform.apiBase });
  await studio.load();
  await studio.sendCode('ana@mirelo.test');
  await studio.verifyCode('ana@mirelo.test', double.otpFor('ana@mirelo.test'));

  const reply = await videoStats(studio, 'radio-sur', id);
  assert.equal(reply.days, 30);
  assert.equal(reply.series.length, 30);
  assert.deepEqual(reply.totals, { views: 3, minutes: 7, devices: { tv: 3, phone: 0, web: 0 } });
  assert.equal((await videoStats(studio, 'radio-sur', id, 7)).series.length, 7);
  assert.deepEqual(double.requests.filter((r) => r.route === 'GET /apps/:slug/videos/:id/stats').map((r) => r.query.days), ['30', '7']);

  // A refused token ends the sign-in before the failure reaches the caller.
  double.faults.script('GET /apps/:slug/videos/:id/stats', [{ status: 401, error: 'invalid_token' }]);
  await assert.rejects(videoStats(studio, 'radio-sur', id), (err) => err.status === 401);
  assert.equal(studio.state.user, null);
  assert.equal(studio.sessionExpired, true);
});
