// How the sign-in screen looks in the real engine: the gallery's mock-up shows the page's own
// sign-in markup with the app's sheets, one step at a time, at the usual window (1040 × 760) and
// the smallest one (560 × 480), in both themes. Measured checks of what people see, and
// screenshots for review written to MIRELO_SHOTS (default bench/out/login-look; not compared).
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { waitFor } from './support/app.js';
import { SIZES, SURFACE, THEMES, windowLook } from './support/look.js';
import { LOGIN_STEPS } from '../../src/ds/mock-login.js';

describe('the look of the sign-in screen', () => {
  const win = windowLook('login-look');
  const { script, painted, resize } = win;

  // Visible elements that reach past the window's sides, or are cut by a box that hides its
  // overflow.
  const clipped = () => win.clipped('#view-login *', { left: true, ids: true, hides: '*', ellipsis: false });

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
    await win.launch('#/ds/entrar', ['the mock-up', "return document.querySelector('.login-mock')?.dataset.ready === 'true'"]);
    await waitFor('the sheets, images and fonts', () =>
      script(`return document.fonts.status === 'loaded' && [...document.images].every((image) => image.complete)
        && [...document.querySelectorAll('link[rel=stylesheet]')].every((link) => link.sheet !== null)`));
  });
  after(() => win.close());

  for (const theme of THEMES) {
    for (const size of SIZES) {
      it(`shows each step whole, ${theme}, ${size.width} × ${size.height}`, async () => {
        const set = await win.app.run(`async (theme) => {
          const { applyTheme } = await import(new URL('widgets/theme.js', location.href).href);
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
          assert.deepEqual([look.page, look.background], SURFACE[theme]);
          assert.ok(look.width <= 420 && look.width >= Math.min(420, size.width - 48) - 1, `${step}: box ${look.width} px wide`);
          // Every full-width button of a box is as wide as the others.
          assert.ok(look.buttonWidths.length <= 1, `${step}: buttons of widths ${look.buttonWidths}`);
          assert.match(look.fontFamily, /^"?Outfit/);
          assert.deepEqual(await clipped(), []);
          await win.save(`${theme}-${size.name}-${step}`);
        }
      });
    }
  }

  it('met no script error or policy violation', async () => {
    assert.deepEqual(await win.trouble(), []);
  });
});
