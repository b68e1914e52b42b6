// Home, usage, credits and live screens in a DOM, against the service double in process.
import { test, beforeEach, afterEach } from 'node:test';
import assert from 'node:assert/strict';

import { createServiceDouble } from '../double/index.js';
import { Studio } from '../../src/core/studio.js';
import { panelLinks, usageDetails, usageSummary } from '../../src/core/usage-summary.js';
import { NEXT, nextScheduled, setupHome } from '../../src/screens/home-view.js';
import {
  bandwidthMeter, creditsContent, liveContent, packMeters, setupCredits, setupLive, setupUsage, usageBlock,
} from '../../src/screens/usage-view.js';
import { installDom } from '../support/dom.js';
import { createFakePlatform } from '../support/fake-platform.js';

const SEED = 'ana@mirelo.test';
const SLUG = 'radio-sur';
const GIB = 1024 ** 3;
const settle = async () => {
  for (let i = 0; i < 30; i += 1) await new Promise((resolve) => setImmediate(resolve));
};
const SECTIONS = '<p id="notice" hidden></p><div id="tab-home"></div><div id="tab-usage"></div><div id="tab-credits"></div><div id="tab-live"></div><div id="tab-radio"></div>';

const WALLET = {
  balanceClp: 12500,
  packsEnabled: true,
  packs: [
    { key: 'chico', label: 'Chico', priceClp: 10000, allowance: [{ label: 'Ancho de banda', included: 50, unit: 'GB' }, { label: 'Video', included: 200, unit: 'minutos' }] },
    { key: 'mediano', label: 'Mediano', priceClp: 35000, popular: true, allowance: [{ label: 'Ancho de banda', included: 200, unit: 'GB' }] },
  ],
  activePack: { label: 'Mediano', endsOn: '2026-12-31', autoRenew: true, allowance: [
    { label: 'Ancho de banda', metric: 'gb', used: 12.4, included: 200, unit: 'GB' },
    { label: 'Video guardado', metric: 'minutes', used: 135, included: 1000, unit: 'minutos' },
  ] },
};

let cleanup;
beforeEach(() => {
  cleanup = installDom({ html: SECTIONS });
});
afterEach(() => cleanup());

async function signedIn({ email = SEED, usage, flags = {} } = {}) {
  const double = createServiceDouble();
  if (usage) double.setUsage(SLUG, usage);
  if (email !== SEED) double.createUser({ email, name: 'Eda', apps: [{ slug: SLUG, role: 'editor' }] });
  const { platform, host } = createFakePlatform({ double });
  const studio = new Studio({ platform, base: platform.apiBase });
  await studio.load();
  await studio.sendCode(email);
  await studio.verifyCode(email, double.otpFor(email));
  Object.assign(studio.state.apps.find((app) => app.slug === SLUG), flags);
  return { double, platform, host, studio };
}

const texts = (root, selector) => [...root.querySelectorAll(selector)].map((el) => el.textContent.trim());
const cardTitles = (root) => texts(root, '.ds-card-title');
const buttonNamed = (root, name) => [...root.querySelectorAll('button')]
  .find((b) => (b.getAttribute('aria-label') ?? b.textContent.trim()) === name);
const usageCalls = (double) => double.requests.filter((r) => r.route === 'GET /apps/:slug/usage').length;

test('the scheduled ones are ordered as instants and the three soonest with a time kept', () => {
  const videos = [
    { id: 'a', publishAt: '2026-12-20T10:00:00-03:00' }, // 13:00 UTC
    { id: 'b', publishAt: '2026-12-20T12:00:00Z' },
    { id: 'c', publishAt: null },
    { id: 'd', publishAt: '2026-12-19T23:00:00-05:00' }, // 04:00 UTC on the 20th
    { id: 'e' },
    { id: 'f', publishAt: '2026-12-21T00:00:00Z' },
  ];
  assert.equal(NEXT, 3);
  assert.deepEqual(nextScheduled(videos).map((v) => v.id), ['d', 'b', 'a']);
  assert.deepEqual(nextScheduled(undefined), []);
});

