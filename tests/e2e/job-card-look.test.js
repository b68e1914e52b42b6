// How the upload cards' progress display looks in the real engine with the app's sheets: the
// gallery's cards in their states, at the usual window (1040 × 760) and the smallest one
// (560 × 480), in both themes. Measured checks of what people see (nothing cut sideways, the
// folded list showing only the rows that need attention, bars without a value sliding, the live
// frame 16:9 with its picture) and screenshots for review written to MIRELO_SHOTS (default
// bench/out/job-card-look; not compared).
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, writeFileSync } from 'node:fs';
import { resolve } from 'node:path';
import { launchApp, waitFor } from './support/app.js';
import { pageTrouble, watchPage } from './support/page-watch.js';

const SHOTS = resolve(process.env.MIRELO_SHOTS ?? 'bench/out/job-card-look');
const SIZES = [
  { name: '1040x760', width: 1040, height: 760 },
  { name: '560x480', width: 560, height: 480 },
];

describe('the look of the upload cards', () => {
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

  async function shot(name) {
    await painted();
    writeFileSync(`${SHOTS}/${name}.png`, await app.screenshot());
  }

  const clipped = () => script(`
    const out = [];
    const name = (e) => e.tagName.toLowerCase() + (typeof e.className === 'string' && e.className ? '.' + e.className.trim().split(/\\s+/).join('.') : '');
    for (const e of document.querySelectorAll('#queue *')) {
      const r = e.getBoundingClientRect();
      // Empty boxes and the 1 px heads kept for screen readers only.
      if (r.width <= 1 || r.height <= 1) continue;
      if (r.right > innerWidth + 0.5) out.push(name(e) + ' ends at ' + Math.round(r.right));
      const style = getComputedStyle(e);
      if (!e.classList.contains('bar') && (style.overflowX === 'hidden' || style.overflowX === 'auto') && e.scrollWidth > e.clientWidth + 1)
        out.push(name(e) + ' hides ' + (e.scrollWidth - e.clientWidth) + ' px');
    }
    if (document.documentElement.scrollWidth > innerWidth) out.push('the page scrolls sideways');
    return out;`);

  before(async () => {
    mkdirSync(SHOTS, { recursive: true });
    app = await launchApp({ env: { MIRELO_TEST_DEV: '1' } });
    await resize(SIZES[0]);
    await script("location.hash = '#/ds/tarjetas'; location.reload();");
    await waitFor('the gallery', () => script("return document.documentElement.dataset.ready === 'true'"));
    await watchPage(app);
    await waitFor('the cards with their first frame', () => script(`return document.querySelector('.jobs-mock')?.dataset.ready === 'true'
      && document.querySelectorAll('#queue > .job').length === 9
      && [...document.querySelectorAll('#queue .frame .preview')].some((img) => !img.hidden && img.complete && img.naturalWidth > 0)
      && [...document.styleSheets].some((s) => s.href?.endsWith('/styles.css'))`));
  });
  after(async () => {
    await app?.close();
  });

  it('draws each state as the display sets it', async () => {
    const look = await script(`const cards = [...document.querySelectorAll('#queue > .job')];
      const shown = (e) => e && e.getClientRects().length > 0 && getComputedStyle(e).visibility !== 'hidden';
      const rows = (card) => [...card.querySelectorAll('.step')].filter(shown).map((s) => s.dataset.key);
      const [draft, first, live, queued, offline, failed, backup, published, hidden] = cards;
      const frame = live.querySelector('.frame').getBoundingClientRect();
      const unknown = offline.querySelector('.step.now .bar');
      return {
        draft: [rows(draft), shown(draft.querySelector('.overall'))],
        queued: [rows(queued), queued.querySelector('.overall-title').textContent],
        offline: [rows(offline), offline.querySelector('.overall').dataset.state],
        failed: rows(failed),
        backup: rows(backup),
        published: [rows(published), published.querySelector('.step.final .step-title').textContent],
        hiddenOpen: rows(hidden),
        skeleton: [first.querySelector('.frame').classList.contains('skeleton'), shown(first.querySelector('.frame-length'))],
        frame: Math.round((frame.width / frame.height) * 100) / 100,
        liveQualities: live.querySelectorAll('.qualities > li').length,
        gpuMark: shown(live.querySelector('.gpu-tag [aria-hidden="true"]')),
        unknown: [unknown.hasAttribute('aria-valuenow'), getComputedStyle(unknown.firstElementChild).animationName.split(', ').includes('bar-slide')],
        boxed: getComputedStyle(failed.querySelector('.step.now')).borderTopStyle,
        noDot: shown(failed.querySelector('.step.now .dot')),
      };`);
    assert.deepEqual(look, {
      draft: [['analyze'], false],
      queued: [[], 'En cola · empieza cuando termine «Estudio bíblico del miércoles»'],
      offline: [['upload'], 'waiting'],
      failed: ['upload'],
      backup: ['original', 'ready'],
      published: [['ready'], 'Publicado · 12:34'],
      hiddenOpen: ['analyze', 'convert', 'images', 'upload', 'verify', 'ready'],
      skeleton: [true, true],
      frame: 1.78,
      liveQualities: 3,
      gpuMark: true,
      unknown: [false, true],
      boxed: 'solid',
      noDot: false,
    });
  });

  for (const theme of ['light', 'dark']) {
    for (const size of SIZES) {
      it(`shows every card whole, ${theme}, ${size.width} × ${size.height}`, async () => {
        await script('document.documentElement.dataset.theme = arguments[0]', theme);
        await resize(size);
        await script("document.getElementById('shell-scroll').scrollTo(0, 0)");
        await painted();
        assert.deepEqual(await clipped(), []);
        const cards = await script("return document.querySelectorAll('#queue > .job').length");
        // One screenshot per stretch of the list, down to its end.
        for (let i = 0; i < cards; i += size.height < 600 ? 1 : 3) {
          await script("document.querySelectorAll('#queue > .job')[arguments[0]].scrollIntoView({ block: 'start' })", i);
          await shot(`${theme}-${size.name}-${String(i + 1).padStart(2, '0')}`);
        }
      });
    }
  }

  it('met no script error or policy violation', async () => {
    assert.deepEqual(await pageTrouble(app), []);
  });
});
