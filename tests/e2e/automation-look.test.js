// How the "Automático" screen looks in the real engine, mounted by the gallery's mock-up with the
// app's own style sheets: the folder and template cards, and the template form opened on a
// template, at the usual window (1040 × 760) and the smallest one (560 × 480), in both themes.
// Measured checks of what people see, and screenshots for review written to MIRELO_SHOTS
// (default bench/out/automation-look; not compared).
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, writeFileSync } from 'node:fs';
import { resolve } from 'node:path';
import { By } from 'selenium-webdriver';
import { launchApp, waitFor } from './support/app.js';
import { pageTrouble, watchPage } from './support/page-watch.js';

const SHOTS = resolve(process.env.MIRELO_SHOTS ?? 'bench/out/automation-look');
const SIZES = [
  { name: '1040x760', width: 1040, height: 760 },
  { name: '560x480', width: 560, height: 480 },
];
// The app's sheets, in the page's order; the gallery's own stays for the frame.
const APP_SHEETS = ['styles.css', 'ui/tokens.css', 'ui/components.css', 'shell.css', 'views.css', 'screens.css', 'ds/gallery.css'];

describe('the look of the automation screen', () => {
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
    await script("location.hash = '#/ds/automatico'");
    await waitFor('the automation screen painted', () =>
      script("return document.querySelectorAll('.folders-card .auto-row').length === 3 && !!document.querySelector('.templates-card .auto-row')"));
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
      it(`${value}, ${size.width} × ${size.height}: cards, rows and the form fit and read`, async () => {
        await resize(SIZES[0]);
        await theme(value);
        await resize(size);
        await open();
        await shot(`${value}-${size.name}-tarjetas`);
        assert.deepEqual(await clipped(), []);

        const look = await script(`
          const box = (s) => document.querySelector(s).getBoundingClientRect();
          const folders = box('.folders-card');
          const templates = box('.templates-card');
          const error = document.querySelector('.folders-card .auto-error');
          const meta = document.querySelector('.folders-card .auto-meta');
          return {
            sideBySide: Math.abs(folders.top - templates.top) < 1 && templates.left > folders.right,
            room: box('.auto-cols').width >= 2 * 380 + parseFloat(getComputedStyle(document.querySelector('.auto-cols')).columnGap),
            errorColour: getComputedStyle(error).color !== getComputedStyle(meta).color,
            pills: [...document.querySelectorAll('.auto-card .ds-card-head .ds-pill')].map((p) => p.textContent),
            rowsInside: [...document.querySelectorAll('.auto-row')].every((row) => {
              const r = row.getBoundingClientRect();
              const card = row.closest('.auto-card').getBoundingClientRect();
              return r.left >= card.left - 0.5 && r.right <= card.right + 0.5;
            }),
          };`);
        assert.equal(look.sideBySide, look.room, 'two columns exactly when both fit');
        assert.equal(look.errorColour, true);
        assert.deepEqual(look.pills, ['2 de 3 activas', '2 listas']);
        assert.equal(look.rowsInside, true);

        // The form, opened on the scheduled template.
        await app.driver.findElement(By.xpath("//li[contains(@class,'auto-row')][.//strong[.='Culto de domingo']]//button[normalize-space()='Editar']")).click();
        await waitFor('the form', () => script("return !document.querySelector('.auto-form').hidden && !document.querySelector('.auto-when').hidden"));
        await painted();
        await shot(`${value}-${size.name}-formulario`, '.auto-form');
        await shot(`${value}-${size.name}-formulario-publicacion`, '.auto-form .gallery-picker');
        assert.deepEqual(await clipped(), []);
        const form = await script(`
          const f = document.querySelector('.auto-form');
          return {
            name: f.querySelector('input').value,
            pressed: [...f.querySelectorAll('.gallery-picker [aria-pressed=true]')].map((c) => c.textContent),
            fieldsFit: [...f.querySelectorAll('.ds-input')].every((i) => i.getBoundingClientRect().right <= f.getBoundingClientRect().right + 0.5),
          };`);
        assert.deepEqual(form, { name: 'Culto de domingo', pressed: ['Cultos'], fieldsFit: true });
        assert.deepEqual(await pageTrouble(app), []);
      });
    }
  }
});