test('storage, bandwidth and pack blocks', () => {
  const meterText = (el) => el.querySelector('.ds-usage-text')?.textContent;
  const cases = [
    ['no quota: the storage line', () => usageBlock(usageSummary({ bytesStored: GIB / 2 }), { bytesStored: GIB / 2 }),
      (els) => assert.deepEqual(els.map((el) => el.textContent), ['0,5 GB usados'])],
    ['a quota: the meter, the originals and the extra line', () => {
      const data = { bytesStored: 3 * GIB, bytesOriginals: 1.256 * GIB, quotaBytes: 10 * GIB };
      return usageBlock(usageSummary(data), data, '4 videos');
    }, (els) => {
      assert.equal(els[0].querySelector('.ds-usage-label').textContent, 'Almacenamiento');
      assert.equal(meterText(els[0]), '4,26 de 10 GB');
      assert.deepEqual(els.slice(1).map((el) => [el.className, el.textContent]),
        [['ds-field-help', 'Incluye 1,26 GB de originales.'], ['ds-field-help', '4 videos']]);
    }],
    ['bandwidth with nothing included: a line', () => [bandwidthMeter({ gb: 3.25, includedGb: 0 })],
      ([el]) => assert.equal(el.textContent, 'Ancho de banda este mes: 3,25 GB')],
    ['bandwidth over what is included', () => [bandwidthMeter({ gb: 12, includedGb: 10 }, 'Usado este mes')], ([el]) => {
      assert.equal(el.querySelector('.ds-usage-label').textContent, 'Usado este mes');
      assert.equal(el.querySelector('.ds-usage-note').textContent, 'Superaste lo incluido');
    }],
    ['no active pack: nothing', () => packMeters(null), (els) => assert.equal(els.length, 0)],
    ['an active pack: its line and a meter per entry', () => packMeters(usageDetails({ wallet: WALLET }).wallet.active), (els) => {
      assert.equal(els[0].textContent, 'Mediano · vence el 31 de diciembre · se renueva solo');
      assert.deepEqual(els.slice(1).map(meterText), ['12,4 de 200 GB', '135 de 1.000 minutos']);
    }],
  ];
  for (const [name, make, check] of cases) {
    const els = make();
    document.body.replaceChildren(...els);
    check(els, name);
  }
});

