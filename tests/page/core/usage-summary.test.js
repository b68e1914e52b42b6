import { test } from 'node:test';
import assert from 'node:assert/strict';

import {
  TOPUPS, dayText, gbText, panelLinks, pesos, topupLabel, usageDetails, usageSummary,
} from '../../../src/core/usage-summary.js';

const GIB = 1024 ** 3;
const MIB = 1024 ** 2;

test('gigabytes, pesos and days in the es-CL forms', () => {
  const cases = [
    [gbText(512 * MIB), '0,5'],
    [gbText(41_000_000), '0,04'],
    [gbText(0.999 * GIB), '1'],
    [gbText(1.26 * GIB), '1,3'],
    [gbText(1234.56 * GIB), '1.234,6'],
    [gbText(undefined), '0'],
    [pesos(12500), '$12.500'],
    [pesos(999.6), '$1.000'],
    [pesos(undefined), '$0'],
    [pesos('12'), '$0'],
    [dayText('2026-06-30'), '30 de junio'],
    [dayText('2026-01-05T15:00:00Z'), '5 de enero'],
    [dayText('pronto'), 'pronto'],
  ];
  for (const [got, want] of cases) assert.equal(got, want);
});

test('a calendar date names its own day in every time zone', () => {
  const before = process.env.TZ;
  try {
    for (const zone of ['Pacific/Kiritimati', 'Pacific/Pago_Pago', 'America/Santiago', 'UTC']) {
      process.env.TZ = zone;
      assert.equal(dayText('2026-03-01'), '1 de marzo', zone);
      assert.equal(usageDetails({ wallet: { activePack: { label: 'Pack M', endsOn: '2026-12-31' } } }).wallet.active.label,
        'Pack M · vence el 31 de diciembre', zone);
    }
  } finally {
    if (before === undefined) delete process.env.TZ; else process.env.TZ = before;
  }
});

test('usageSummary: the storage line', () => {
  const cases = [
    ['512 MiB, no quota', { bytesStored: 512 * MIB }, '0,5 GB usados'],
    ['3 + 1 GiB of a 10 GiB quota', { bytesStored: 3 * GIB, bytesOriginals: GIB, quotaBytes: 10 * GIB }, '4 GB de 10 GB (originales: 1 GB)'],
    ['nothing at all', {}, '0 GB usados'],
    ['a zero quota counts as none', { bytesStored: 2 * GIB, quotaBytes: 0 }, '2 GB usados'],
    ['originals only', { bytesOriginals: 256 * MIB, quotaBytes: 5 * GIB }, '0,25 GB de 5 GB (originales: 0,25 GB)'],
  ];
  for (const [name, reply, text] of cases) assert.deepEqual(usageSummary(reply), { text }, name);
});

