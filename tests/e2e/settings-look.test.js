// The settings screen in the real window of the test build, signed in against the service
// double: opened from the account menu, the encoder line is the real ffmpeg's answer on this
// machine, the theme is changed with the screen's own control and the page follows at once with
// the focus kept on the control, and the screen fits and reads in both themes at the usual
// window (1040 × 760) and the smallest (560 × 480), its free-room line one run of text.
// Screenshots for review are written to
// MIRELO_SHOTS (default bench/out/settings-look; not compared).
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { By } from 'selenium-webdriver';
import { WORK_PATIENCE_MS, waitFor } from './support/app.js';
import { SIZES, SURFACE, THEMES, windowLook } from './support/look.js';
import { watchPage } from './support/page-watch.js';
import { pageHelpers, startSignedIn } from './support/signed-in.js';

const LABEL = { light: 'Claro', dark: 'Oscuro' };

describe('the settings screen in the real window', () => {
  let session;
  let page;
  const win = windowLook('settings-look');
  const { script, resize, shot } = win;
  // Visible elements of the screen past the window's right edge or outside their card.
  const clipped = () => win.clipped('#tab-settings *', { cards: true, hides: [] });

  before(async () => {
    session = await startSignedIn({ prefix: 'mirelo-settings-' });
    win.app = session.app;
    page = pageHelpers(win.app);
    await watchPage(win.app);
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
    }, { timeout: WORK_PATIENCE_MS });
    assert.equal(encoder, 'x264 (con el procesador)');
    const path = await page.text('#tab-settings .settings-path');
    assert.equal(path, `${session.app.dataDir}/work`);
    await waitFor('the free room', async () => /^Libre en ese disco: /.test(await page.text('#tab-settings .settings-free')));
    const model = await waitFor('the model box', async () => {
      const text = await page.text('#tab-settings .settings-model');
      return text && text !== 'Revisando…' ? text : null;
    });
    assert.match(model, /^(Falta el modelo de voz: 148 MB, una sola vez\.Descargar modelo|Este computador no puede escribir subtítulos automáticos\.)$/);
    assert.deepEqual(await win.trouble(), []);
  });

  for (const theme of THEMES) {
    it(`${LABEL[theme]}: chosen on the screen, the page follows at once and the focus stays`, async () => {
      await resize(SIZES[0]);
      const option = await win.app.driver.findElement(By.xpath(
        `//*[@id="tab-settings"]//*[@role="radiogroup" and @aria-label="Tema"]/button[normalize-space()="${LABEL[theme]}"]`));
      await option.click();
      await waitFor(`the ${theme} theme`, () => script('return document.documentElement.dataset.theme === arguments[0]', theme));
      const state = await script(`const focused = document.activeElement;
        return {
          background: getComputedStyle(document.body).backgroundColor,
          focused: focused?.closest('[role=radiogroup]')?.getAttribute('aria-label') ?? null,
          focusedText: focused?.textContent ?? null,
          checked: focused?.getAttribute('aria-checked') ?? null,
        };`);
      assert.deepEqual(state, { background: SURFACE[theme][0], focused: 'Tema', focusedText: LABEL[theme], checked: 'true' });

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
        // The free room reads as one sentence: its pieces of text (the size is one of its own)
        // follow each other on one line, with no room between them beyond the text's own spaces.
        const free = await script(`
          const line = document.querySelector('#tab-settings .settings-free');
          const boxes = [];
          const walker = document.createTreeWalker(line, NodeFilter.SHOW_TEXT);
          for (let node = walker.nextNode(); node; node = walker.nextNode()) {
            const range = document.createRange();
            range.selectNodeContents(node);
            for (const r of range.getClientRects()) if (r.width > 0) boxes.push({ text: node.data, left: r.left, right: r.right, top: r.top });
          }
          boxes.sort((a, b) => a.left - b.left);
          return {
            text: line.textContent,
            pieces: boxes.length,
            tops: [...new Set(boxes.map((b) => Math.round(b.top)))].length,
            gaps: boxes.slice(1).map((b, i) => [boxes[i].text + '|' + b.text, Math.round((b.left - boxes[i].right) * 10) / 10])
              .filter(([, gap]) => gap > 0.5),
          };`);
        assert.match(free.text, /^Libre en ese disco: \d+(,\d)? (GB|MB)\. Studio la limpia al terminar cada video\.$/);
        assert.ok(free.pieces >= 3, `the size kept whole apart from the sentence: ${free.pieces} pieces`);
        assert.deepEqual([free.tops, free.gaps], [1, []], `the free room: ${JSON.stringify(free)}`);
        // The rest of the screen, scrolled to its end, for review.
        await script("const s = document.getElementById('shell-scroll'); if (s) s.scrollTop = s.scrollHeight;");
        await shot(`${theme}-${size.name}-end`);
      }
      assert.deepEqual(await win.trouble(), []);
    });
  }
});
