// How the library looks in the real engine, mounted by the gallery's mock-up with the app's own
// style sheets: the head, the filter row, the grid with its drawn posters and the list view, at
// the usual window (1040 × 760) and the smallest one (560 × 480), in both themes. Measured checks
// of what people see, and screenshots for review written to MIRELO_SHOTS (default
// bench/out/library-look; not compared).
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { By } from 'selenium-webdriver';
import { waitFor } from './support/app.js';
import { SIZES, THEMES, windowLook } from './support/look.js';

describe('the look of the library', () => {
  const win = windowLook('library-look');
  const { script, painted } = win;
  const clipped = () => win.clipped('.g-frame-main *');
  const open = () => win.openInAppSheets('#/ds/biblioteca', ['the library painted',
    "return document.querySelectorAll('#videos .ds-video').length === 6 && document.querySelectorAll('#videos img').length === 4"]);

  before(() => win.launchGallery());
  after(() => win.close());

  for (const value of THEMES) {
    for (const size of SIZES) {
      it(`${value}, ${size.width} × ${size.height}: head, filters, grid and list fit and read`, async () => {
        await win.galleryTheme(value, size);
        await open();
        await waitFor('the posters', () => script("return [...document.querySelectorAll('#videos img')].every((i) => i.complete && i.naturalWidth === 320)"));
        await painted();
        await win.frameShot(`${value}-${size.name}-cuadricula`);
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

        await win.app.driver.findElement(By.css('.library-filters [data-value="list"]')).click();
        await waitFor('the list view', () => script("return !!document.querySelector('#videos .ds-videos.is-list')"));
        await painted();
        await win.frameShot(`${value}-${size.name}-lista`);
        assert.deepEqual(await clipped(), []);

        await win.app.driver.findElement(By.css('.library-more button')).click();
        await waitFor('the last page', () => script("return document.querySelectorAll('#videos .ds-video').length === 7"));
        await win.frameShot(`${value}-${size.name}-lista-final`, '.library-more');
        assert.deepEqual(await win.trouble(), []);
      });
    }
  }
});
