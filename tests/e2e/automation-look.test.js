// How the "Automático" screen looks in the real engine, mounted by the gallery's mock-up with the
// app's own style sheets: the folder and template cards, and the template form opened on a
// template, at the usual window (1040 × 760) and the smallest one (560 × 480), in both themes.
// Measured checks of what people see, and screenshots for review written to MIRELO_SHOTS
// (default bench/out/automation-look; not compared).
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { By } from 'selenium-webdriver';
import { waitFor } from './support/app.js';
import { SIZES, THEMES, windowLook } from './support/look.js';

describe('the look of the automation screen', () => {
  const win = windowLook('automation-look');
  const { script, painted } = win;
  const clipped = () => win.clipped('.g-frame-main *');
  const open = () => win.openInAppSheets('#/ds/automatico', ['the automation screen painted',
    "return document.querySelectorAll('.folders-card .auto-row').length === 3 && !!document.querySelector('.templates-card .auto-row')"]);

  before(() => win.launchGallery());
  after(() => win.close());

  for (const value of THEMES) {
    for (const size of SIZES) {
      it(`${value}, ${size.width} × ${size.height}: cards, rows and the form fit and read`, async () => {
        await win.galleryTheme(value, size);
        await open();
        await win.frameShot(`${value}-${size.name}-tarjetas`);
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
        await win.app.driver.findElement(By.xpath("//li[contains(@class,'auto-row')][.//strong[.='Culto de domingo']]//button[normalize-space()='Editar']")).click();
        await waitFor('the form', () => script("return !document.querySelector('.auto-form').hidden && !document.querySelector('.auto-when').hidden"));
        await painted();
        await win.frameShot(`${value}-${size.name}-formulario`, '.auto-form');
        await win.frameShot(`${value}-${size.name}-formulario-publicacion`, '.auto-form .gallery-picker');
        assert.deepEqual(await clipped(), []);
        const form = await script(`
          const f = document.querySelector('.auto-form');
          return {
            name: f.querySelector('input').value,
            pressed: [...f.querySelectorAll('.gallery-picker [aria-pressed=true]')].map((c) => c.textContent),
            fieldsFit: [...f.querySelectorAll('.ds-input')].every((i) => i.getBoundingClientRect().right <= f.getBoundingClientRect().right + 0.5),
          };`);
        assert.deepEqual(form, { name: 'Culto de domingo', pressed: ['Cultos'], fieldsFit: true });
        assert.deepEqual(await win.trouble(), []);
      });
    }
  }
});
