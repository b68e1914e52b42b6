// How the statistics screen looks in the real engine with the app's sheets: the gallery's
// mock-ups (the screen's own content on sample figures, and its fallback to the usage figures)
// at the usual window (1040 × 760) and the smallest one (560 × 480), in both themes. Measured
// checks of what people see (bars drawn in the plot, the tip kept inside it at both ends, the
// tiles side by side, nothing cut sideways) and screenshots for review written to MIRELO_SHOTS
// (default bench/out/stats-look; not compared).
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { waitFor } from './support/app.js';
import { SIZES, THEMES, windowLook } from './support/look.js';

describe('the look of the statistics screen', () => {
  const win = windowLook('stats-look');
  const { script, painted, resize, shot } = win;
  const clipped = () => win.clipped('.stats-mock *', { least: 1, hides: [] });

  async function open(route) {
    await script('location.hash = arguments[0]', `#/ds/${route}`);
    await waitFor(route, () => script(`return Boolean(document.querySelector('.stats-mock .page-stack > *'))
      && [...document.styleSheets].some((s) => s.href?.endsWith('/styles.css'))`));
    await painted();
  }

  before(async () => {
    await win.launch('#/ds/estadisticas');
    await open('estadisticas');
  });
  after(() => win.close());

  it('draws the month of views, its tip inside the plot and the table', async () => {
    await open('estadisticas');
    await resize(SIZES[0]);
    const look = await script(`const plot = document.querySelector('.views-chart .plot');
      const box = plot.getBoundingClientRect();
      const svg = plot.querySelector('svg').getBoundingClientRect();
      const bars = [...plot.querySelectorAll('path.column')].map((p) => p.getBoundingClientRect());
      const hits = [...plot.querySelectorAll('rect.hit')];
      const tip = plot.querySelector('.tip');
      const tipAt = (i) => {
        hits[i].dispatchEvent(new PointerEvent('pointerenter'));
        const r = tip.getBoundingClientRect();
        return { text: tip.textContent, inside: r.left >= box.left - 0.5 && r.right <= box.right + 0.5, shown: r.width > 0 };
      };
      const tiles = [...document.querySelectorAll('.stat-row .stat')].map((t) => t.getBoundingClientRect());
      const column = getComputedStyle(plot.querySelector('path.column')).fill;
      const out = {
        svg: [Math.round(svg.width) === Math.round(box.width), svg.height >= 110],
        bars: bars.length,
        hits: hits.length,
        // The tallest bar is 92 of the 96 units, stretched to the plot's height.
        tallest: Math.abs(Math.max(...bars.map((b) => b.height)) - (svg.height * 92) / 96) < 1,
        inPlot: bars.every((b) => b.left >= box.left - 0.5 && b.right <= box.right + 0.5 && b.bottom <= box.bottom + 0.5),
        painted: column !== 'none' && column !== 'rgb(0, 0, 0)',
        tiles: tiles.length === 2 && Math.abs(tiles[0].top - tiles[1].top) < 1,
        first: tipAt(0),
        last: tipAt(hits.length - 1),
        tableFolded: (() => {
          const d = document.querySelector('.stats-table');
          return d.getBoundingClientRect().height - d.querySelector('summary').getBoundingClientRect().height < 2;
        })(),
      };
      plot.querySelector('svg').dispatchEvent(new PointerEvent('pointerleave'));
      out.hidden = tip.getBoundingClientRect().width === 0;
      return out;`);
    assert.deepEqual({ ...look, first: look.first.inside && look.first.shown, last: look.last.inside && look.last.shown }, {
      svg: [true, true],
      bars: 28,
      hits: 30,
      tallest: true,
      inPlot: true,
      painted: true,
      tiles: true,
      first: true,
      last: true,
      tableFolded: true,
      hidden: true,
    });
    assert.match(look.first.text, /^28 feb: \d+ vistas, [\d.]+ min$/);
    assert.match(look.last.text, /^29 mar: \d+ vistas, [\d.]+ min$/);
  });

  it('keeps the focus on the chosen period', async () => {
    await open('estadisticas');
    const state = await script(`document.querySelector('.stats-period [data-value="7"]').click();
      const chosen = document.querySelector('.stats-period [data-value="7"]');
      return [document.activeElement === chosen, chosen.getAttribute('aria-checked'),
        document.querySelectorAll('.views-chart path.column').length,
        document.querySelector('.stats-panel legend').textContent];`);
    assert.deepEqual(state, [true, 'true', 7, 'Toda la app · últimos 7 días']);
    await script(`document.querySelector('.stats-period [data-value="30"]').click();`);
  });

  for (const theme of THEMES) {
    for (const size of SIZES) {
      it(`shows the screen whole, ${theme}, ${size.width} × ${size.height}`, async () => {
        await win.setTheme(theme);
        await resize(size);
        for (const route of ['estadisticas', 'estadisticas-uso']) {
          await open(route);
          await script('window.scrollTo(0, 0); document.querySelector(".g-frame-main")?.scrollTo?.(0, 0)');
          assert.deepEqual(await clipped(), [], `${route} ${theme} ${size.name}`);
          // The last day's tip shows in the first shot, for review.
          await script(`const hits = document.querySelectorAll('.views-chart rect.hit');
            hits[hits.length - 1]?.dispatchEvent(new PointerEvent('pointerenter'));`);
          await shot(`${route}-${theme}-${size.name}-1`);
          const last = route === 'estadisticas' ? '.top-card' : '.bandwidth-card';
          await script('document.querySelector(arguments[0]).scrollIntoView({ block: "start" })', last);
          await shot(`${route}-${theme}-${size.name}-2`);
        }
      });
    }
  }

  it('met no script error or policy violation', async () => {
    assert.deepEqual(await win.trouble(), []);
  });
});
