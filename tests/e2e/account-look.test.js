// How the home, usage, credits and live screens look in the real engine, with the app's own
// style sheets: the gallery's credits and live mock-ups, and the real home and usage screens
// mounted in the same frame on a stand-in hub that answers sample figures. At the usual window
// (1040 × 760), a wide one (1280 × 800, where the home shows two columns) and the smallest one
// (560 × 480), in both themes. Measured checks, and screenshots for review written to
// MIRELO_SHOTS (default bench/out/account-look; not compared).
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, writeFileSync } from 'node:fs';
import { resolve } from 'node:path';
import { By } from 'selenium-webdriver';
import { launchApp, waitFor } from './support/app.js';
import { pageTrouble, watchPage } from './support/page-watch.js';

const SHOTS = resolve(process.env.MIRELO_SHOTS ?? 'bench/out/account-look');
const SIZES = [
  { name: '1280x800', width: 1280, height: 800 },
  { name: '1040x760', width: 1040, height: 760 },
  { name: '560x480', width: 560, height: 480 },
];
const APP_SHEETS = ['styles.css', 'ui/tokens.css', 'ui/components.css', 'shell.css', 'views.css', 'screens.css', 'ds/gallery.css'];

// Mounts a real screen in the frame's main column, on a stand-in hub (run in the page).
const MOUNT = `async (which) => {
  const [{ setupHome }, { setupUsage }, { SAMPLE_USAGE }] = await Promise.all([
    import('./home-view.js'), import('./usage-view.js'), import('./ds/mock-credits.js'),
  ]);
  const day = (n) => new Date(Date.UTC(2026, 5, n, 15)).toISOString();
  const latest = ['Culto de domingo: la gracia que alcanza a todos', 'Estudio bíblico del miércoles', 'Reunión de jóvenes',
    'Noticias de la semana', 'Concierto de alabanza'].map((title, i) => ({
    id: 'v' + i, title, status: 'ready', published: i !== 2, durationSec: 600 + i * 731, createdAt: day(20 - i),
  }));
  const scheduled = [
    { id: 's1', title: 'Culto de Navidad', status: 'ready', published: false, publishAt: '2026-12-24T23:00:00Z', durationSec: 5400 },
    { id: 's2', title: 'Estudio bíblico', status: 'ready', published: false, publishAt: '2026-12-23T22:00:00Z', durationSec: 2700 },
  ];
  const studio = {
    base: 'https://mirelo.tv/api/studio/v1',
    state: { appSlug: 'radio' },
    zone: () => 'America/Santiago',
    enabled: () => true,
    authorized: (fn) => fn(),
    api: {
      usage: async () => structuredClone({ ...SAMPLE_USAGE, bytesOriginals: 2 ** 29, bandwidthMonth: { gb: 18.6, includedGb: 50 } }),
      listVideos: async (slug, filters = {}) => ({ videos: filters.status === 'scheduled' ? scheduled : latest, nextCursor: null }),
    },
  };
  const main = document.querySelector('.g-frame-main');
  const root = document.createElement('div');
  root.className = 'ds page';
  main.replaceChildren(root);
  const platform = { openExternal: async () => null };
  const screen = which === 'home' ? setupHome({ studio, root }) : setupUsage({ studio, platform, root });
  await screen.refresh('radio');
  return true;
}`;

