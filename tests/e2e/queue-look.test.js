// How the uploads panel looks in the real engine with the app's sheets: the gallery's panel
// (the page's own markup, painted by the real panel from sample jobs) at the usual window
// (1040 × 760) and the smallest one (560 × 480), in both themes. Measured checks of what people
// see (a compact drop zone, the selected card marked, the side column beside the list or under
// it, nothing cut sideways) and screenshots for review written to MIRELO_SHOTS (default
// bench/out/queue-look; not compared).
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { waitFor } from './support/app.js';
import { SIZES, THEMES, windowLook } from './support/look.js';

describe('the look of the uploads panel', () => {
  const win = windowLook('queue-look');
  const { script, painted, resize, shot } = win;
  const clipped = () => win.clipped('.queue-mock *', { least: 1, hides: [] });

  before(async () => {
    await win.launch('#/ds/panel');
    await waitFor('the panel', () => script(`return document.querySelector('.queue-mock')?.dataset.ready === 'true'
      && document.querySelectorAll('#queue > .job').length === 5
      && [...document.styleSheets].some((s) => s.href?.endsWith('/screens.css'))`));
  });
  after(() => win.close());

  it('paints the panel as the queue says', async () => {
    await resize(SIZES[0]);
    const look = await script(`const shown = (e) => Boolean(e) && e.getClientRects().length > 0;
      const cards = [...document.querySelectorAll('#queue > .job')];
      const side = document.getElementById('uploads-side');
      const pane = [...side.children].find(shown);
      const list = document.getElementById('uploads-list').getBoundingClientRect();
      const col = side.getBoundingClientRect();
      const selected = document.querySelector('#queue > .job.is-selected');
      const buttons = [...pane.querySelectorAll('.job-actions > button')].filter(shown).map((b) => b.textContent);
      return {
        drop: [document.getElementById('drop').classList.contains('compact'), document.getElementById('pick').textContent,
          shown(document.querySelector('#drop .tips'))],
        ask: shown(document.getElementById('ask-notify')),
        chips: cards.map((c) => c.querySelector('.chip').textContent),
        selected: selected.querySelector('.job-name').textContent,
        bar: getComputedStyle(selected).boxShadow.includes('inset'),
        side: [Math.round(col.width), col.left >= list.right],
        pane: pane.getAttribute('aria-label'),
        buttons,
        offer: shown(pane.querySelector('.keep')),
        template: shown(pane.querySelector('.template-pick')),
        subs: shown(pane.querySelector('.subs label')),
      };`);
    assert.deepEqual(look, {
      drop: [true, 'Agregar videos', false],
      ask: true,
      chips: ['Por revisar', 'Convirtiendo', 'En cola', 'Error', 'Publicado'],
      selected: 'Estudio bíblico: Romanos 8',
      bar: true,
      side: [400, true],
      pane: 'Datos del video Estudio bíblico: Romanos 8',
      buttons: ['Convertir y subir', 'Quitar'],
      offer: true,
      template: true,
      subs: true,
    });
  });

  for (const theme of THEMES) {
    for (const size of SIZES) {
      it(`shows the panel whole, ${theme}, ${size.width} × ${size.height}`, async () => {
        await win.setTheme(theme);
        await resize(size);
        await script('window.scrollTo(0, 0)');
        await painted();
        assert.deepEqual(await clipped(), []);
        if (size.width < 900) {
          // One column: the side pane comes under the list.
          const under = await script(`return document.getElementById('uploads-side').getBoundingClientRect().top
            >= document.getElementById('uploads-list').getBoundingClientRect().bottom - 1`);
          assert.equal(under, true);
        }
        await shot(`${theme}-${size.name}-1`);
        for (const [i, target] of ['#queue > .job:nth-child(2)', '#uploads-side .publish', '#uploads-side .job-actions'].entries()) {
          await script('document.querySelector(arguments[0]).scrollIntoView({ block: "start" })', target);
          await shot(`${theme}-${size.name}-${i + 2}`);
        }
      });
    }
  }

  it('met no script error or policy violation', async () => {
    assert.deepEqual(await win.trouble(), []);
  });
});