test('usageDetails: summary, owner-only keys and the wallet', () => {
  const cases = [
    ['one video', { videos: 1 }, { summary: '1 video', wallet: null }],
    ['two videos and the minutes', { videos: 2, minutesDeliveredMonth: 1240.4 }, { summary: '2 videos · 1.240 minutos vistos este mes', wallet: null }],
    ['an absent reply', undefined, { summary: '', wallet: null }],
    ['texts are no numbers', { videos: '3', minutesDeliveredMonth: null }, { summary: '', wallet: null }],
    ['bandwidth only with a finite gb', { bandwidthMonth: { includedGb: 10 } }, { summary: '', wallet: null }],
    ['bandwidth and plan when they came', { bandwidthMonth: { gb: 1.5, includedGb: 10 }, subscription: { label: 'Plan Pro', status: 'ok' } },
      { summary: '', bandwidth: { gb: 1.5, includedGb: 10 }, subscription: { label: 'Plan Pro', status: 'ok' }, wallet: null }],
    ['a plan without a label is none', { subscription: { label: '', status: 'none' } }, { summary: '', wallet: null }],
    ['a wallet without top-ups offers the defaults', { wallet: { balanceClp: 12500 } }, {
      summary: '',
      wallet: { topups: TOPUPS.map((t) => ({ ...t })), balance: 'Saldo: $12.500', packList: [], active: null },
    }],
    ['the service\'s top-ups and packs', {
      wallet: {
        balanceClp: 0,
        topups: [{ key: 't5', amountClp: 5000, bonusPct: 0 }],
        packsEnabled: true,
        packs: [{ key: 'm', label: 'Mediano', priceClp: 35000, popular: true, allowance: [
          { label: 'Ancho de banda', included: 200, unit: 'GB' }, { label: 'Video', included: 1000.25, unit: 'minutos' }] },
        { key: 's', label: 'Chico', priceClp: 10000 }],
      },
    }, {
      summary: '',
      wallet: {
        topups: [{ key: 't5', amount: 5000, bonusPct: 0 }],
        balance: 'Saldo: $0',
        packList: [
          { key: 'm', label: 'Mediano', price: '$35.000', included: '200 GB + 1.000,3 minutos', popular: true },
          { key: 's', label: 'Chico', price: '$10.000', included: '', popular: false },
        ],
        active: null,
      },
    }],
    ['packs listed but not enabled', { wallet: { packs: [{ key: 'x' }], topups: [] } },
      { summary: '', wallet: { topups: [], balance: 'Saldo: $0', packList: [], active: null } }],
    ['an active pack that renews', { wallet: { activePack: { label: 'Pack M', autoRenew: true } } }, {
      summary: '',
      wallet: { topups: TOPUPS.map((t) => ({ ...t })), balance: 'Saldo: $0', packList: [], active: { label: 'Pack M · se renueva solo', allowance: [] } },
    }],
  ];
  for (const [name, reply, want] of cases) assert.deepEqual(usageDetails(reply), want, name);
});

test('the active pack\'s allowance entries reach the screens whole, metric included', () => {
  const entries = [
    { label: 'Ancho de banda', metric: 'gb', used: 12.4, included: 200, unit: 'GB', extra: 1 },
    { label: 'Video guardado', metric: 'minutes', used: 135, included: 1000, unit: 'minutos' },
  ];
  const { active } = usageDetails({ wallet: { activePack: { label: 'Pack', endsOn: 'luego', allowance: entries } } }).wallet;
  assert.equal(active.label, 'Pack · vence el luego');
  assert.deepEqual(active.allowance, entries);
  assert.equal(active.allowance.find((entry) => entry.metric === 'gb').used, 12.4);
});

test('panelLinks: the app\'s pages in the web panel', () => {
  const links = panelLinks('https://mirelo.tv:8443/api/studio/v1', 'radio sur/2');
  const root = 'https://mirelo.tv:8443/admin/radio%20sur%2F2';
  assert.equal(links.plan, `${root}#/suscripcion?s=apps`);
  assert.equal(links.usage, `${root}#/consumo`);
  const cases = [
    [links.pack(), `${root}#/suscripcion?s=packs`],
    [links.pack('pack m&x'), `${root}#/suscripcion?s=packs&pack=pack%20m%26x`],
    [links.amount(), `${root}#/suscripcion?s=saldo`],
    [links.amount(undefined), `${root}#/suscripcion?s=saldo`],
    [links.amount('t25'), `${root}#/suscripcion?s=saldo&monto=t25`],
  ];
  for (const [got, want] of cases) assert.equal(got, want);
});

test('topupLabel: pesos and the bonus when there is one', () => {
  const cases = [
    [{ amount: 25000, bonusPct: 10 }, '$25.000 · +10 %'],
    [{ amount: 10000, bonusPct: 0 }, '$10.000'],
    [{ amount: 5000 }, '$5.000'],
    [{ amount: 100000, bonusPct: 25 }, '$100.000 · +25 %'],
  ];
  for (const [topup, want] of cases) assert.equal(topupLabel(topup), want);
  assert.deepEqual(TOPUPS.map(topupLabel), ['$10.000', '$25.000 · +10 %', '$50.000 · +20 %', '$100.000 · +25 %']);
});
