// How the uploads panel looks in the real engine with the app's sheets: the gallery's panel
// (the page's own markup, painted by the real panel from sample jobs) at the usual window
// (1040 × 760) and the smallest one (560 × 480), in both themes. Measured checks of what people
// see (a compact drop zone, the selected card marked, the side column beside the list or under
// it, nothing cut sideways) and screenshots for review written to MIRELO_SHOTS (default
// bench/out/queue-look; not compared).
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, writeFileSync } from 'node:fs';
import { resolve } from 'node:path';
import { launchApp, waitFor } from './support/app.js';
import { pageTrouble, watchPage } from './support/page-watch.js';

const SHOTS = resolve(process.env.MIRELO_SHOTS ?? 'bench/out/queue-look');
const SIZES = [
  { name: '1040x760', width: 1040, height: 760 },
  { name: '560x480', width: 560, height: 480 },
];

describe('the look of the uploads panel', () => {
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
    for (const e of document.querySelectorAll('.queue-mock *')) {
      const r = e.getBoundingClientRect();
      if (r.width <= 1 || r.height <= 1) continue;
      if (r.right > innerWidth + 0.5) out.push(name(e) + ' ends at ' + Math.round(r.right));
    }
    if (document.documentElement.scrollWidth > innerWidth) out.push('the page scrolls sideways');
    return out;`);

  before(async () => {
    mkdirSync(SHOTS, { recursive: true });
    app = await launchApp({ env: { MIRELO_TEST_DEV: '1' } });
    await resize(SIZES[0]);
    await script("location.hash = '#/ds/panel'; location.reload();");
    await waitFor('the gallery', () => script("return document.documentElement.dataset.ready === 'true'"));
    await watchPage(app);
    await waitFor('the panel', () => script(`return document.querySelector('.queue-mock')?.dataset.ready === 'true'
      && document.querySelectorAll('#queue > .job').length === 5
      && [...document.styleSheets].some((s) => s.href?.endsWith('/screens.css'))`));
  });
  after(async () => {
    await app?.close();
  });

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

  for (const theme of ['light', 'dark']) {
    for (const size of SIZES) {
      it(`shows the panel whole, ${theme}, ${size.width} × ${size.height}`, async () => {
        await script('document.documentElement.dataset.theme = arguments[0]', theme);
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
    assert.deepEqual(await pageTrouble(app), []);
  });
});
