import { test } from 'node:test';
import assert from 'node:assert/strict';
import { createServiceDouble } from './index.js';
import * as account from './account.js';
import { assertCovered, makeVideo, newState, runTable } from './table.js';

const error = (code) => ({ error: code });
const NOW = Date.parse('2026-03-15T12:00:00Z');
const EXTRA = { wallet: { balanceClp: 5000 }, bandwidthMonth: { gb: 1.5, includedGb: 10 }, subscription: { label: 'Plan Pro' }, packs: [] };
const week = (points) => ['2026-03-09', '2026-03-10', '2026-03-11', '2026-03-12', '2026-03-13', '2026-03-14', '2026-03-15']
  .map((day) => ({ day, views: 0, minutes: 0, ...points[day] }));

test('usage and statistics routes: each request answers its status and body shape', async (t) => {
  const double = createServiceDouble({ now: () => NOW });
  double.createApp({ slug: 'pago', usage: EXTRA, quotaBytes: 2 ** 30 }).grant('ana@mirelo.test', 'owner');
  double.createUser({ email: 'eda@mirelo.test', name: 'Eda', apps: [{ slug: 'pago', role: 'editor' }] });
  double.createUser({ email: 'vera@mirelo.test', name: 'Vera', apps: [{ slug: 'pago', role: 'viewer' }] });
  double.createApp({ slug: 'apagada', statsEnabled: false }).grant('ana@mirelo.test', 'owner');
  double.createApp({ slug: 'nueva' }).grant('ana@mirelo.test', 'owner');
  const state = newState({ token: double.issueToken(), editor: double.issueToken('eda@mirelo.test'), viewer: double.issueToken('vera@mirelo.test') });
  state.ready = await makeVideo(double, 'pago', { ready: true, title: 'Vista' });
  state.raw = await makeVideo(double, 'pago');
  state.off = await makeVideo(double, 'apagada', { ready: true });
  await double.handle({ method: 'PUT', url: `/api/studio/v1/apps/pago/videos/${state.raw}/files/poster.jpg`, headers: { authorization: `Bearer ${state.token}` }, body: new Uint8Array(1234) });
  double.recordViews({ videoId: state.ready, day: '2026-03-15', views: 10, minutes: 30, device: 'tv' });
  double.recordViews({ videoId: state.ready, day: '2026-03-14', views: 4, minutes: 8, device: 'phone' });
  double.recordViews({ slug: 'pago', day: '2026-03-09', views: 1, minutes: 2, device: 'web' });
  double.recordViews({ slug: 'pago', day: '2026-02-20', views: 100, minutes: 500, device: 'web' });
  const early = double.createApp({ slug: 'sin-datos' }); // its statistics are not ready on the service
  early.grant('ana@mirelo.test', 'owner');
  early.statsAvailable = false;

  const usage = { quotaBytes: 2 ** 30, bytesStored: 1234, bytesOriginals: 0, videos: 2, minutesDeliveredMonth: 40 };
  const totals = { views: 15, minutes: 40, devices: { tv: 10, phone: 4, web: 1 } };
  const rows = [
    { name: 'usage, for the owner: with wallet, bandwidth and plan', req: ['GET', '/apps/pago/usage'], status: 200, body: { ...usage, ...EXTRA } },
    { name: 'usage, for an editor: the owner\'s fields left out', token: (s) => s.editor, req: ['GET', '/apps/pago/usage'], status: 200, body: { ...usage, packs: [] } },
    { name: 'usage of an app with nothing yet', req: ['GET', '/apps/nueva/usage'], status: 200, body: { quotaBytes: 10 * 2 ** 30, bytesStored: 0, bytesOriginals: 0, videos: 0, minutesDeliveredMonth: 0 } },
    { name: 'usage of an unknown app', req: ['GET', '/apps/ajena/usage'], status: 404, body: error('app_not_found') },
    { name: 'app statistics for a week', req: ['GET', '/apps/pago/stats?days=7'], status: 200,
      body: { days: 7, totals, series: week({ '2026-03-15': { views: 10, minutes: 30 }, '2026-03-14': { views: 4, minutes: 8 }, '2026-03-09': { views: 1, minutes: 2 } }),
        top: [{ id: state.ready, title: 'Vista', posterUrl: null, views: 14, minutes: 38 }] } },
    { name: 'app statistics for one day', token: (s) => s.editor, req: ['GET', '/apps/pago/stats?days=1'], status: 200,
      body: { days: 1, totals: { views: 10, minutes: 30, devices: { tv: 10, phone: 0, web: 0 } }, series: [{ day: '2026-03-15', views: 10, minutes: 30 }], top: [{ id: state.ready, title: 'Vista', posterUrl: null, views: 10, minutes: 30 }] } },
    { name: 'app statistics for a year, the longest period', req: ['GET', '/apps/pago/stats?days=365'], status: 200,
      body: (b) => b.days === 365 && b.series.length === 365 && b.series[0].day === '2025-03-16' && b.totals.views === 115 },
    { name: 'app statistics for a viewer', token: (s) => s.viewer, req: ['GET', '/apps/pago/stats?days=7'], status: 403, body: error('forbidden') },
    ...[['0'], ['366'], ['1.5'], ['']].map(([days]) => ({ name: `app statistics for days=${days}`, req: ['GET', `/apps/pago/stats?days=${days}`], status: 400, body: error('invalid_days') })),
    { name: 'app statistics turned off', req: ['GET', '/apps/apagada/stats?days=7'], status: 409, body: error('stats_disabled') },
    { name: 'app statistics not there yet', req: ['GET', '/apps/sin-datos/stats?days=7'], status: 404, body: error('not_found') },
    { name: 'video statistics', token: (s) => s.viewer, req: (s) => ['GET', `/apps/pago/videos/${s.ready}/stats?days=7`], status: 200,
      body: { days: 7, totals: { views: 14, minutes: 38, devices: { tv: 10, phone: 4, web: 0 } }, series: week({ '2026-03-15': { views: 10, minutes: 30 }, '2026-03-14': { views: 4, minutes: 8 } }) } },
    { name: 'video statistics of a video not ready', req: (s) => ['GET', `/apps/pago/videos/${s.raw}/stats?days=7`], status: 409, body: error('not_ready') },
    { name: 'video statistics turned off', req: (s) => ['GET', `/apps/apagada/videos/${s.off}/stats?days=7`], status: 422, body: error('stats_disabled') },
    { name: 'video statistics without days', req: (s) => ['GET', `/apps/pago/videos/${s.ready}/stats`], status: 400, body: error('invalid_days') },
  ];
  await runTable(t, double, state, rows);
  assertCovered(account, state.hits);
  assert.throws(() => double.recordViews({ slug: 'ajena', views: 1 }), /known slug/);
});