test('credits content: owner and non-owner cards, subscription tones and plan buttons', () => {
  const links = panelLinks('https://mirelo.test/api/studio/v1', SLUG);
  const paint = (reply) => {
    const opened = [];
    const els = creditsContent({ data: reply, summary: usageSummary(reply), details: usageDetails(reply), links, open: (url) => opened.push(url) });
    document.body.replaceChildren(...els);
    return { root: document.body, opened };
  };
  const cases = [
    ['not the owner', { videos: 2 }, ['Uso del mes y lo incluido', 'Saldo y packs', 'Suscripción'], null, 'Ver o activar mi plan'],
    ['owner, plan past due', { wallet: WALLET, subscription: { label: 'Plan Iglesia', status: 'past_due' } },
      ['Saldo Mirelo', 'Uso del mes y lo incluido', 'Packs', 'Suscripción'], 'warn', 'Ver mi plan'],
    ['owner, plan not active', { wallet: { balanceClp: 0 }, subscription: { label: 'Sin plan', status: 'none' } },
      ['Saldo Mirelo', 'Uso del mes y lo incluido', 'Suscripción'], 'neutral', 'Activar suscripción'],
    ['owner, a status never seen', { wallet: { balanceClp: 0 }, subscription: { label: 'Raro', status: 'frozen' } },
      ['Saldo Mirelo', 'Uso del mes y lo incluido', 'Suscripción'], 'neutral', 'Ver mi plan'],
    ['owner, plan suspended', { wallet: { balanceClp: 0 }, subscription: { label: 'Plan', status: 'suspended' } },
      ['Saldo Mirelo', 'Uso del mes y lo incluido', 'Suscripción'], 'error', 'Ver mi plan'],
  ];
  for (const [name, reply, titles, tone, planButton] of cases) {
    const { root, opened } = paint(reply);
    assert.deepEqual(cardTitles(root), titles, name);
    const pill = root.querySelector('.subscription-state .ds-pill');
    assert.equal(pill ? pill.className.replace('ds-pill ds-pill-', '') : null, tone, name);
    buttonNamed(root, planButton).click();
    assert.deepEqual(opened, [links.plan], name);
  }

  const { root, opened } = paint({ wallet: WALLET, quotaBytes: 5 * GIB, bytesStored: 41_000_000 });
  assert.equal(root.querySelector('.big-figure').textContent, '$12.500');
  assert.deepEqual(texts(root, '.topups button'), ['$10.000', '$25.000 · +10 %', '$50.000 · +20 %', '$100.000 · +25 %']);
  buttonNamed(root, '$25.000 · +10 %').click();
  assert.deepEqual(texts(root, '.pack h3'), ['Chico', 'Mediano']);
  assert.deepEqual(texts(root, '.pack-price'), ['$10.000', '$35.000']);
  assert.deepEqual(texts(root, '.pack-includes'), ['50 GB + 200 minutos', '200 GB']);
  assert.deepEqual(texts(root, '.pack.is-popular .ds-field-help'), ['El más elegido']);
  const buy = buttonNamed(root, 'Comprar Mediano');
  assert.match(buy.className, /ds-btn-primary/);
  assert.match(buttonNamed(root, 'Comprar Chico').className, /ds-btn-secondary/);
  buy.click();
  // A wallet without its own amounts opens the balance page without one.
  assert.deepEqual(opened, [links.amount(), links.pack('mediano')]);
  assert.equal(opened[1].endsWith('#/suscripcion?s=packs&pack=mediano'), true);

  const withoutPack = paint({ wallet: { balanceClp: 1, topups: [{ key: 't7', amountClp: 7000, bonusPct: 5 }] } });
  assert.deepEqual(texts(withoutPack.root, '.usage-card .ds-field-help'), ['No tienes un pack activo.']);
  buttonNamed(withoutPack.root, '$7.000 · +5 %').click();
  assert.deepEqual(withoutPack.opened, [links.amount('t7')]);
});

test('live placeholders: the title, the text and whether the app has it on', async () => {
  const { studio } = await signedIn({ flags: { liveEnabled: true, radioEnabled: false } });
  const live = setupLive({ studio });
  const cases = [
    ['live', 'Video en directo', 'Servirá para transmitir en vivo a tu app y tu TV: el culto, un evento o un programa.',
      'Ya está activado para esta app. La pantalla para transmitir llega en una próxima versión de Studio.'],
    ['radio', 'Radio en directo', 'Servirá para emitir tu radio desde este computador a tu app.', 'No está activado para esta app.'],
  ];
  for (const [kind, title, text, note] of cases) {
    live.render(kind, SLUG);
    const section = document.getElementById(`tab-${kind}`);
    assert.equal(section.classList.contains('info'), true);
    assert.equal(section.querySelector('h1').textContent, title);
    assert.deepEqual(cardTitles(section), ['Próximamente']);
    assert.deepEqual(texts(section, '.ds-card p'), [text, note]);
    assert.equal(section.querySelectorAll('button, a, input').length, 0);
  }
  assert.equal(liveContent('tv').length, 0);
  assert.equal(liveContent('live')[1].querySelector('.ds-field-help').textContent, 'No está activado para esta app.');
});

