// The speech model's consent dialog in the real engine, opened from the gallery at the usual
// window (1040 × 760) and the smallest (560 × 480) in both themes: asking, downloading and
// failed. Measured: the dialog fits the window, its buttons and texts are whole, the kit's
// colours hold in a chosen theme, and Escape closes it. Screenshots for review go to
// MIRELO_SHOTS (default bench/out/model-consent; not compared).
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, writeFileSync } from 'node:fs';
import { resolve } from 'node:path';
import { By, Key } from 'selenium-webdriver';
import { launchApp, waitFor } from './support/app.js';
import { watchPage } from './support/page-watch.js';

const SHOTS = resolve(process.env.MIRELO_SHOTS ?? 'bench/out/model-consent');
const SIZES = [
  { name: '1040x760', width: 1040, height: 760 },
  { name: '560x480', width: 560, height: 480 },
];
// Gallery button, state name, what the status line says.
const STATES = [
  ['Pedir el modelo', 'asking', ''],
  ['Descargando', 'downloading', 'Descargando… 42 %'],
  ['Descarga fallida', 'failed', 'No se pudo descargar: La descarga llegó dañada. Inténtalo otra vez.'],
];

describe('the speech model consent dialog', () => {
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

  async function open(route) {
    await script('location.hash = arguments[0]', `#/ds/${route}`);
    await waitFor(`the route "${route}"`, () =>
      script("return document.querySelector('.g-nav a[aria-current=page]')?.getAttribute('href') === '#/ds/' + arguments[0]", route));
    await waitFor('the fonts', () => script("return document.fonts.status === 'loaded'"));
  }

  async function theme(value) {
    await open('tokens');
    await app.driver.findElement(By.css(`.g-top .ds-segmented-option[data-value="${value}"]`)).click();
    await waitFor(`the ${value} theme`, () => script('return document.documentElement.dataset.theme === arguments[0]', value));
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
      it(`${value}, ${size.width} × ${size.height}: each state fits, in the kit's colours, and Escape closes it`, async () => {
        await resize(SIZES[0]);
        await theme(value);
        await resize(size);
        await open('estructura');
        for (const [label, name, status] of STATES) {
          const opener = await app.driver.findElement(By.xpath(`//button[normalize-space()="${label}"]`));
          await script("arguments[0].scrollIntoView({ block: 'center' })", opener);
          await opener.click();
          await waitFor(`the dialog ${name}`, () =>
            script("const d = document.getElementById('model-consent'); return !!d && d.open && d.querySelector('[role=status]').textContent === arguments[0]", status));
          await painted();
          writeFileSync(`${SHOTS}/${value}-${size.name}-${name}.png`, await app.screenshot());
          const seen = await look();
          assert.equal(seen.inside, true, `${name}: the dialog leaves the window`);
          assert.deepEqual(seen.cut, [], `${name}: pieces cut`);
          assert.equal(seen.acceptRightOfSecond, true, `${name}: the main action comes last`);
          assert.equal(seen.mutedColour, rgb(seen.text3), `${name}: the note does not follow the theme`);
          if (name === 'failed') assert.equal(seen.statusColour, rgb(seen.errorColour));
          assert.equal(seen.bar, name === 'asking' ? null : name === 'downloading' ? 0.42 : 0);
          await app.driver.actions().sendKeys(Key.ESCAPE).perform();
          await waitFor(`the dialog ${name} to close`, () => script("return !document.getElementById('model-consent')"), { timeout: 5000 });
        }
      });
    }
  }
});
