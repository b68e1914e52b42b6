// The statistics panel and the "Estadísticas" screen in a DOM, against the service double in
// process: the period kept across apps with the focus on the chosen option, the usage fallback
// and its notes, the bandwidth card, top videos, stale answers and failures.
import { test, beforeEach, afterEach } from 'node:test';
import assert from 'node:assert/strict';

import { createServiceDouble } from '../double/index.js';
import { Studio } from '../../src/core/studio.js';
import { panelLinks } from '../../src/core/usage-summary.js';
import { createStatsPanel } from '../../src/widgets/stats-panel.js';
import { NOT_ALLOWED, TURNED_OFF, loadReport, setupStats, statsContent } from '../../src/screens/stats-view.js';
import { installDom } from '../support/dom.js';
import { createFakePlatform } from '../support/fake-platform.js';

const SEED = 'ana@mirelo.test';
const SLUG = 'radio-sur';
const OTHER = 'radio-norte';
const STATS_ROUTE = 'GET /apps/:slug/stats';
const settle = async () => {
  for (let i = 0; i < 30; i += 1) await new Promise((resolve) => setImmediate(resolve));
};
const dayAgo = (n) => new Date(Date.now() - n * 86_400_000).toISOString().slice(0, 10);
const texts = (root, selector) => [...root.querySelectorAll(selector)].map((el) => el.textContent.trim());
const cardTitles = (root) => texts(root, '.ds-card-title');
const buttonNamed = (root, name) => [...root.querySelectorAll('button')]
  .find((b) => (b.getAttribute('aria-label') ?? b.textContent.trim()) === name);
const statsAsked = (double) => double.requests.filter((r) => r.route === STATS_ROUTE)
  .map((r) => `${r.params.slug}:${r.query.days}`);

const PACK = {
  balanceClp: 100,
  activePack: { label: 'Mediano', allowance: [
    { label: 'Video guardado', metric: 'minutes', used: 135, included: 1000, unit: 'minutos' },
    { label: 'Ancho de banda', metric: 'gb', used: 12.5, included: 200, unit: 'GB' },
  ] },
};

let cleanup;
beforeEach(() => {
  cleanup = installDom({ html: '<p id="notice" hidden></p><div id="tab-stats"></div>' });
});
afterEach(() => cleanup());

async function signedIn({ apps = [] } = {}) {
  const double = createServiceDouble();
  const made = apps.map((app) => double.createApp({ role: 'owner', ...app }));
  const { platform, host } = createFakePlatform({ double });
  const studio = new Studio({ platform, base: platform.apiBase });
  await studio.load();
  await studio.sendCode(SEED);
  await studio.verifyCode(SEED, double.otpFor(SEED));
  return { double, platform, host, studio, made };
}

function screenOf(ctx, options = {}) {
  const opened = [];
  let library = 0;
  const screen = setupStats({
    studio: ctx.studio,
    platform: ctx.platform,
    onShowLibrary: () => { library += 1; },
    onOpenVideo: (video) => opened.push(video),
    ...options,
  });
  return { screen, root: document.getElementById('tab-stats'), opened, library: () => library };
}

const SERIES = [
  { day: '2026-03-01', views: 40, minutes: 100.5 },
  { day: '2026-03-02', views: 0, minutes: 0 },
  { day: '2026-03-03', views: 1, minutes: 2 },
];

