// The settings screen in the real window of the test build, signed in against the service
// double: opened from the account menu, the encoder line is the real ffmpeg's answer on this
// machine, the theme is changed with the screen's own control and the page follows at once with
// the focus kept on the control, and the screen fits and reads in both themes at the usual
// window (1040 × 760) and the smallest (560 × 480). Screenshots for review are written to
// MIRELO_SHOTS (default bench/out/settings-look; not compared).
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, writeFileSync } from 'node:fs';
import { resolve } from 'node:path';
import { By } from 'selenium-webdriver';
import { waitFor } from './support/app.js';
import { pageTrouble, watchPage } from './support/page-watch.js';
import { pageHelpers, startSignedIn } from './support/signed-in.js';

const SHOTS = resolve(process.env.MIRELO_SHOTS ?? 'bench/out/settings-look');
const SIZES = [
  { name: '1040x760', width: 1040, height: 760 },
  { name: '560x480', width: 560, height: 480 },
];
// The page background of each theme (the surface-0 token).
const BACKGROUND = { light: 'rgb(245, 247, 242)', dark: 'rgb(6, 27, 38)' };
const LABEL = { light: 'Claro', dark: 'Oscuro' };

describe('the settings screen in the real window', () => {
  let session;
  let app;
  let page;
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

  // Visible elements of the screen past the window's right edge or outside their card.
  const clipped = () => script(`
    const out = [];
    const tab = document.getElementById('tab-settings');
    const name = (e) => e.tagName.toLowerCase() + (typeof e.className === 'string' && e.className ? '.' + e.className.trim().split(/\\s+/).join('.') : '');
    for (const e of tab.querySelectorAll('*')) {
      const r = e.getBoundingClientRect();
      if (!r.width || !r.height) continue;
      if (r.right > innerWidth + 0.5) out.push(name(e) + ' ends at ' + Math.round(r.right));
      const card = e.closest('.ds-card')?.getBoundingClientRect();
      if (card && (r.left < card.left - 0.5 || r.right > card.right + 0.5)) out.push(name(e) + ' leaves its card');
    }
    if (document.documentElement.scrollWidth > innerWidth) out.push('the page scrolls sideways');
    return out;`);

  before(async () => {
    mkdirSync(SHOTS, { recursive: true });
    session = await startSignedIn({ prefix: 'mirelo-settings-' });
    app = session.app;
    page = pageHelpers(app);
    await watchPage(app);
    await resize(SIZES[0]);
  });
  after(async () => {
    await session?.close();
  });

  it('opens from the account menu and shows this computer: the encoder, the folder, the model', async () => {
    await page.click('.ds-header-end .ds-account');
    await waitFor('the account menu', () => page.shown('.ds-header-end [role=menuitem]'));
    await page.clickText('.ds-header-end [role=menuitem]', 'Ajustes');
    await waitFor('the settings tab', () => page.shown('#tab-settings .settings'));
    assert.equal(await page.text('#tab-settings h1'), 'Ajustes');
    // The real ffmpeg of this machine: no NVIDIA or Intel encoder works here, x264 does.
    const encoder = await waitFor('the encoder line', async () => {
      const text = await page.text('#tab-settings .settings-conversion .settings-value');
      return text !== 'Revisando…' ? text : null;
    }, { timeout: 30000 });
    assert.equal(encoder, 'x264 (con el procesador)');
    const path = await page.text('#tab-settings .settings-path');
    assert.equal(path, `${session.app.dataDir}/work`);
    await waitFor('the free room', async () => /^Libre en ese disco: /.test(await page.text('#tab-settings .settings-free')));
    const model = await waitFor('the model box', async () => {
      const text = await page.text('#tab-settings .settings-model');
      return text && text !== 'Revisando…' ? text : null;
    });
    assert.match(model, /^(Falta el modelo de voz: 148 MB, una sola vez\.Descargar modelo|Este computador no puede escribir subtítulos automáticos\.)$/);
    assert.deepEqual(await pageTrouble(app), []);
  });

  for (const theme of ['light', 'dark']) {
    it(`${LABEL[theme]}: chosen on the screen, the page follows at once and the focus stays`, async () => {
      await resize(SIZES[0]);
      const option = await app.driver.findElement(By.xpath(
        `//*[@id="tab-settings"]//*[@role="radiogroup" and @aria-label="Tema"]/button[normalize-space()="${LABEL[theme]}"]`));
      await option.click();
      await waitFor(`the ${theme} theme`, () => script('return document.documentElement.dataset.theme === arguments[0]', theme), { timeout: 3000 });
      const state = await script(`const focused = document.activeElement;
        return {
          background: getComputedStyle(document.body).backgroundColor,
          focused: focused?.closest('[role=radiogroup]')?.getAttribute('aria-label') ?? null,
          focusedText: focused?.textContent ?? null,
          checked: focused?.getAttribute('aria-checked') ?? null,
        };`);
      assert.deepEqual(state, { background: BACKGROUND[theme], focused: 'Tema', focusedText: LABEL[theme], checked: 'true' });

      for (const size of SIZES) {
        await resize(size);
        await script("document.getElementById('shell-scroll')?.scrollTo(0, 0)");
        await shot(`${theme}-${size.name}`);
        assert.deepEqual(await clipped(), [], `${theme} at ${size.name}`);
        const look = await script(`
          const card = document.querySelector('#tab-settings .ds-card');
          const label = document.querySelector('#tab-settings .settings-label strong');
          const help = document.querySelector('#tab-settings .settings-label .ds-field-help');
          const rows = [...document.querySelectorAll('#tab-settings .settings-row')].map((row) => {
            const [text, control] = row.children;
            const a = text.getBoundingClientRect();
            const b = control.getBoundingClientRect();
            return b.left >= a.right - 0.5 ? 'side' : b.top >= a.bottom - 0.5 ? 'under' : 'overlap';
          });
          return {
            cardDiffers: getComputedStyle(card).backgroundColor !== getComputedStyle(document.body).backgroundColor,
            helpMuted: getComputedStyle(help).color !== getComputedStyle(label).color,
            bold: Number(getComputedStyle(label).fontWeight) >= 600,
            rows,
          };`);
        assert.equal(look.cardDiffers, true);
        assert.equal(look.helpMuted, true);
        assert.equal(look.bold, true);
        assert.ok(!look.rows.includes('overlap'), `rows: ${look.rows}`);
        if (size.width >= 1040) assert.deepEqual(look.rows, ['side', 'side', 'side']);
        // The rest of the screen, scrolled to its end, for review.
        await script("const s = document.getElementById('shell-scroll'); if (s) s.scrollTop = s.scrollHeight;");
        await shot(`${theme}-${size.name}-end`);
      }
      assert.deepEqual(await pageTrouble(app), []);
    });
  }
});
