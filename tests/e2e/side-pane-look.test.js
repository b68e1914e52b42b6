// How a job's side pane looks in the real engine with the app's style sheets: the details pane
// and its tag field, the template pick list, the cover and trim panels, the gallery rows and the
// publishing control, at the usual window (1040 × 760) and the smallest one (560 × 480), in both
// themes. Measured checks of what people see, and screenshots for review written to
// MIRELO_SHOTS (default bench/out/side-pane-look; not compared).
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { SIZES, THEMES, TOKEN, windowLook } from './support/look.js';
import { MOUNT_SIDE_PANE } from './support/side-pane.js';

// Parts of the panes kept as pictures of their own, each scrolled to the top of the window.
const PARTS = ['.details-head', '.cover-panel', '.gallery-picker', '.trim-panel'];

describe('the look of a job side pane', () => {
  const win = windowLook('side-pane-look');
  const { script, painted, resize } = win;

  async function shot(name, selector) {
    await script(`const frame = document.querySelector('.side-look');
      frame.scrollTop = 0;
      if (arguments[0]) frame.scrollTop = document.querySelector(arguments[0]).getBoundingClientRect().top - 12;`, selector);
    await win.shot(name);
  }

  // Visible elements that reach past the window's right edge, or are cut by a box that hides
  // its overflow; text cut with an ellipsis on purpose is left out.
  const clipped = () => win.clipped('body *');

  before(async () => {
    await win.launch('#/ds/campos');
    assert.equal(await win.app.driver.executeAsyncScript(MOUNT_SIDE_PANE), true);
  });
  after(() => win.close());

  for (const theme of THEMES) {
    for (const size of SIZES) {
      it(`shows every part whole, ${theme}, ${size.width} × ${size.height}`, async () => {
        await win.setTheme(theme);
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
    for (const theme of THEMES) {
      await win.setTheme(theme);
      const look = await script(`const token = ${TOKEN};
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
    assert.deepEqual(await win.trouble(), []);
  });
});