test('panel: tiles, device shares, chart with its tip, table newest first, empty and message', () => {
  const panel = createStatsPanel();
  document.body.append(panel.el);
  assert.equal(panel.el.hidden, true);
  assert.equal(panel.el.querySelector('legend').textContent, 'Estadísticas · últimos 30 días');

  panel.show({ days: 7, totals: { views: 1041, minutes: 102.5, devices: { tv: 3, phone: 1, web: 0 } }, series: SERIES });
  const el = panel.el;
  assert.equal(el.hidden, false);
  assert.equal(el.querySelector('legend').textContent, 'Estadísticas · últimos 7 días');
  assert.deepEqual([...el.querySelectorAll('.stat-row > .stat')].map((s) => [s.querySelector('strong').textContent, s.querySelector('.muted.small').textContent]),
    [['1.041', 'vistas'], ['103', 'minutos vistos']]);
  assert.equal(el.querySelector('.muted.small.devices').textContent, 'Dónde se ve: TV 75 % · Teléfono 25 % · Web 0 %');
  const figure = el.querySelector('figure.views-chart');
  assert.equal(figure.querySelector('figcaption').textContent, 'Vistas por día · máximo 40');
  const svg = figure.querySelector('.plot svg');
  assert.equal(svg.getAttribute('role'), 'img');
  assert.equal(svg.getAttribute('aria-label'), 'Vistas por día; el detalle está en la tabla');
  assert.equal(svg.getAttribute('viewBox'), '0 0 480 96');
  const days = [...svg.querySelectorAll('g.day')];
  assert.deepEqual(days.map((g) => g.querySelectorAll('path.column').length), [1, 0, 1]);
  assert.deepEqual(days.map((g) => g.querySelector('rect').getAttribute('x')), ['0', '160', '320']);
  assert.deepEqual(texts(figure, '.axis.muted.small span'), ['1 mar', '3 mar']);

  // The tip: a day without views still has one, kept inside the plot by its own width.
  const tip = figure.querySelector('.tip');
  assert.equal(tip.hidden, true);
  days[1].querySelector('rect').dispatchEvent(new PointerEvent('pointerenter'));
  assert.equal(tip.hidden, false);
  assert.equal(tip.textContent, '2 mar: 0 vistas, 0 min');
  assert.equal(tip.style.left, '50%');
  assert.equal(tip.style.transform, 'translateX(-50%)');
  days[2].querySelector('rect').dispatchEvent(new PointerEvent('pointerenter'));
  assert.equal(tip.textContent, '3 mar: 1 vista, 2 min');
  assert.match(tip.style.left, /^83\.33/);
  svg.dispatchEvent(new PointerEvent('pointerleave'));
  assert.equal(tip.hidden, true);

  const table = el.querySelector('details.stats-table');
  assert.equal(table.querySelector('summary.small').textContent, 'Ver como tabla');
  assert.deepEqual(texts(table, 'thead th'), ['Día', 'Vistas', 'Minutos']);
  assert.deepEqual([...table.querySelectorAll('tbody tr')].map((tr) => texts(tr, 'th, td')),
    [['3 mar', '1', '2'], ['2 mar', '0', '0'], ['1 mar', '40', '100,5']]);

  // Zero views and minutes say so even with days in the series; the legend is rewritten.
  panel.show({ totals: { views: 0, minutes: 0 }, series: SERIES });
  assert.equal(el.querySelector('legend').textContent, 'Estadísticas · últimos 30 días');
  assert.deepEqual(texts(el, '.stats-body > *'), ['Todavía no hay vistas en este período.']);
  assert.equal(el.querySelector('.stats-body > p').className, 'muted small');
  panel.message('No se pudieron cargar las estadísticas.');
  assert.deepEqual(texts(el, '.stats-body > *'), ['No se pudieron cargar las estadísticas.']);
  panel.hide();
  assert.equal(el.hidden, true);
  assert.equal(createStatsPanel({ title: 'Toda la app' }).el.querySelector('legend').textContent, 'Toda la app · últimos 30 días');
});

test('what a failed app statistics request means, the code told before the status', async () => {
  const failing = (status, code) => ({
    appStats: async () => { throw Object.assign(new Error('x'), { status, code }); },
  });
  const cases = [
    ['turned off, said with a 403', failing(403, 'stats_disabled'), { note: TURNED_OFF }],
    ['turned off, said with a 409', failing(409, 'stats_disabled'), { note: TURNED_OFF }],
    ['not allowed', failing(403, 'forbidden'), { note: NOT_ALLOWED }],
    ['none yet', failing(404, 'not_found'), {}],
  ];
  for (const [name, library, expected] of cases) assert.deepEqual(await loadReport(library, SLUG, 7), expected, name);
  await assert.rejects(loadReport(failing(500, ''), SLUG, 7), (err) => err.status === 500);
  await assert.rejects(loadReport(failing(401, 'invalid_token'), SLUG, 7), (err) => err.status === 401);
  const report = { days: 7 };
  assert.deepEqual(await loadReport({ appStats: async (slug, days) => ({ ...report, asked: [slug, days] }) }, SLUG, 7),
    { report: { days: 7, asked: [SLUG, 7] } });
});