test('wallet and pack variants: the owner reads what was set, other roles never the owner\'s fields', async () => {
  const double = createServiceDouble();
  double.createUser({ email: 'eda@mirelo.test', name: 'Eda', apps: [{ slug: 'radio-sur', role: 'editor' }] });
  const owner = double.issueToken();
  const editor = double.issueToken('eda@mirelo.test');
  const usage = async (token) => JSON.parse((await double.handle({
    method: 'GET', url: '/api/studio/v1/apps/radio-sur/usage', headers: { authorization: `Bearer ${token}` }, body: null,
  })).body);
  const packs = [
    { key: 'chico', label: 'Chico', priceClp: 10000, allowance: [{ label: 'Ancho de banda', metric: 'gb', included: 50, unit: 'GB' }] },
    { key: 'mediano', label: 'Mediano', priceClp: 35000, popular: true, allowance: [] },
  ];
  const variants = [
    ['no wallet at all', {}],
    ['a balance only', { wallet: { balanceClp: 12500 } }],
    ['top-ups, packs and an active pack', { wallet: {
      balanceClp: 0,
      topups: [{ key: 't10', amountClp: 10000, bonusPct: 0 }],
      packsEnabled: true,
      packs,
      activePack: { label: 'Chico', endsOn: '2026-04-30', autoRenew: true, allowance: [{ label: 'Ancho de banda', metric: 'gb', used: 12.4, included: 50, unit: 'GB' }] },
    }, bandwidthMonth: { gb: 3.2, includedGb: 0 }, subscription: { label: 'Plan Iglesia', status: 'past_due' } }],
    ['packs turned off', { wallet: { balanceClp: 800, packsEnabled: false, packs } }],
  ];
  for (const [name, fields] of variants) {
    double.setUsage('radio-sur', fields);
    fields.wallet && (fields.wallet.balanceClp = -1); // the double keeps its own copy
    const mine = await usage(owner);
    const theirs = await usage(editor);
    for (const key of ['wallet', 'bandwidthMonth', 'subscription']) {
      assert.equal(key in theirs, false, `${name}: ${key} for an editor`);
    }
    assert.deepEqual(mine.wallet, fields.wallet && { ...fields.wallet, balanceClp: mine.wallet.balanceClp }, name);
    if (fields.wallet) assert.notEqual(mine.wallet.balanceClp, -1, name);
    assert.deepEqual(mine.subscription, fields.subscription, name);
    assert.equal(mine.videos, 0, name);
  }
  assert.throws(() => double.setUsage('ajena', {}), /unknown app/);
});
