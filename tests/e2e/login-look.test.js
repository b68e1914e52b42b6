// How the sign-in screen looks in the real engine: the gallery's mock-up shows the page's own
// sign-in markup with the app's sheets, one step at a time, at the usual window (1040 × 760) and
// the smallest one (560 × 480), in both themes. Measured checks of what people see, and
// screenshots for review written to MIRELO_SHOTS (default bench/out/login-look; not compared).
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, writeFileSync } from 'node:fs';
import { resolve } from 'node:path';
import { launchApp, waitFor } from './support/app.js';
import { pageTrouble, watchPage } from './support/page-watch.js';
import { LOGIN_STEPS } from '../../src/ds/mock-login.js';

const SHOTS = resolve(process.env.MIRELO_SHOTS ?? 'bench/out/login-look');
const SIZES = [
  { name: '1040x760', width: 1040, height: 760 },
  { name: '560x480', width: 560, height: 480 },
];
// The window background of each theme (the surface-0 token) and the box's (surface-1).
const BACKGROUND = { light: ['rgb(245, 247, 242)', 'rgb(255, 255, 255)'], dark: ['rgb(6, 27, 38)', 'rgb(14, 44, 61)'] };

describe('the look of the sign-in screen', () => {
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

  // Visible elements that reach past the window's sides, or are cut by a box that hides its
  // overflow.
  const clipped = () => script(`
    const out = [];
    const name = (e) => e.tagName.toLowerCase() + (e.id ? '#' + e.id : '') + (typeof e.className === 'string' && e.className ? '.' + e.className.trim().split(/\\s+/).join('.') : '');
    for (const e of document.querySelectorAll('#view-login *')) {
      const r = e.getBoundingClientRect();
      if (!r.width || !r.height) continue;
      if (r.right > innerWidth + 0.5 || r.left < -0.5) out.push(name(e) + ' spans ' + Math.round(r.left) + '..' + Math.round(r.right));
      if (e.scrollWidth > e.clientWidth + 1 && getComputedStyle(e).overflowX !== 'visible') out.push(name(e) + ' hides ' + (e.scrollWidth - e.clientWidth) + ' px');
    }
    if (document.documentElement.scrollWidth > innerWidth) out.push('the page scrolls sideways');
    return out;`);

  // What the visible step box looks like, measured.
  const measure = () => script(`
    const box = [...document.querySelectorAll('.login-box')].find((b) => !b.hidden);
    const r = box.getBoundingClientRect();
    const scroll = document.getElementById('shell-scroll').getBoundingClientRect();
    const buttons = [...box.querySelectorAll('button')].filter((b) => b.offsetParent && !b.classList.contains('link'));
    return {
      id: box.id,
      centred: Math.abs((r.left - scroll.left) - (scroll.right - r.right)) < 2,
      width: Math.round(r.width),
      background: getComputedStyle(box).backgroundColor,
      page: getComputedStyle(document.body).backgroundColor,
      buttonWidths: [...new Set(buttons.map((b) => Math.round(b.getBoundingClientRect().width)))],
      fontFamily: getComputedStyle(box).fontFamily,
    };`);

  before(async () => {
    mkdirSync(SHOTS, { recursive: true });
    app = await launchApp({ env: { MIRELO_TEST_DEV: '1' } });
    await resize(SIZES[0]);
    await script("location.hash = '#/ds/entrar'; location.reload();");
    await waitFor('the mock-up', () => script("return document.querySelector('.login-mock')?.dataset.ready === 'true'"));
    await waitFor('the sheets, images and fonts', () =>
      script(`return document.fonts.status === 'loaded' && [...document.images].every((image) => image.complete)
        && [...document.querySelectorAll('link[rel=stylesheet]')].every((link) => link.sheet !== null)`));
    await watchPage(app);
  });
  after(async () => {
    await app?.close();
  });

  for (const theme of ['light', 'dark']) {
    for (const size of SIZES) {
      it(`shows each step whole, ${theme}, ${size.width} × ${size.height}`, async () => {
        const set = await app.run(`async (theme) => {
          const { applyTheme } = await import(new URL('theme.js', location.href).href);
          applyTheme(theme);
        }`, theme);
        assert.equal(set.ok, true, set.error);
        await resize(size);
        for (const { value: step, label } of LOGIN_STEPS) {
          await script(`[...document.querySelectorAll('.login-mock-bar [role=radio]')].find((b) => b.textContent === arguments[0]).click();
            document.getElementById('shell-scroll').scrollTop = 0;`, label);
          await painted();
          const look = await measure();
          assert.equal(look.id, `login-${step}`);
          assert.equal(look.centred, true, `${step}: the box is not centred`);
          assert.deepEqual([look.page, look.background], BACKGROUND[theme]);
          assert.ok(look.width <= 420 && look.width >= Math.min(420, size.width - 48) - 1, `${step}: box ${look.width} px wide`);
          // Every full-width button of a box is as wide as the others.
          assert.ok(look.buttonWidths.length <= 1, `${step}: buttons of widths ${look.buttonWidths}`);
          assert.match(look.fontFamily, /^"?Outfit/);
          assert.deepEqual(await clipped(), []);
          writeFileSync(`${SHOTS}/${theme}-${size.name}-${step}.png`, await app.screenshot());
        }
      });
    }
  }

  it('met no script error or policy violation', async () => {
    assert.deepEqual(await pageTrouble(app), []);
  });
});