test('the bandwidth card: the month\'s meter, else the pack\'s "gb" entry, else the panel', () => {
  let panel = 0;
  const cases = [
    ['bandwidth of the month', { bandwidth: { gb: 3, includedGb: 10 }, active: PACK.activePack }, 'Usado este mes', '3 de 10 GB'],
    ['the pack\'s gigabytes', { active: PACK.activePack }, 'Usado de tu pack', '12,5 de 200 GB'],
    ['nothing known', { active: { allowance: [PACK.activePack.allowance[0]] } }, null, null],
  ];
  for (const [name, options, label, text] of cases) {
    document.body.replaceChildren(...statsContent({}, { ...options, onPanel: () => { panel += 1; } }));
    const box = document.querySelector('.bandwidth-card');
    assert.equal(box.querySelector('.ds-card-title').textContent, 'Ancho de banda del mes', name);
    assert.equal(box.querySelector('.ds-usage-label')?.textContent ?? null, label, name);
    assert.equal(box.querySelector('.ds-usage-text')?.textContent ?? null, text, name);
    if (!label) assert.equal(box.querySelector('p').textContent, 'El consumo de ancho de banda se ve en el panel.');
    buttonNamed(box, 'Ver consumo en el panel').click();
  }
  assert.equal(panel, 3);
});

test('the fallback: usage figures, the note and the library card', async () => {
  const cases = [
    { name: '404 and no minutes in the usage', app: { slug: 'nueva' }, unavailable: true, usage: { videos: 2 },
      titles: ['Minutos vistos', 'Videos', 'Ancho de banda del mes', 'Por video'],
      figures: ['2'], helps: ['Las estadísticas no están activas en esta app.', 'En Mirelo ahora.'] },
    { name: 'turned off for the app (409 stats_disabled)', app: { slug: 'apagada', statsEnabled: false },
      titles: ['Minutos vistos', 'Videos', 'Ancho de banda del mes', 'Por video'],
      figures: ['0', '0'], helps: ['Este mes, en toda la app.', 'En Mirelo ahora.', TURNED_OFF] },
    { name: 'turned off, said with a 403', app: { slug: 'cerrada' }, fault: { status: 403, error: 'stats_disabled' },
      titles: ['Minutos vistos', 'Videos', 'Ancho de banda del mes', 'Por video'],
      figures: ['0', '0'], helps: ['Este mes, en toda la app.', 'En Mirelo ahora.', TURNED_OFF] },
    { name: 'not allowed', app: { slug: 'ajena' }, fault: { status: 403, error: 'forbidden' },
      titles: ['Minutos vistos', 'Videos', 'Ancho de banda del mes', 'Por video'],
      figures: ['0', '0'], helps: ['Este mes, en toda la app.', 'En Mirelo ahora.', NOT_ALLOWED] },
  ];
  for (const c of cases) {
    const ctx = await signedIn({ apps: [c.app] });
    // The service has no app statistics yet for this one.
    if (c.unavailable) ctx.made[0].statsAvailable = false;
    const { screen, root, library } = screenOf(ctx);
    if (c.fault) ctx.double.faults.script(STATS_ROUTE, [c.fault]);
    if (c.usage) ctx.double.faults.script('GET /apps/:slug/usage', [{ status: 200, json: c.usage }]);
    await screen.refresh(c.app.slug);
    assert.deepEqual(cardTitles(root), c.titles, c.name);
    assert.equal(root.querySelector('.cards-grid').childElementCount, c.titles.length - 2, c.name);
    assert.deepEqual(texts(root, '.big-figure.ds-num'), c.figures, c.name);
    assert.deepEqual(texts(root, '.ds-field-help'), c.helps, c.name);
    assert.equal(root.querySelector('.ds-segmented, .stats-panel'), null, c.name);
    buttonNamed(root, 'Ir a Biblioteca').click();
    assert.equal(library(), 1, c.name);
  }
});

