// How a job's side pane looks in the real engine with the app's style sheets: the details pane
// and its tag field, the template pick list, the cover and trim panels, the gallery rows and the
// publishing control, at the usual window (1040 × 760) and the smallest one (560 × 480), in both
// themes. Measured checks of what people see, and screenshots for review written to
// MIRELO_SHOTS (default bench/out/side-pane-look; not compared).
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, writeFileSync } from 'node:fs';
import { resolve } from 'node:path';
import { launchApp, waitFor } from './support/app.js';
import { pageTrouble, watchPage } from './support/page-watch.js';
import { MOUNT_SIDE_PANE } from './support/side-pane.js';

const SHOTS = resolve(process.env.MIRELO_SHOTS ?? 'bench/out/side-pane-look');
const SIZES = [
  { name: '1040x760', width: 1040, height: 760 },
  { name: '560x480', width: 560, height: 480 },
];
// Parts of the panes kept as pictures of their own, each scrolled to the top of the window.
const PARTS = ['.details-head', '.cover-panel', '.gallery-picker', '.trim-panel'];

describe('the look of a job side pane', () => {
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

  async function shot(name, selector) {
    await script(`const frame = document.querySelector('.side-look');
      frame.scrollTop = 0;
      if (arguments[0]) frame.scrollTop = document.querySelector(arguments[0]).getBoundingClientRect().top - 12;`, selector);
    await painted();
    writeFileSync(`${SHOTS}/${name}.png`, await app.screenshot());
  }

  // Visible elements that reach past the window's right edge, or are cut by a box that hides
  // its overflow; text cut with an ellipsis on purpose is left out.
  const clipped = () => script(`
    const out = [];
    const name = (e) => e.tagName.toLowerCase() + (typeof e.className === 'string' && e.className ? '.' + e.className.trim().split(/\\s+/).join('.') : '');
    for (const e of document.body.querySelectorAll('*')) {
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
    await script("location.hash = '#/ds/campos'; location.reload();");
    await waitFor('the gallery', () => script("return document.documentElement.dataset.ready === 'true'"));
    await watchPage(app);
    assert.equal(await app.driver.executeAsyncScript(MOUNT_SIDE_PANE), true);
  });
  after(async () => {
    await app?.close();
  });

  for (const theme of ['light', 'dark']) {
    for (const size of SIZES) {
      it(`shows every part whole, ${theme}, ${size.width} × ${size.height}`, async () => {
        await script('document.documentElement.dataset.theme = arguments[0]', theme);
        await resize(size);
        await painted();
        assert.deepEqual(await clipped(), []);
        for (const part of PARTS) await shot(`${theme}-${size.name}-${part.slice(1)}`, part);
      });
    }
  }

  it('sets the description counter beside its label, and the grouped fields without a box', async () => {
    for (const size of SIZES) {
      await resize(size);
      const look = await script(`return [...document.querySelectorAll('aside.details')].map((pane) => {
        const counter = pane.querySelector('.counter').getBoundingClientRect();
        const label = pane.querySelector('textarea').previousElementSibling.getBoundingClientRect();
        const area = pane.querySelector('textarea').getBoundingClientRect();
        const boxes = [...pane.querySelectorAll('fieldset.publish, fieldset.gallery-picker')].map((f) => {
          const s = getComputedStyle(f);
          return [s.borderTopWidth, s.borderLeftWidth, s.paddingTop, s.paddingLeft, s.marginLeft].join(' ');
        });
        return {
          sameLine: counter.top < label.bottom && counter.bottom > label.top,
          aboveArea: counter.bottom <= area.top + 0.5,
          rightEdge: Math.abs(counter.right - area.right) < 1,
          boxes,
        };
      });`);
      for (const pane of look) {
        assert.deepEqual(pane, { sameLine: true, aboveArea: true, rightEdge: true, boxes: ['0px 0px 0px 0px 0px', '0px 0px 0px 0px 0px'] }, size.name);
      }
    }
  });

  it('colours the save status by state and sizes the time lists to their figures', async () => {
    await resize(SIZES[0]);
    for (const theme of ['light', 'dark']) {
      await script('document.documentElement.dataset.theme = arguments[0]', theme);
      const look = await script(`const token = (name) => {
          const probe = document.createElement('span');
          probe.style.color = 'var(--ds-' + name + ')';
          document.body.append(probe);
          const colour = getComputedStyle(probe).color;
          probe.remove();
          return colour;
        };
        const colour = (selector) => getComputedStyle(document.querySelector(selector)).color;
        const state = document.querySelector('.save-state[data-state=saved]');
        state.dataset.state = 'error';
        const error = colour('.save-state[data-state=error]');
        state.dataset.state = 'saved';
        return {
          saved: colour('.save-state[data-state=saved]') === token('ok'),
          pending: colour('.save-state[data-state=pending]') === token('warn'),
          error: error === token('error'),
          note: colour('.publish-note.error') === token('error'),
          lists: [...document.querySelectorAll('.time-select select')].map((s) => s.getBoundingClientRect().width)
            .filter((width) => width > 0).every((width, i, all) => all.length === 2 && width > 40 && width < 100),
        };`);
      assert.deepEqual(look, { saved: true, pending: true, error: true, note: true, lists: true }, theme);
    }
  });

  it('met no script error or policy violation', async () => {
    assert.deepEqual(await pageTrouble(app), []);
  });
});
