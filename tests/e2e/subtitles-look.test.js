// How the subtitles editor looks in the real engine with the app's style sheet: its states in
// the drawer's tab and as its own dialog, at the usual window (1040 × 760) and the smallest one
// (560 × 480), in both themes. Measured checks of what people see (nothing cut, the dialog and
// its actions inside the window, the rows scrolling rather than pushing the actions out, the
// focus after an action run from the keyboard), and screenshots for review written to MIRELO_SHOTS (default bench/out/subtitles-look; not compared).
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { Key } from 'selenium-webdriver';
import { waitFor } from './support/app.js';
import { SIZES, THEMES, TOKEN, windowLook } from './support/look.js';

describe('the look of the subtitles editor', () => {
  const win = windowLook('subtitles-look');
  const { script, painted, resize, shot } = win;
  // Visible elements that reach past the window's right edge, or are cut by a box that hides
  // its overflow sideways.
  const clipped = () => win.clipped('body *', { hides: ['hidden', 'clip', 'auto'], ellipsis: false });

  before(async () => {
    await win.launch('#/ds/subtitulos');
    await waitFor('the editor states', () => script(`return document.querySelectorAll('.g-subs-box .subs-editor').length === 4
      && [...document.querySelectorAll('.g-subs-box .conflict')].some((box) => !box.hidden)
      && [...document.styleSheets].some((s) => s.href?.endsWith('/styles.css'))`));
  });
  after(() => win.close());

  for (const theme of THEMES) {
    for (const size of SIZES) {
      it(`shows each state whole, and the dialog inside the window, ${theme}, ${size.width} × ${size.height}`, async () => {
        await win.setTheme(theme);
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

  it('keeps the focus on the button that ran a save, and puts it on the note when a removal hid it', async () => {
    const size = SIZES[SIZES.length - 1];
    await resize(size);
    const dialog = '#subtitles-editor';
    const note = () => script(`return document.querySelector('${dialog} p.muted.small').textContent`);
    const focused = () => script(`const at = document.activeElement;
      return at?.matches('${dialog} p.muted.small') ? 'note' : at?.textContent`);
    const press = async (label) => {
      await script(`[...document.querySelectorAll('${dialog} button')].find((b) => b.textContent === arguments[0]).focus()`, label);
      await win.app.driver.actions().sendKeys(Key.RETURN).perform();
    };
    for (const theme of THEMES) {
      await win.setTheme(theme);
      await script("document.querySelector('.g-subs-open').click()");
      await waitFor('the dialog', () => script(`const d = document.querySelector('${dialog}');
        return d.open && d.querySelectorAll('.cues li').length > 0`));
      await press('Guardar subtítulos');
      await waitFor('the save', async () => (await note()) === 'Guardado en Mirelo.');
      assert.equal(await focused(), 'Guardar subtítulos', theme);
      await shot(`${theme}-${size.name}-saved`);
      await press('Quitar subtítulos');
      await win.app.driver.actions().sendKeys(Key.RETURN).perform();
      await waitFor('the removal', async () => (await note()) === 'Quitados de Mirelo.');
      assert.equal(await focused(), 'note', theme);
      await shot(`${theme}-${size.name}-removed`);
      await script(`document.querySelector('${dialog}').close()`);
    }
  });

  it('gives the conflict box the warning colours and the texts the theme\'s colours', async () => {
    for (const theme of THEMES) {
      await win.setTheme(theme);
      const look = await script(`const token = ${TOKEN};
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
    assert.deepEqual(await win.trouble(), []);
  });
});
