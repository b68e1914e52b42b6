// How the home, usage, credits and live screens look in the real engine, with the app's own
// style sheets: the gallery's credits and live mock-ups, and the real home and usage screens
// mounted in the same frame on a stand-in hub that answers sample figures. At the usual window
// (1040 × 760), a wide one (1280 × 800, where the home shows two columns) and the smallest one
// (560 × 480), in both themes. Measured checks, and screenshots for review written to
// MIRELO_SHOTS (default bench/out/account-look; not compared).
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { waitFor } from './support/app.js';
import { SIZES as USUAL, THEMES, WIDE, windowLook } from './support/look.js';

const SIZES = [WIDE, ...USUAL];

// Mounts a real screen in the frame's main column, on a stand-in hub (run in the page).
const MOUNT = `async (which) => {
  const [{ setupHome }, { setupUsage }, { SAMPLE_USAGE }] = await Promise.all([
    import('./screens/home-view.js'), import('./screens/usage-view.js'), import('./ds/mock-credits.js'),
  ]);
  const day = (n) => new Date(Date.UTC(2026, 5, n, 15)).toISOString();
  const latest = ['Culto de domingo: la gracia que alcanza a todos', 'Estudio bíblico del miércoles', 'Reunión de jóvenes',
    'Noticias de la semana', 'Concierto de alabanza'].map((title, i) => ({
    id: 'v' + i, title, status: 'ready', published: i !== 2, durationSec: 600 + i * 731, createdAt: day(20 - i),
  }));
  const scheduled = [
    { id: 's1', title: 'Culto de Navidad', status: 'ready', published: false, publishAt: '2026-12-24T23:00:00Z', durationSec: 5400 },
    { id: 's2', title: 'Estudio bíblico', status: 'ready', published: false, publishAt: '2026-12-23T22:00:00Z', durationSec: 2700 },
  ];
  const studio = {
    base: 'https://mirelo.tv/api/studio/v1',
    state: { appSlug: 'radio' },
    zone: () => 'America/Santiago',
    enabled: () => true,
    authorized: (fn) => fn(),
    api: {
      usage: async () => structuredClone({ ...SAMPLE_USAGE, bytesOriginals: 2 ** 29, bandwidthMonth: { gb: 18.6, includedGb: 50 } }),
      listVideos: async (slug, filters = {}) => ({ videos: filters.status === 'scheduled' ? scheduled : latest, nextCursor: null }),
    },
  };
  const main = document.querySelector('.g-frame-main');
  const root = document.createElement('div');
  root.className = 'ds page';
  main.replaceChildren(root);
  const platform = { openExternal: async () => null };
  const screen = which === 'home' ? setupHome({ studio, root }) : setupUsage({ studio, platform, root });
  await screen.refresh('radio');
  return true;
}`;

