// Every signed-in screen of the real window checked by axe-core, in both themes: home, library,
// a video's delete confirmation over its drawer, statistics, usage and credits, the live
// screens, automation, settings, the uploads panel open with a draft selected (its cover panel
// open), and the About dialog. The app is signed in
// against the service double, whose account is the owner of an app with videos, views, a
// balance, packs and a plan, so every card of those screens is drawn. axe's own source is put in
// the window through the driver; a violation is printed with its rule, what it says and where.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import { readFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { dirname, join } from 'node:path';
import { promisify } from 'node:util';
import { createServiceDouble } from '../double/index.js';
import { APP, waitFor } from './support/app.js';
import { dropOnWindow } from './support/input.js';
import { SIZES, THEMES } from './support/look.js';
import { pageTrouble, watchPage } from './support/page-watch.js';
import { pageHelpers, startSignedIn } from './support/signed-in.js';

const AXE = readFileSync(createRequire(import.meta.url).resolve('axe-core/axe.min.js'), 'utf8');
const FFMPEG = join(dirname(APP), 'ffmpeg');
const run = promisify(execFile);

const USAGE = {
  videos: 3,
  minutesDeliveredMonth: 1834,
  bandwidthMonth: { gb: 18.6, includedGb: 50 },
  subscription: { label: 'Plan Iglesia', status: 'active' },
  wallet: {
    balanceClp: 12500,
    packsEnabled: true,
    packs: [
      { key: 'p1', label: 'Pack 100 GB', priceClp: 9900, allowance: [{ label: 'Ancho de banda', included: 100, unit: 'GB' }] },
      { key: 'p2', label: 'Pack 500 GB', priceClp: 39900, popular: true, allowance: [{ label: 'Ancho de banda', included: 500, unit: 'GB' }] },
    ],
    activePack: {
      label: 'Pack 100 GB', endsOn: '2031-07-01', autoRenew: true,
      allowance: [{ label: 'Ancho de banda', used: 42, included: 100, unit: 'GB', metric: 'gb' }],
    },
  },
};

// The sections reached from the sidebar: its entries, "Más" and the credits entry.
const SECTIONS = [
  { id: 'home', ready: '#tab-home .home-latest .ds-video' },
  { id: 'library', ready: '#tab-library .ds-video' },
  { id: 'stats', ready: '#tab-stats .ds-card' },
  { id: 'live', ready: '#tab-live .ds-card' },
  { id: 'radio', ready: '#tab-radio .ds-card' },
  { id: 'auto', more: true, ready: '#tab-auto .ds-card' },
  { id: 'usage', more: true, ready: '#tab-usage .usage-balance' },
  { id: 'credits', ready: '#tab-credits .pack' },
];

// Runs axe on the whole document and answers its violations as lines of text.
const AXE_RUN = `const done = arguments[arguments.length - 1];
  axe.run(document, { resultTypes: ['violations'] }).then((result) => done(result.violations.flatMap((v) =>
    v.nodes.map((node) => v.id + ' (' + v.impact + '): ' + v.help + '\\n    at ' + node.target.join(' ')
      + '\\n    ' + node.failureSummary.split('\\n').slice(0, 3).join(' / ')))), (err) => done(['axe failed: ' + err]));`;

