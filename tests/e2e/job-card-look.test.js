// How the upload cards' progress display looks in the real engine with the app's sheets: the
// gallery's cards in their states, at the usual window (1040 × 760) and the smallest one
// (560 × 480), in both themes. Measured checks of what people see (nothing cut sideways, the
// folded list showing only the rows that need attention, bars without a value sliding, the live
// frame 16:9 with its picture) and screenshots for review written to MIRELO_SHOTS (default
// bench/out/job-card-look; not compared).
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { waitFor } from './support/app.js';
import { SIZES, THEMES, windowLook } from './support/look.js';

describe('the look of the upload cards', () => {
  const win = windowLook('job-card-look');
  const { script, painted, resize, shot } = win;
  // Empty boxes and the 1 px heads kept for screen readers only; a bar's sliding stripe runs
  // past it on purpose.
  const clipped = () => win.clipped('#queue *', { least: 1, hides: ['hidden', 'auto'], ellipsis: false, unhidden: '.bar' });

  before(async () => {
    await win.launch('#/ds/tarjetas');
    await waitFor('the cards with their first frame', () => script(`return document.querySelector('.jobs-mock')?.dataset.ready === 'true'
      && document.querySelectorAll('#queue > .job').length === 10
      && [...document.querySelectorAll('#queue .frame .preview')].some((img) => !img.hidden && img.complete && img.naturalWidth > 0)
      && [...document.styleSheets].some((s) => s.href?.endsWith('/styles.css'))`));
  });
  after(() => win.close());

  it('draws each state as the display sets it', async () => {
    const look = await script(`const cards = [...document.querySelectorAll('#queue > .job')];
      const shown = (e) => e && e.getClientRects().length > 0 && getComputedStyle(e).visibility !== 'hidden';
      const rows = (card) => [...card.querySelectorAll('.step')].filter(shown).map((s) => s.dataset.key);
      const [draft, first, live, queued, offline, failed, backup, published, hidden, lostBackup] = cards;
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
        // With no overall line above it, the failed backup's box names its stage.
        lostBackup: [rows(lostBackup), shown(lostBackup.querySelector('.overall')),
          lostBackup.querySelector('.step[data-key="original"] .step-title').getBoundingClientRect().width > 1
            && lostBackup.querySelector('.step[data-key="original"] .step-title').textContent],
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
      lostBackup: [['original', 'ready'], false, 'Guardando el original (respaldo)'],
      skeleton: [true, true],
      frame: 1.78,
      liveQualities: 3,
      gpuMark: true,
      unknown: [false, true],
      boxed: 'solid',
      noDot: false,
    });
  });

  for (const theme of THEMES) {
    for (const size of SIZES) {
      it(`shows every card whole, ${theme}, ${size.width} × ${size.height}`, async () => {
        await win.setTheme(theme);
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
    assert.deepEqual(await win.trouble(), []);
  });
});