describe('the look of the home, usage, credits and live screens', () => {
  const win = windowLook('account-look', { start: WIDE });
  const { script, painted } = win;

  async function open(route, screen) {
    await script(`location.hash = '#/ds/${route}'`);
    await waitFor(`the ${route} mock-up`, () => script("return !!document.querySelector('.g-frame-main h1')"));
    if (screen) {
      const mounted = await win.app.driver.executeAsyncScript(`const done = arguments[arguments.length - 1];
        (${MOUNT})(arguments[0]).then(done, (err) => done(String(err)));`, screen);
      assert.equal(mounted, true);
    }
    await win.appSheets();
    await painted();
  }

  // Visible elements past the window's right edge, or cut by a box that hides its overflow.
  const clipped = () => win.clipped('.g-frame-main *');

  // Each card's children stay inside it.
  const overflowing = () => script(`
    const out = [];
    for (const card of document.querySelectorAll('.g-frame-main .ds-card')) {
      const c = card.getBoundingClientRect();
      for (const e of card.querySelectorAll('*')) {
        const r = e.getBoundingClientRect();
        if (r.width && (r.left < c.left - 0.5 || r.right > c.right + 0.5)) out.push(card.querySelector('.ds-card-title')?.textContent + ': ' + e.tagName.toLowerCase() + '.' + e.className);
      }
    }
    return out;`);

  before(() => win.launchGallery());
  after(() => win.close());

  for (const value of THEMES) {
    for (const size of SIZES) {
      it(`${value}, ${size.width} × ${size.height}: the four screens fit and read`, async () => {
        await win.galleryTheme(value, size);

        await open('creditos');
        await win.frameShot(`${value}-${size.name}-creditos`);
        assert.deepEqual(await clipped(), []);
        assert.deepEqual(await overflowing(), []);
        const credits = await script(`
          const packs = [...document.querySelectorAll('.pack')].map((p) => p.getBoundingClientRect());
          const figure = document.querySelector('.big-figure');
          const help = document.querySelector('.balance-card .ds-field-help');
          return {
            packs: packs.length,
            packRows: new Set(packs.map((r) => Math.round(r.top))).size,
            figureLarger: parseFloat(getComputedStyle(figure).fontSize) > parseFloat(getComputedStyle(help).fontSize) * 1.5,
            helpMuted: getComputedStyle(help).color !== getComputedStyle(figure).color,
            popularMarked: getComputedStyle(document.querySelector('.pack.is-popular')).borderColor
              !== getComputedStyle(document.querySelector('.pack:not(.is-popular)')).borderColor,
          };`);
        assert.equal(credits.packs, 3);
        assert.equal(credits.figureLarger, true);
        assert.equal(credits.helpMuted, true);
        assert.equal(credits.popularMarked, true);
        if (size.width >= 1040) assert.equal(credits.packRows, 1, 'three packs side by side');

        await open('directo');
        await win.frameShot(`${value}-${size.name}-directo`);
        assert.deepEqual(await clipped(), []);
        const live = await script(`const card = document.querySelector('.g-frame-main .ds-card').getBoundingClientRect();
          return { width: card.width, buttons: document.querySelectorAll('.g-frame-main .page button').length };`);
        assert.ok(live.width <= 640, `the information page is at most 640 px wide (${live.width})`);
        assert.equal(live.buttons, 0);

        await open('creditos', 'home');
        await win.frameShot(`${value}-${size.name}-inicio`);
        assert.deepEqual(await clipped(), []);
        assert.deepEqual(await overflowing(), []);
        const home = await script(`
          const [latest, next, usage] = [...document.querySelectorAll('.home-cols .ds-card')].map((c) => c.getBoundingClientRect());
          return {
            videos: document.querySelectorAll('.home-latest .ds-video').length,
            next: [...document.querySelectorAll('.home-next .ds-video-title')].map((e) => e.textContent),
            twoColumns: Math.abs(latest.top - next.top) < 1 && next.left > latest.right,
            stacked: usage.top > next.bottom,
            columnsWide: document.querySelector('.home-cols').getBoundingClientRect().width,
          };`);
        assert.equal(home.videos, 5);
        assert.deepEqual(home.next, ['Estudio bíblico', 'Culto de Navidad']);
        assert.equal(home.stacked, true);
        // Two columns from 1100 px of window width on.
        assert.equal(home.twoColumns, size.width >= 1100, `columns at ${size.width} px (${home.columnsWide} px wide)`);

        await open('creditos', 'usage');
        await win.frameShot(`${value}-${size.name}-uso`);
        assert.deepEqual(await clipped(), []);
        assert.deepEqual(await overflowing(), []);
        const usage = await script(`return {
          meters: document.querySelectorAll('.usage-card .ds-usage').length,
          balance: document.querySelector('.usage-balance')?.textContent,
        };`);
        assert.deepEqual(usage, { meters: 4, balance: '$12.500' });
        assert.deepEqual(await win.trouble(), []);
      });
    }
  }
});
