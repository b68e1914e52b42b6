// How the library looks in the real engine, mounted by the gallery's mock-up with the app's own
// style sheets: the head, the filter row, the grid with its drawn posters and the list view, at
// the usual window (1040 × 760) and the smallest one (560 × 480), in both themes. Measured checks
// of what people see, and screenshots for review written to MIRELO_SHOTS (default
// bench/out/library-look; not compared).
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, writeFileSync } from 'node:fs';
import { resolve } from 'node:path';
import { By } from 'selenium-webdriver';
import { launchApp, waitFor } from './support/app.js';
import { pageTrouble, watchPage } from './support/page-watch.js';

const SHOTS = resolve(process.env.MIRELO_SHOTS ?? 'bench/out/library-look');
const SIZES = [
  { name: '1040x760', width: 1040, height: 760 },
  { name: '560x480', width: 560, height: 480 },
];
// The app's sheets, in the page's order; the gallery's own stays for the frame.
const APP_SHEETS = ['styles.css', 'ui/tokens.css', 'ui/components.css', 'shell.css', 'views.css', 'screens.css', 'ds/gallery.css'];

describe('the look of the library', () => {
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

  async function open() {
    await script("location.hash = '#/ds/biblioteca'");
    await waitFor('the library painted', () =>
      script("return document.querySelectorAll('#videos .ds-video').length === 6 && document.querySelectorAll('#videos img').length === 4"));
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
    await painted();
  }

  // The scrolling box of the frame: the main column when it scrolls, else the page.
  async function shot(name, selector) {
    await script(`const target = arguments[0] ? document.querySelector(arguments[0]) : null;
      const main = document.querySelector('.g-frame-main');
      if (main) main.scrollTop = 0;
      scrollTo(0, 0);
      if (target) target.scrollIntoView({ block: 'start' });`, selector);
    await painted();
    writeFileSync(`${SHOTS}/${name}.png`, await app.screenshot());
  }

  // Visible elements that reach past the window's right edge, or are cut by a box that hides
  // its overflow; text cut with an ellipsis on purpose is left out.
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
      it(`${value}, ${size.width} × ${size.height}: head, filters, grid and list fit and read`, async () => {
        await resize(SIZES[0]);
        await theme(value);
        await resize(size);
        await open();
        await waitFor('the posters', () => script("return [...document.querySelectorAll('#videos img')].every((i) => i.complete && i.naturalWidth === 320)"));
        await painted();
        await shot(`${value}-${size.name}-cuadricula`);
        assert.deepEqual(await clipped(), []);
        const look = await script(`
          const box = (e) => e.getBoundingClientRect();
          const cards = [...document.querySelectorAll('#videos .ds-video')];
          const grid = document.querySelector('#videos .ds-videos');
          const search = box(document.querySelector('.library-search-box'));
          const filters = box(document.querySelector('.library-filters'));
          const thumbs = [...document.querySelectorAll('#videos .ds-thumb')].map(box);
          return {
            grid: grid.classList.contains('is-grid'),
            widest: Math.min(...cards.map((c) => box(c).width)),
            columns: new Set(cards.map((c) => Math.round(box(c).left))).size,
            room: Math.floor((box(grid).width + 16) / (220 + 16)),
            searchInside: search.left >= filters.left - 0.5 && search.right <= filters.right + 0.5,
            thumbsWide: thumbs.every((t) => Math.abs(t.width / t.height - 16 / 9) < 0.05),
            more: !document.querySelector('.library-more').hidden,
            heading: getComputedStyle(document.querySelector('.library-head h1')).fontSize,
          };`);
        assert.equal(look.grid, true);
        assert.ok(look.widest >= 220 - 0.5, `cards ${look.widest} px wide`);
        assert.equal(look.columns, Math.max(1, Math.min(look.room, 6)), 'as many 220 px columns as fit');
        assert.equal(look.searchInside, true);
        assert.equal(look.thumbsWide, true);
        assert.equal(look.more, true, 'seven samples, six a page');
        assert.equal(look.heading, '22px');

        await app.driver.findElement(By.css('.library-filters [data-value="list"]')).click();
        await waitFor('the list view', () => script("return !!document.querySelector('#videos .ds-videos.is-list')"));
        await painted();
        await shot(`${value}-${size.name}-lista`);
        assert.deepEqual(await clipped(), []);

        await app.driver.findElement(By.css('.library-more button')).click();
        await waitFor('the last page', () => script("return document.querySelectorAll('#videos .ds-video').length === 7"));
        await shot(`${value}-${size.name}-lista-final`, '.library-more');
        assert.deepEqual(await pageTrouble(app), []);
      });
    }
  }
});