test('usage screen: owner and non-owner, the panel page, the balance handed on', async (t) => {
  const cases = [
    ['owner', SEED, ['Uso de la app', 'Saldo'], 'Saldo: $12.500', '$12.500'],
    ['editor', 'eda@mirelo.test', ['Uso de la app'], null, null],
  ];
  for (const [name, email, titles, balance, amount] of cases) {
    await t.test(name, async () => {
      const { studio, platform, host } = await signedIn({ email, usage: { wallet: WALLET, bandwidthMonth: { gb: 3, includedGb: 0 } } });
      const balances = [];
      let credits = 0;
      const screen = setupUsage({ studio, platform, onShowCredits: () => { credits += 1; }, onBalance: (...args) => balances.push(args) });
      const root = document.getElementById('tab-usage');
      assert.equal(root.querySelector('h1').textContent, 'Uso y saldo');
      await screen.refresh(SLUG);
      assert.deepEqual(cardTitles(root), titles);
      assert.deepEqual(balances, [[SLUG, balance]]);
      const lines = texts(root, '.usage-card p');
      assert.equal(lines.includes('0 videos · 0 minutos vistos este mes'), true);
      assert.equal(lines.includes('Ancho de banda este mes: 3 GB'), email === SEED);
      assert.equal(root.querySelector('.pack-active') !== null, email === SEED);
      buttonNamed(root, 'Ver detalle en el panel').click();
      await settle();
      assert.deepEqual(host.opened, [panelLinks(platform.apiBase, SLUG).usage]);
      if (balance) {
        // The card is titled "Saldo": the figure is the amount alone.
        assert.equal(root.querySelector('.usage-balance.ds-num').textContent, amount);
        buttonNamed(root, 'Créditos y plan').click();
        assert.equal(credits, 1);
      }
      screen.close();
      assert.equal(root.querySelector('.page-stack').childElementCount, 0);
      await screen.refresh();
      assert.equal(root.querySelector('.page-stack').childElementCount, 0, 'no app shown after close: nothing asked');
    });
  }
});

test('credits screen against the double: owner and non-owner, failure and retry', async () => {
  const owner = await signedIn({ usage: { wallet: WALLET, subscription: { label: 'Plan Iglesia', status: 'ok' } } });
  const balances = [];
  const screen = setupCredits({ studio: owner.studio, platform: owner.platform, onBalance: (...args) => balances.push(args) });
  const root = document.getElementById('tab-credits');
  await screen.refresh(SLUG);
  assert.deepEqual(cardTitles(root), ['Saldo Mirelo', 'Uso del mes y lo incluido', 'Packs', 'Suscripción']);
  buttonNamed(root, 'Comprar Chico').click();
  await settle();
  assert.deepEqual(owner.host.opened, [panelLinks(owner.platform.apiBase, SLUG).pack('chico')]);

  // The person pays in the panel and comes back: "Actualizar" shows the new balance.
  owner.double.setUsage(SLUG, { wallet: { ...WALLET, balanceClp: 40000 } });
  buttonNamed(root, 'Actualizar').click();
  await settle();
  assert.equal(root.querySelector('.big-figure').textContent, '$40.000');
  assert.deepEqual(balances.map((b) => b[1]), ['Saldo: $12.500', 'Saldo: $40.000']);

  owner.double.faults.script('GET /apps/:slug/usage', [{ status: 503 }]);
  await screen.refresh();
  assert.equal(root.querySelector('.ds-banner.is-error strong').textContent, 'No se pudo cargar tu saldo');
  assert.equal(root.querySelector('.ds-banner p').textContent, 'Revisa tu conexión.');
  buttonNamed(root, 'Reintentar').click();
  await settle();
  assert.equal(root.querySelector('.ds-banner'), null);
  assert.equal(root.querySelector('.big-figure').textContent, '$40.000');

  cleanup();
  cleanup = installDom({ html: SECTIONS });
  const editor = await signedIn({ email: 'eda@mirelo.test', usage: { wallet: WALLET } });
  const theirs = [];
  const other = setupCredits({ studio: editor.studio, platform: editor.platform, onBalance: (...args) => theirs.push(args) });
  await other.refresh(SLUG);
  const section = document.getElementById('tab-credits');
  assert.deepEqual(cardTitles(section), ['Uso del mes y lo incluido', 'Saldo y packs', 'Suscripción']);
  assert.equal(section.textContent.includes('El saldo, los packs y las recargas solo los ve el dueño de la app.'), true);
  assert.equal(section.querySelector('.topups, .pack, .big-figure'), null);
  assert.deepEqual(theirs, [[SLUG, null]]);
});