describe('the look of the home, usage, credits and live screens', () => {
  let app;
  const script = (source, ...args) => app.driver.executeScript(source, ...args);
  const painted = () =>
    app.driver.executeAsyncScript(`const done = arguments[arguments.length - 1];
      requestAnimationFrame(() => requestAnimationFrame(() => done(true)));`);

  async function resize({ width, height }) {
    await app.driver.manage().window().setRect({ width, height });
    await waitFor(`a ${width} × ${height} window`, () =>
      script('return innerWidth === arguments[0] && innerHeight === arguments[1]', width, height), { timeout: 5000 });
  }

  async function theme(value) {
    await script("location.hash = '#/ds/tokens'");
    await waitFor('the gallery', () => script("return !!document.querySelector('.g-top .ds-segmented-option')"));
    await app.driver.findElement(By.css(`.g-top .ds-segmented-option[data-value="${value}"]`)).click();
    await waitFor(`the ${value} theme`, () => script('return document.documentElement.dataset.theme === arguments[0]', value));
  }

  async function appSheets() {
    const loaded = await app.driver.executeAsyncScript(`const done = arguments[arguments.length - 1];
      for (const old of document.querySelectorAll('link[rel=stylesheet]')) old.remove();
      Promise.all(arguments[0].map((name) => new Promise((ok, fail) => {
        const link = document.createElement('link');
        link.rel = 'stylesheet';
        link.href = name;
        link.onload = ok;
        link.onerror = () => fail(name);
        document.head.append(link);
      }))).then(() => done(true), (name) => done('no se cargó ' + name));`, APP_SHEETS);
    assert.equal(loaded, true);
    await waitFor('the fonts', () => script("return document.fonts.status === 'loaded'"));
  }

  async function open(route, screen) {
    await script(`location.hash = '#/ds/${route}'`);
    await waitFor(`the ${route} mock-up`, () => script("return !!document.querySelector('.g-frame-main h1')"));
    if (screen) {
      const mounted = await app.driver.executeAsyncScript(`const done = arguments[arguments.length - 1];
        (${MOUNT})(arguments[0]).then(done, (err) => done(String(err)));`, screen);
      assert.equal(mounted, true);
    }
    await appSheets();
    await painted();
  }

  async function shot(name) {
    await script(`const main = document.querySelector('.g-frame-main');
      if (main) main.scrollTop = 0;
      scrollTo(0, 0);`);
    await painted();
    writeFileSync(`${SHOTS}/${name}.png`, await app.screenshot());
  }

  // Visible elements past the window's right edge, or cut by a box that hides its overflow.
  const clipped = () => script(`
    const out = [];
    const name = (e) => e.tagName.toLowerCase() + (typeof e.className === 'string' && e.className ? '.' + e.className.trim().split(/\\s+/).join('.') : '');
    for (const e of document.querySelectorAll('.g-frame-main *')) {
      const r = e.getBoundingClientRect();
      if (!r.width || !r.height) continue;
      const style = getComputedStyle(e);
      if (r.right > innerWidth + 0.5) out.push(name(e) + ' ends at ' + Math.round(r.right));
      if ((style.overflowX === 'hidden' || style.overflowX === 'clip') && style.textOverflow !== 'ellipsis' && e.scrollWidth > e.clientWidth + 1)
        out.push(name(e) + ' hides ' + (e.scrollWidth - e.clientWidth) + ' px');
    }
    if (document.documentElement.scrollWidth > innerWidth) out.push('the page scrolls sideways');
    return out;`);

  // Each card's children stay inside it.
  const overflowing = () => script(`
    const out = [];
    for (const card of document.querySelectorAll('.g-frame-main .ds-card')) {
      const c = card.getBoundingClientRect();
      for (const e of card.querySelectorAll('*')) {
        const r = e.getBoundingClientRect();
        if (r.width && (r.left < c.left - 0.5 || r.right > c.right + 0.5)) out.push(card.querySelector('.ds-card-title')?.textContent + ': ' + e.tagName.toLowerCase() + '.' + e.className);
      }
    }
    return out;`);

  before(async () => {
    mkdirSync(SHOTS, { recursive: true });
    app = await launchApp({ env: { MIRELO_TEST_DEV: '1' } });
    await resize(SIZES[0]);
    await script("location.hash = '#/ds'; location.reload();");
    await waitFor('the first render of the gallery', () =>
      script("return document.documentElement.dataset.ready === 'true' && location.hash === '#/ds'"));
    await watchPage(app);
  });
  after(async () => {
    await app?.close();
  });

  for (const value of ['light', 'dark']) {
    for (const size of SIZES) {
      it(`${value}, ${size.width} × ${size.height}: the four screens fit and read`, async () => {
        await resize(SIZES[0]);
        await theme(value);
        await resize(size);

        await open('creditos');
        await shot(`${value}-${size.name}-creditos`);
        assert.deepEqual(await clipped(), []);
        assert.deepEqual(await overflowing(), []);
        const credits = await script(`
          const packs = [...document.querySelectorAll('.pack')].map((p) => p.getBoundingClientRect());
          const figure = document.querySelector('.big-figure');
          const help = document.querySelector('.balance-card .ds-field-help');
          return {
            packs: packs.length,
            packRows: new Set(packs.map((r) => Math.round(r.top))).size,
            figureLarger: parseFloat(getComputedStyle(figure).fontSize) > parseFloat(getComputedStyle(help).fontSize) * 1.5,
            helpMuted: getComputedStyle(help).color !== getComputedStyle(figure).color,
            popularMarked: getComputedStyle(document.querySelector('.pack.is-popular')).borderColor
              !== getComputedStyle(document.querySelector('.pack:not(.is-popular)')).borderColor,
          };`);
        assert.equal(credits.packs, 3);
        assert.equal(credits.figureLarger, true);
        assert.equal(credits.helpMuted, true);
        assert.equal(credits.popularMarked, true);
        if (size.width >= 1040) assert.equal(credits.packRows, 1, 'three packs side by side');

        await open('directo');
        await shot(`${value}-${size.name}-directo`);
        assert.deepEqual(await clipped(), []);
        const live = await script(`const card = document.querySelector('.g-frame-main .ds-card').getBoundingClientRect();
          return { width: card.width, buttons: document.querySelectorAll('.g-frame-main .page button').length };`);
        assert.ok(live.width <= 640, `the information page is at most 640 px wide (${live.width})`);
        assert.equal(live.buttons, 0);

        await open('creditos', 'home');
        await shot(`${value}-${size.name}-inicio`);
        assert.deepEqual(await clipped(), []);
        assert.deepEqual(await overflowing(), []);
        const home = await script(`
          const [latest, next, usage] = [...document.querySelectorAll('.home-cols .ds-card')].map((c) => c.getBoundingClientRect());
          return {
            videos: document.querySelectorAll('.home-latest .ds-video').length,
            next: [...document.querySelectorAll('.home-next .ds-video-title')].map((e) => e.textContent),
            twoColumns: Math.abs(latest.top - next.top) < 1 && next.left > latest.right,
            stacked: usage.top > next.bottom,
            columnsWide: document.querySelector('.home-cols').getBoundingClientRect().width,
          };`);
        assert.equal(home.videos, 5);
        assert.deepEqual(home.next, ['Estudio bíblico', 'Culto de Navidad']);
        assert.equal(home.stacked, true);
        // Two columns from 1100 px of window width on.
        assert.equal(home.twoColumns, size.width >= 1100, `columns at ${size.width} px (${home.columnsWide} px wide)`);

        await open('creditos', 'usage');
        await shot(`${value}-${size.name}-uso`);
        assert.deepEqual(await clipped(), []);
        assert.deepEqual(await overflowing(), []);
        const usage = await script(`return {
          meters: document.querySelectorAll('.usage-card .ds-usage').length,
          balance: document.querySelector('.usage-balance')?.textContent,
        };`);
        assert.deepEqual(usage, { meters: 4, balance: 'Saldo: $12.500' });
        assert.deepEqual(await pageTrouble(app), []);
      });
    }
  }
});