test('a report: period kept across apps, focus on the chosen option, top videos, the panel page', async () => {
  const ctx = await signedIn({ apps: [{ slug: OTHER, name: 'Radio Norte' }] });
  const { double, host } = ctx;
  const [culto, estudio] = double.seedVideos(SLUG, [{ title: 'Culto', poster: Buffer.from([0xff, 0xd8, 0xff, 0xd9]) }, { title: 'Estudio' }]);
  double.recordViews({ videoId: culto, day: dayAgo(1), views: 30, minutes: 90, device: 'tv' });
  double.recordViews({ videoId: estudio, day: dayAgo(10), views: 10, minutes: 20, device: 'phone' });
  double.setUsage(SLUG, { bandwidthMonth: { gb: 2, includedGb: 50 } });
  const { screen, root, opened } = screenOf(ctx);
  assert.equal(root.querySelector('.page-head h1').textContent, 'Estadísticas');

  await screen.refresh(SLUG);
  assert.deepEqual(statsAsked(double), [`${SLUG}:30`]);
  assert.equal(root.querySelector('.stats-panel legend').textContent, 'Toda la app · últimos 30 días');
  assert.deepEqual(cardTitles(root), ['Videos más vistos', 'Ancho de banda del mes']);
  const group = root.querySelector('.stats-period [role="radiogroup"]');
  assert.equal(group.getAttribute('aria-label'), 'Período');
  assert.deepEqual(texts(group, '[role="radio"]'), ['7 días', '30 días']);
  assert.equal(group.querySelector('[aria-checked="true"]').textContent, '30 días');
  assert.deepEqual(texts(root, '.stat strong'), ['40', '110']);
  assert.equal(root.querySelector('.top-card caption').textContent, 'Videos más vistos del período');
  assert.deepEqual([...root.querySelectorAll('.top-card tbody tr')].map((tr) => texts(tr, 'th, td')),
    [['Culto', '30', '90'], ['Estudio', '10', '20']]);
  assert.equal(root.querySelectorAll('.top-video .ds-thumb img').length, 1);
  assert.equal(root.querySelector('.bandwidth-card .ds-usage-label').textContent, 'Usado este mes');

  // Seven days: asked again with 7, the ten-day-old views gone, the focus on "7 días".
  buttonNamed(root, '7 días').click();
  await settle();
  assert.deepEqual(statsAsked(double), [`${SLUG}:30`, `${SLUG}:7`]);
  assert.equal(root.querySelector('.stats-panel legend').textContent, 'Toda la app · últimos 7 días');
  assert.deepEqual(texts(root, '.stat strong'), ['30', '90']);
  const seven = root.querySelector('.stats-period [data-value="7"]');
  assert.equal(seven.getAttribute('aria-checked'), 'true');
  assert.equal(document.activeElement, seven);
  // The arrow keys choose too, and the focus follows to the new control.
  seven.dispatchEvent(new KeyboardEvent('keydown', { key: 'ArrowRight', bubbles: true }));
  await settle();
  assert.deepEqual(statsAsked(double).slice(2), [`${SLUG}:30`]);
  assert.equal(document.activeElement, root.querySelector('.stats-period [data-value="30"]'));
  buttonNamed(root, '7 días').click();
  await settle();

  // Another app keeps the week; so does a sign-out's close.
  await screen.refresh(OTHER);
  assert.equal(statsAsked(double).at(-1), `${OTHER}:7`);
  assert.equal(root.querySelector('.stats-panel legend').textContent, 'Toda la app · últimos 7 días');
  assert.deepEqual(texts(root, '.stats-panel .stats-body > p'), ['Todavía no hay vistas en este período.']);
  screen.close();
  assert.equal(root.querySelector('.page-stack').childElementCount, 0);
  await screen.refresh();
  assert.equal(statsAsked(double).at(-1), `${OTHER}:7`, 'no app after close: nothing asked');
  await screen.refresh(SLUG);
  assert.equal(statsAsked(double).at(-1), `${SLUG}:7`);

  // A top video opens with the service's full record laid over what the list knew.
  buttonNamed(root, 'Culto').click();
  await settle();
  assert.equal(opened.length, 1);
  assert.equal(opened[0].id, culto);
  assert.equal(opened[0].title, 'Culto');
  assert.equal(opened[0].status, 'ready');
  // One whose detail cannot be read says so in the alert line.
  double.faults.script('GET /apps/:slug/videos/:id', [{ status: 404, error: 'not_found' }]);
  buttonNamed(root, 'Culto').click();
  await settle();
  assert.equal(opened.length, 1);
  assert.equal(document.getElementById('notice').textContent, 'El video ya no existe en Mirelo.');

  buttonNamed(root, 'Ver consumo en el panel').click();
  await settle();
  assert.deepEqual(host.opened, [panelLinks(ctx.platform.apiBase, SLUG).usage]);
});

