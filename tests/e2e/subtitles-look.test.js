// How the subtitles editor looks in the real engine with the app's style sheet: its states in
// the drawer's tab and as its own dialog, at the usual window (1040 × 760) and the smallest one
// (560 × 480), in both themes. Measured checks of what people see (nothing cut, the dialog and
// its actions inside the window, the rows scrolling rather than pushing the actions out), and
// screenshots for review written to MIRELO_SHOTS (default bench/out/subtitles-look; not compared).
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, writeFileSync } from 'node:fs';
import { resolve } from 'node:path';
import { launchApp, waitFor } from './support/app.js';
import { pageTrouble, watchPage } from './support/page-watch.js';

const SHOTS = resolve(process.env.MIRELO_SHOTS ?? 'bench/out/subtitles-look');
const SIZES = [
  { name: '1040x760', width: 1040, height: 760 },
  { name: '560x480', width: 560, height: 480 },
];

describe('the look of the subtitles editor', () => {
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

  async function shot(name) {
    await painted();
    writeFileSync(`${SHOTS}/${name}.png`, await app.screenshot());
  }

  // Visible elements that reach past the window's right edge, or are cut by a box that hides
  // its overflow sideways.
  const clipped = () => script(`
    const out = [];
    const name = (e) => e.tagName.toLowerCase() + (typeof e.className === 'string' && e.className ? '.' + e.className.trim().split(/\\s+/).join('.') : '');
    for (const e of document.body.querySelectorAll('*')) {
      const r = e.getBoundingClientRect();
      if (!r.width || !r.height) continue;
      const style = getComputedStyle(e);
      if (r.right > innerWidth + 0.5) out.push(name(e) + ' ends at ' + Math.round(r.right));
      if ((style.overflowX === 'hidden' || style.overflowX === 'clip' || style.overflowX === 'auto') && e.scrollWidth > e.clientWidth + 1)
        out.push(name(e) + ' hides ' + (e.scrollWidth - e.clientWidth) + ' px');
    }
    if (document.documentElement.scrollWidth > innerWidth) out.push('the page scrolls sideways');
    return out;`);

  before(async () => {
    mkdirSync(SHOTS, { recursive: true });
    app = await launchApp({ env: { MIRELO_TEST_DEV: '1' } });
    await resize(SIZES[0]);
    await script("location.hash = '#/ds/subtitulos'; location.reload();");
    await waitFor('the gallery', () => script("return document.documentElement.dataset.ready === 'true'"));
    await watchPage(app);
    await waitFor('the editor states', () => script(`return document.querySelectorAll('.g-subs-box .subs-editor').length === 4
      && [...document.querySelectorAll('.g-subs-box .conflict')].some((box) => !box.hidden)
      && [...document.styleSheets].some((s) => s.href?.endsWith('/styles.css'))`));
  });
  after(async () => {
    await app?.close();
  });

  for (const theme of ['light', 'dark']) {
    for (const size of SIZES) {
      it(`shows each state whole, and the dialog inside the window, ${theme}, ${size.width} × ${size.height}`, async () => {
        await script('document.documentElement.dataset.theme = arguments[0]', theme);
        await resize(size);
        await script('window.scrollTo(0, 0)');
        await painted();
        assert.deepEqual(await clipped(), []);
        await shot(`${theme}-${size.name}-states`);
        await script("document.querySelectorAll('.g-subs-box')[1].scrollIntoView({ block: 'start' })");
        await shot(`${theme}-${size.name}-conflict`);

        await script("document.querySelector('.g-subs-open').click()");
        await waitFor('the dialog', () => script(`const d = document.getElementById('subtitles-editor');
          return d.open && d.querySelectorAll('.cues li').length > 0`));
        await painted();
        const look = await script(`const d = document.getElementById('subtitles-editor');
          const box = d.getBoundingClientRect();
          const actions = d.querySelector('.subs-editor > .actions').getBoundingClientRect();
          const list = d.querySelector('.cues');
          const close = [...d.querySelectorAll('button')].find((b) => b.textContent === 'Cerrar').getBoundingClientRect();
          return {
            inside: box.left >= 0 && box.top >= 0 && box.right <= innerWidth && box.bottom <= innerHeight,
            actionsShown: actions.bottom <= box.bottom && actions.top >= box.top,
            closeAtRight: Math.abs(close.right - actions.right) < 1,
            rowsScrollInside: d.scrollHeight <= d.clientHeight + 1 && list.clientHeight >= 80,
          };`);
        assert.deepEqual(look, { inside: true, actionsShown: true, closeAtRight: true, rowsScrollInside: true });
        assert.deepEqual(await clipped(), []);
        await shot(`${theme}-${size.name}-dialog`);
        await script("document.getElementById('subtitles-editor').close()");
      });
    }
  }

  it('gives the conflict box the warning colours and the texts the theme\'s colours', async () => {
    for (const theme of ['light', 'dark']) {
      await script('document.documentElement.dataset.theme = arguments[0]', theme);
      const look = await script(`const token = (name, property = 'color') => {
          const probe = document.createElement('span');
          probe.style[property] = 'var(--ds-' + name + ')';
          document.body.append(probe);
          const value = getComputedStyle(probe)[property];
          probe.remove();
          return value;
        };
        const box = [...document.querySelectorAll('.g-subs-box .conflict')].find((c) => !c.hidden);
        const sheet = box.closest('.subs-editor');
        return {
          border: getComputedStyle(box).borderTopColor === token('warn'),
          background: getComputedStyle(box).backgroundColor === token('warn-soft', 'backgroundColor'),
          note: getComputedStyle(sheet.querySelector('.muted')).color === token('text-2'),
          time: getComputedStyle(sheet.querySelector('.cue-time')).color === token('text-2'),
          area: getComputedStyle(sheet.querySelector('.cues textarea')).backgroundColor === token('surface-1', 'backgroundColor'),
        };`);
      assert.deepEqual(look, { border: true, background: true, note: true, time: true, area: true }, theme);
    }
  });

  it('met no script error or policy violation', async () => {
    assert.deepEqual(await pageTrouble(app), []);
  });
});