test('data screens drop stale replies, and show skeletons only when the app changes', async () => {
  const { double, studio, platform } = await signedIn({ usage: { wallet: { balanceClp: 1000 } } });
  double.createApp({ slug: 'otra', usage: { wallet: { balanceClp: 2000 } } }).grant(SEED, 'owner');
  await studio.refreshApps();
  const balances = [];
  const screen = setupCredits({ studio, platform, onBalance: (...args) => balances.push(args) });
  const root = document.getElementById('tab-credits');
  const figure = () => root.querySelector('.big-figure')?.textContent ?? null;
  const skeletonShown = () => root.querySelector('.ds-skeleton') !== null;

  // A reply for the app left behind arrives after the newer one: it is dropped.
  const gate = double.faults.gate('GET /apps/:slug/usage', { match: `/apps/${SLUG}/` });
  const first = screen.refresh(SLUG);
  await gate.waitForHeld(1);
  assert.equal(skeletonShown(), true, 'a new app shows skeletons at once');
  await screen.refresh('otra');
  assert.equal(figure(), '$2.000');
  gate.release();
  await first;
  assert.equal(figure(), '$2.000');
  assert.deepEqual(balances, [['otra', 'Saldo: $2.000']]);

  // The same app again: the old content stays until the answer; a late failure of an older
  // request paints nothing.
  double.faults.script('GET /apps/:slug/usage', [{ status: 503, delayMs: 40 }]);
  const failing = screen.refresh();
  await settle();
  assert.equal(skeletonShown(), false);
  assert.equal(figure(), '$2.000');
  double.setUsage('otra', { wallet: { balanceClp: 3000 } });
  await screen.refresh();
  await failing;
  assert.equal(root.querySelector('.ds-banner'), null);
  assert.equal(figure(), '$3.000');

  // Closing drops the answer on its way and forgets the app.
  const held = double.faults.gate('GET /apps/:slug/usage');
  const late = screen.refresh();
  await held.waitForHeld(1);
  screen.close();
  held.release();
  await late;
  assert.equal(root.querySelector('.page-stack').childElementCount, 0);
  assert.equal(balances.length, 2);
});