test('an owner with a pack measured in gigabytes and no monthly bandwidth sees the pack\'s meter', async () => {
  const ctx = await signedIn();
  ctx.double.setUsage(SLUG, { wallet: PACK });
  const { screen, root } = screenOf(ctx);
  await screen.refresh(SLUG);
  const box = root.querySelector('.bandwidth-card');
  assert.equal(box.querySelector('.ds-usage-label').textContent, 'Usado de tu pack');
  assert.equal(box.querySelector('.ds-usage-text').textContent, '12,5 de 200 GB');
});

test('only the newest request paints; failures show Reintentar', async () => {
  const ctx = await signedIn({ apps: [{ slug: OTHER, name: 'Radio Norte' }] });
  const { double } = ctx;
  double.recordViews({ slug: OTHER, day: dayAgo(0), views: 5, minutes: 9, device: 'web' });
  const { screen, root } = screenOf(ctx);

  // The first app answers late: its answer is dropped, the skeleton stays until the second's.
  let release;
  const late = new Promise((resolve) => { release = resolve; });
  ctx.host.httpHook = async (request) => {
    if (request.url.includes(`/apps/${SLUG}/stats`)) await late;
  };
  const first = screen.refresh(SLUG);
  await settle();
  assert.equal(root.querySelectorAll('.ds-card .ds-skeleton').length, 1);
  let second;
  const hold = new Promise((resolve) => { second = resolve; });
  ctx.host.httpHook = async (request) => {
    if (request.url.includes(`/apps/${SLUG}/stats`)) await late;
    if (request.url.includes(`/apps/${OTHER}/stats`)) await hold;
  };
  const next = screen.refresh(OTHER);
  await settle();
  assert.equal(root.querySelectorAll('.ds-skeleton').length, 1, 'a change of app shows the skeleton');
  release();
  await first;
  assert.equal(root.querySelectorAll('.ds-skeleton').length, 1, 'the old app\'s answer is dropped');
  second();
  await next;
  assert.deepEqual(texts(root, '.stat strong'), ['5', '9']);

  // A refresh of the same app keeps the figures until the new answer; a failure then shows the banner.
  ctx.host.httpHook = null;
  double.faults.script(STATS_ROUTE, [{ status: 500, error: 'boom' }]);
  await screen.refresh(OTHER);
  assert.equal(root.querySelector('.ds-banner') !== null, true);
  assert.match(root.textContent, /No se pudieron cargar las estadísticas/);
  assert.match(root.textContent, /Revisa tu conexión\./);
  buttonNamed(root, 'Reintentar').click();
  await settle();
  assert.deepEqual(texts(root, '.stat strong'), ['5', '9']);

  // The usage reply failing is the same banner.
  double.faults.script('GET /apps/:slug/usage', [{ fault: 'reset' }]);
  await screen.refresh(OTHER);
  assert.equal(buttonNamed(root, 'Reintentar') !== undefined, true);
});
