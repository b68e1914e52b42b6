// The speech model's consent dialog in the real engine, opened from the gallery at the usual
// window (1040 × 760) and the smallest (560 × 480) in both themes: asking, downloading and
// failed. Measured: the dialog fits the window, its buttons and texts are whole, the kit's
// colours hold in a chosen theme, and Escape closes it. Screenshots for review go to
// MIRELO_SHOTS (default bench/out/model-consent; not compared).
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { By, Key } from 'selenium-webdriver';
import { waitFor } from './support/app.js';
import { SIZES, THEMES, windowLook } from './support/look.js';
// Gallery button, state name, what the status line says.
const STATES = [
  ['Pedir el modelo', 'asking', ''],
  ['Descargando', 'downloading', 'Descargando… 42 %'],
  ['Descarga fallida', 'failed', 'No se pudo descargar: La descarga llegó dañada. Inténtalo otra vez.'],
];

describe('the speech model consent dialog', () => {
  const win = windowLook('model-consent');
  const { script, painted } = win;

  async function open(route) {
    await script('location.hash = arguments[0]', `#/ds/${route}`);
    await waitFor(`the route "${route}"`, () =>
      script("return document.querySelector('.g-nav a[aria-current=page]')?.getAttribute('href') === '#/ds/' + arguments[0]", route));
    await waitFor('the fonts', () => script("return document.fonts.status === 'loaded'"));
  }

  // What people see of the open dialog, measured.
  const look = () => script(`
    const d = document.getElementById('model-consent');
    const box = (e) => e.getBoundingClientRect();
    const r = box(d);
    const style = (e) => getComputedStyle(e);
    const cut = [...d.querySelectorAll('h2, p, button, progress')].filter((e) => e.offsetParent)
      .filter((e) => { const b = box(e); return b.left < r.left - 0.5 || b.right > r.right + 0.5 || b.bottom > r.bottom + 0.5 || e.scrollWidth > e.clientWidth + 1; })
      .map((e) => e.tagName + ' ' + e.textContent.slice(0, 30));
    const [accept, second] = d.querySelectorAll('.actions button');
    const status = d.querySelector('[role=status]');
    return {
      open: d.open,
      inside: r.left >= 0 && r.top >= 0 && r.right <= innerWidth && r.bottom <= innerHeight,
      scrolls: d.scrollHeight > d.clientHeight + 1,
      cut,
      acceptRightOfSecond: box(accept).left > box(second).left || box(accept).top > box(second).top,
      status: status.textContent,
      statusColour: style(status).color,
      errorColour: style(document.documentElement).getPropertyValue('--ds-error').trim(),
      mutedColour: style(d.querySelector('p.muted')).color,
      text3: style(document.documentElement).getPropertyValue('--ds-text-3').trim(),
      bar: d.querySelector('progress').hidden ? null : Number(d.querySelector('progress').value),
    };`);

  // "#9cb6c0" to "rgb(156, 182, 192)".
  const rgb = (hex) => `rgb(${[1, 3, 5].map((i) => parseInt(hex.slice(i, i + 2), 16)).join(', ')})`;

  before(() => win.launchGallery());
  after(() => win.close());

  for (const value of THEMES) {
    for (const size of SIZES) {
      it(`${value}, ${size.width} × ${size.height}: each state fits, in the kit's colours, and Escape closes it`, async () => {
        await win.galleryTheme(value, size, () => open('tokens'));
        await open('estructura');
        for (const [label, name, status] of STATES) {
          const opener = await win.app.driver.findElement(By.xpath(`//button[normalize-space()="${label}"]`));
          await script("arguments[0].scrollIntoView({ block: 'center' })", opener);
          await opener.click();
          await waitFor(`the dialog ${name}`, () =>
            script("const d = document.getElementById('model-consent'); return !!d && d.open && d.querySelector('[role=status]').textContent === arguments[0]", status));
          await painted();
          await win.save(`${value}-${size.name}-${name}`);
          const seen = await look();
          assert.equal(seen.inside, true, `${name}: the dialog leaves the window`);
          assert.deepEqual(seen.cut, [], `${name}: pieces cut`);
          assert.equal(seen.acceptRightOfSecond, true, `${name}: the main action comes last`);
          assert.equal(seen.mutedColour, rgb(seen.text3), `${name}: the note does not follow the theme`);
          if (name === 'failed') assert.equal(seen.statusColour, rgb(seen.errorColour));
          assert.equal(seen.bar, name === 'asking' ? null : name === 'downloading' ? 0.42 : 0);
          await win.app.driver.actions().sendKeys(Key.ESCAPE).perform();
          await waitFor(`the dialog ${name} to close`, () => script("return !document.getElementById('model-consent')"));
        }
      });
    }
  }
});