test('home: latest and next videos, usage, each part failing on its own', async () => {
  const { double, studio } = await signedIn({ usage: { wallet: { balanceClp: 5000 } } });
  studio.state.apps.find((app) => app.slug === SLUG).timezone = 'America/Santiago';
  const ids = double.seedVideos(SLUG, Array.from({ length: 7 }, (_, i) => ({ title: `Video ${i + 1}`, published: true, createdAt: `2026-03-0${i + 1}T12:00:00Z` })));
  // Four with a time, given so that the texts sort in another order than the instants.
  const scheduled = [
    { id: 's1', title: 'Culto', status: 'ready', published: false, publishAt: '2026-12-20T10:00:00-03:00' },
    { id: 's2', title: 'Estudio', status: 'ready', published: false, publishAt: '2026-12-20T12:00:00Z' },
    { id: 's3', title: 'Sin hora', status: 'ready', published: false, publishAt: null },
    { id: 's4', title: 'Noticias', status: 'ready', published: false, publishAt: '2026-12-19T23:00:00-05:00' },
    { id: 's5', title: 'Tampoco', status: 'ready', published: false },
    { id: 's6', title: 'Lejano', status: 'ready', published: false, publishAt: '2027-01-10T12:00:00Z' },
  ];
  double.faults.script('GET /apps/:slug/videos', [{ status: 200, json: { videos: scheduled, nextCursor: null } }], { match: 'status=scheduled' });
  const opened = [];
  const calls = { upload: 0, library: 0, usage: 0 };
  const balances = [];
  const home = setupHome({
    studio,
    onUpload: () => { calls.upload += 1; },
    onOpenVideo: (video) => opened.push(video),
    onShowLibrary: () => { calls.library += 1; },
    onShowUsage: () => { calls.usage += 1; },
    onBalance: (...args) => balances.push(args),
  });
  const root = document.getElementById('tab-home');
  assert.equal(root.querySelector('h1').textContent, 'Inicio');
  assert.deepEqual(cardTitles(root), ['Lo último que subiste', 'Programado', 'Uso del mes']);
  await home.refresh(SLUG);
  const [latest, next, usage] = root.querySelectorAll('.ds-card');
  assert.deepEqual(texts(latest, '.ds-video-title'), ['Video 7', 'Video 6', 'Video 5', 'Video 4', 'Video 3']);
  assert.equal(latest.querySelector('ul').getAttribute('aria-label'), 'Lo último que subiste');
  assert.deepEqual(texts(next, '.ds-video-title'), ['Noticias', 'Estudio', 'Culto']);
  assert.equal(next.querySelector('ul').getAttribute('aria-label'), 'Programado');
  assert.match(next.querySelector('.ds-video-meta').textContent, /^Se publica /);
  assert.deepEqual(texts(usage, 'p'), ['7 videos · 0 minutos vistos este mes']);
  assert.equal(usage.querySelector('.ds-usage-text').textContent, '0 de 10 GB');
  assert.deepEqual(balances, [[SLUG, 'Saldo: $5.000']]);

  latest.querySelector(`[data-id="${ids[5]}"]`).click();
  next.querySelector('[data-id="s2"]').click();
  assert.deepEqual(opened.map((v) => [v.id, v.title]), [[ids[5], 'Video 6'], ['s2', 'Estudio']]);
  buttonNamed(root, 'Subir videos').click();
  buttonNamed(root, 'Ver biblioteca').click();
  buttonNamed(root, 'Ver uso y saldo').click();
  assert.deepEqual(calls, { upload: 1, library: 1, usage: 1 });

  // The usage fails alone; "Reintentar" refreshes the whole screen.
  double.faults.script('GET /apps/:slug/usage', [{ status: 500 }]);
  double.faults.script('GET /apps/:slug/videos', [{ status: 200, json: { videos: [], nextCursor: null } }], { match: 'status=scheduled' });
  await home.refresh();
  assert.equal(usage.querySelector('.ds-banner strong').textContent, 'No se pudo cargar el uso');
  assert.equal(latest.querySelectorAll('.ds-video').length, 5);
  assert.deepEqual(texts(next, '.ds-field-help'), ['No hay videos programados.']);
  const before = double.requests.length;
  buttonNamed(usage, 'Reintentar').click();
  await settle();
  assert.equal(double.requests.length - before, 3);
  assert.equal(usage.querySelector('.ds-banner'), null);

  double.faults.script('GET /apps/:slug/videos', [{ status: 503, times: 2 }]);
  await home.refresh();
  assert.equal(latest.querySelector('.ds-banner strong').textContent, 'No se pudieron cargar tus videos');
  assert.equal(next.querySelector('.ds-banner strong').textContent, 'No se pudo cargar lo programado');
  assert.equal(usage.querySelector('.ds-banner'), null);
});

test('home with scheduling off: the card hidden and no scheduled list asked', async () => {
  const { double, studio } = await signedIn({ flags: { scheduleEnabled: false } });
  const home = setupHome({ studio });
  const root = document.getElementById('tab-home');
  double.clearRequests();
  await home.refresh(SLUG);
  assert.equal(root.querySelector('.home-next').hidden, true);
  assert.deepEqual(double.requests.map((r) => r.url.replace(/^.*\/api\/studio\/v1/, '')).sort(),
    [`/apps/${SLUG}/usage`, `/apps/${SLUG}/videos`]);
  assert.deepEqual(texts(root, '.home-latest .ds-empty p'), ['Los que subas aparecen aquí.']);
  assert.equal(usageCalls(double), 1);

  // Turned on for the app: the next refresh shows the card and asks.
  studio.state.apps.find((app) => app.slug === SLUG).scheduleEnabled = true;
  await home.refresh();
  assert.equal(root.querySelector('.home-next').hidden, false);
  assert.equal(double.requests.some((r) => r.url.includes('status=scheduled')), true);
  home.close();
  double.clearRequests();
  await home.refresh();
  assert.equal(double.requests.length, 0);
});