describe('the signed-in screens pass axe-core in both themes', () => {
  let session;
  let page;
  let app;
  const script = (code, ...args) => app.driver.executeScript(code, ...args);
  const violations = () => app.driver.executeAsyncScript(AXE_RUN);

  // Nothing of the shown page is still loading: no placeholder, no busy control.
  const settled = (selector) => script(`const root = document.querySelector(arguments[0]);
    return Boolean(root) && !root.closest('[hidden]') && !document.querySelector('.page:not([hidden]) .ds-skeleton, .page:not([hidden]) [aria-busy="true"]');`, selector);

  async function openSection({ id, more, ready }) {
    if (more) {
      await page.click('#shell-side button[data-tab="more"]');
      await waitFor('the "Más" list', () => page.shown('#shell-side [role=menu] [role=menuitem]'));
      await page.click(`#shell-side [role=menuitem][data-tab="${id}"]`);
    } else {
      await page.click(`#shell-side button[data-tab="${id}"]`);
    }
    await waitFor(`the ${id} screen`, () => settled(ready));
  }

  before(async () => {
    const double = createServiceDouble({ mediaHost: '127.0.0.1' });
    double.seedVideos('radio-sur', [
      { title: 'Culto de domingo', published: true, durationSec: 3605 },
      { title: 'Ensayo del coro', durationSec: 95 },
      { title: 'Noticias de la semana', published: true, durationSec: 600 },
    ]).forEach((videoId, i) => {
      for (let day = 1; day <= 10; day += 1) {
        const date = new Date(Date.now() - day * 86_400_000).toISOString().slice(0, 10);
        double.recordViews({ videoId, day: date, views: (day * (i + 3)) % 17, minutes: day * 2, device: ['tv', 'phone', 'web'][day % 3] });
      }
    });
    double.setUsage('radio-sur', USAGE);
    session = await startSignedIn({ double, prefix: 'mirelo-axe-' });
    app = session.app;
    page = pageHelpers(app);
    await app.driver.manage().window().setRect(SIZES[0]);
    await watchPage(app);
    await script(AXE);
    assert.equal(await script("return typeof axe?.run === 'function'"), true, 'axe is in the window');

    // A draft in the uploads list: a short clip dropped on the window.
    const clip = join(session.home, 'ensayo.mp4');
    await run(FFMPEG, ['-v', 'error', '-f', 'lavfi', '-i', 'testsrc=size=320x240:rate=25', '-t', '4',
      '-c:v', 'libx264', '-preset', 'ultrafast', '-pix_fmt', 'yuv420p', '-y', clip]);
    await dropOnWindow(app, [clip]);
    await waitFor('the draft', () => script("return document.querySelectorAll('#queue > .job').length === 1"));
    await page.click('#uploads-head button[aria-label="Cerrar las subidas"]');
  });
  after(async () => {
    await session?.close();
  });

  for (const theme of THEMES) {
    it(`${theme}: no violations on any screen, in the uploads panel or in "Acerca de"`, async () => {
      await script('document.documentElement.dataset.theme = arguments[0]', theme);
      const found = [];
      const check = async (where) => {
        for (const line of await violations()) found.push(`[${where}] ${line}`);
      };

      for (const section of SECTIONS) {
        await openSection(section);
        await check(section.id);
        if (section.id === 'library') {
          // A video's drawer, and its delete confirmation over it.
          await page.click('#tab-library .ds-video');
          await waitFor('the drawer', () => script("return Boolean(document.querySelector('dialog.video-drawer')?.open)"));
          await page.clickText('dialog.video-drawer .drawer-delete button', 'Eliminar…');
          await waitFor('the confirmation', () => script("return Boolean(document.querySelector('dialog.drawer-confirm')?.open)"));
          await check('library: delete confirmation');
          await script("document.querySelector('dialog.video-drawer').close()");
          await waitFor('the drawer and its confirmation to close', () => script("return !document.querySelector('dialog.video-drawer[open], dialog.drawer-confirm')"));
        }
      }

      await page.click('.ds-header-end .ds-account');
      await waitFor('the account menu', () => page.shown('.ds-header-end [role=menuitem]'));
      await page.clickText('.ds-header-end [role=menuitem]', 'Ajustes');
      await waitFor('the settings screen', () => settled('#tab-settings .settings'));
      await check('settings');

      await page.click('#shell-tray .ds-tray-toggle');
      await waitFor('the uploads panel', () => page.shown('#queue > .job'));
      await page.click('#queue > .job .job-select');
      await waitFor('the side pane', () => page.shown('#uploads-side .cover-panel summary'));
      await script("document.querySelector('#uploads-side .details:not([hidden]) .cover-panel').open = true");
      await waitFor('the cover frame', () => page.shown('#uploads-side .details:not([hidden]) .cover-panel img.cover-frame'));
      await check('uploads');
      await page.click('#uploads-head button[aria-label="Cerrar las subidas"]');

      await page.click('.ds-header-end .ds-account');
      await waitFor('the account menu', () => page.shown('.ds-header-end [role=menuitem]'));
      await page.clickText('.ds-header-end [role=menuitem]', 'Acerca de');
      await waitFor('the About dialog', () => script("return document.getElementById('about').open"));
      await page.click('#licenses summary');
      for (const box of ['#license-text', '#license-entities', '#license-whisper']) {
        await waitFor(`the licence text of ${box}`, async () => ((await page.text(box)) ?? '').length > 100);
      }
      await check('about');
      await page.click('#about-close');

      assert.deepEqual(found, [], `axe found ${found.length}:\n${found.join('\n')}`);
      assert.deepEqual(await pageTrouble(app), []);
    });
  }
});
