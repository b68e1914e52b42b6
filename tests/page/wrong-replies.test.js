// Replies of the wrong shape on every screen that reads the service, against the double in
// process: each screen treats them as a failed reply, with its own Spanish failure (and
// "Reintentar" where it has one), never a script's message, and nothing thrown past it.
import { test } from 'node:test';
import assert from 'node:assert/strict';

import { newJob } from '../../src/core/queue.js';
import { UNEXPECTED } from '../../src/core/replies.js';
import { Studio } from '../../src/core/studio.js';
import { setupHome } from '../../src/screens/home-view.js';
import { setupLibrary } from '../../src/screens/library/library-view.js';
import { RETRY_MS } from '../../src/screens/uploads/queue-parts.js';
import { setupQueue } from '../../src/screens/uploads/queue-view.js';
import { setupStats } from '../../src/screens/stats-view.js';
import { setupCredits, setupUsage } from '../../src/screens/usage-view.js';
import { DRAWER_TEXTS } from '../../src/screens/library/video-drawer.js';
import { createServiceDouble } from '../double/index.js';
import { installDom } from '../support/dom.js';
import { createFakePlatform } from '../support/fake-platform.js';
import { PAGE_BODY } from '../support/page-body.js';
import { settle, setupDrawer } from '../support/video-drawer.js';

const SEED = 'ana@mirelo.test';
const SLUG = 'radio-sur';

// The routes of each kind of reply.
const ROUTES = {
  list: ['GET /apps/:slug/videos'],
  video: ['GET /apps/:slug/videos/:id'],
  usage: ['GET /apps/:slug/usage'],
  stats: ['GET /apps/:slug/stats', 'GET /apps/:slug/videos/:id/stats'],
  templates: ['GET /apps/:slug/templates'],
  rows: ['GET /apps/:slug/gallery-rows'],
};

// [name, the body of each kind of reply; a kind left out has no such fault]
const SHAPES = [
  ['a text where a list goes', {
    list: { videos: 'Culto' },
    video: { id: 'v1', title: 'Culto', tags: 'culto' },
    usage: { wallet: { balanceClp: 100, packs: 'chico' } },
    stats: { series: 'lunes' },
    templates: { templates: 'Culto' },
    rows: { rows: 'Destacados' },
  }],
  ['null', { list: null, video: null, usage: null, stats: null, templates: null, rows: null }],
  ['numbers as texts', {
    list: { videos: [{ id: 'v1', title: 'Culto', durationSec: '125' }] },
    video: { id: 'v1', title: 'Culto', durationSec: '125' },
    usage: { quotaBytes: '10737418240', bytesStored: '1024' },
    stats: { totals: { views: '3', minutes: '9' } },
  }],
  ['missing fields', {
    list: { videos: [{ title: 'Sin id' }] },
    video: { title: 'Sin id' },
    stats: { series: [{ views: 3 }] },
    templates: { templates: [{ name: 'Sin id' }] },
    rows: { rows: [{ title: 'Sin id' }] },
  }],
  ['an object where a list goes', {
    list: { videos: { id: 'v1', title: 'Culto' } },
    video: { id: 'v1', title: 'Culto', galleryRows: { id: 'row-1', title: 'Destacados' } },
    usage: { wallet: { topups: { amountClp: 10000 } } },
    stats: { series: { day: '2026-03-01', views: 1 } },
    templates: { templates: { id: 't1', name: 'Culto' } },
    rows: { rows: { id: 'row-1', title: 'Destacados' } },
  }],
  ['a video id that is not a plain word', {
    list: { videos: [{ id: '../x', title: 'Culto' }] },
    video: { id: 'a/b', title: 'Culto' },
    stats: { top: [{ id: '', title: 'Culto', views: 1 }] },
  }],
];

// The next answers of the kinds' routes are the wrong bodies.
function answerWrong(double, bodies, kinds) {
  for (const kind of kinds.filter((one) => bodies[one] !== undefined)) {
    for (const route of ROUTES[kind]) double.faults.script(route, [{ status: 200, json: bodies[kind], times: 20 }]);
  }
}

async function signedIn(double) {
  const { platform, host } = createFakePlatform({ double, overrides: { subtitleStatus: async () => ({ engine: false, model: false }), remove: async () => null } });
  let view = null;
  const studio = new Studio({ platform, base: platform.apiBase, onChange: () => view?.render?.() });
  await studio.load();
  await studio.sendCode(SEED);
  await studio.verifyCode(SEED, double.otpFor(SEED));
  studio.state.appSlug = SLUG;
  return { platform, host, studio, watch: (next) => { view = next; } };
}

const notice = () => document.getElementById('notice').textContent;
const buttonNamed = (root, name) => [...root.querySelectorAll('button')].find((b) => b.textContent.trim() === name);
// The error banners in `root`: their titles, each with its "Reintentar".
function banners(root) {
  return [...root.querySelectorAll('.ds-banner')].map((el) => {
    assert.ok(buttonNamed(el, 'Reintentar'), 'a failure banner has its "Reintentar"');
    return el.querySelector('.ds-banner-text strong')?.textContent;
  });
}

// The screen's failure banners, each with its "Reintentar"; once the service answers well again,
// one "Reintentar" brings the content (`shown`) in their place.
async function failedThenRetried(double, root, titles, shown) {
  assert.deepEqual(banners(root), titles);
  double.faults.clear();
  buttonNamed(root, 'Reintentar').click();
  await settle();
  assert.deepEqual(banners(root), []);
  assert.ok(root.querySelector(shown));
  assert.equal(notice(), '');
}

// A screen of one failure banner, made by `setup` in the page's section `section`.
const dataScreen = (setup, section, title, shown) => async (bodies, wrong) => {
  const double = createServiceDouble();
  const { studio, platform } = await signedIn(double);
  const screen = setup({ studio, platform });
  wrong(double);
  await screen.refresh(SLUG);
  await failedThenRetried(double, document.getElementById(section), [title], shown);
};

// [screen, the kinds of reply it reads, its run against one shape's bodies; `wrong(double)` makes
// the double answer those bodies from then on]
const SCREENS = [
  ['the library', ['list'], async (bodies, wrong) => {
    const double = createServiceDouble();
    double.seedVideos(SLUG, [{ title: 'Culto' }]);
    const { studio, platform } = await signedIn(double);
    const view = setupLibrary({ studio, platform, subtitles: { close() {} }, onUpload() {} });
    await view.refresh(SLUG);
    const root = document.getElementById('tab-library');
    wrong(double);
    buttonNamed(root, 'Actualizar').click();
    await settle();
    assert.equal(notice(), UNEXPECTED);
    // The list keeps what it had, and its cards still open.
    assert.deepEqual([...root.querySelectorAll('.ds-video-title')].map((t) => t.textContent), ['Culto']);
    assert.equal(root.querySelector('#videos').getAttribute('aria-busy'), 'false');
    root.querySelector('.ds-video').click();
    await settle();
    assert.equal(document.querySelector('dialog.video-drawer').open, true);
    assert.equal(notice(), UNEXPECTED);
  }],

  ['the video drawer', ['video', 'stats'], async (bodies, wrong) => {
    const s = await setupDrawer();
    await s.openOn(0);
    wrong(s.double);
    if (bodies.video !== undefined) {
      s.tab('Compartir').click();
      await settle();
      assert.equal(s.q('.share-text').textContent, DRAWER_TEXTS.shareFailed);
      assert.ok(buttonNamed(s.q('.drawer-share'), 'Reintentar'));
      s.tab('Detalles').click();
      s.q('.drawer-form button[type="submit"]').click();
      await settle();
      assert.equal(s.errorLine().textContent, UNEXPECTED);
      assert.equal(s.el.open, true);
    }
    if (bodies.stats !== undefined) {
      s.tab('Estadísticas').click();
      await settle();
      const shown = [...s.q('.drawer-stats').querySelectorAll('p')].filter((p) => !p.hidden && !p.closest('[hidden]'));
      assert.deepEqual(shown.map((p) => p.textContent), [DRAWER_TEXTS.statsFailed]);
    }
    assert.equal(notice(), '');
  }],

  ['home', ['list', 'usage'], async (bodies, wrong) => {
    const double = createServiceDouble();
    double.seedVideos(SLUG, [{ title: 'Culto' }]);
    const { studio } = await signedIn(double);
    const home = setupHome({ studio });
    wrong(double);
    await home.refresh(SLUG);
    await failedThenRetried(double, document.getElementById('tab-home'), [
      ...(bodies.list !== undefined ? ['No se pudieron cargar tus videos', 'No se pudo cargar lo programado'] : []),
      ...(bodies.usage !== undefined ? ['No se pudo cargar el uso'] : []),
    ], '.home-latest .ds-videos');
  }],

  ['statistics', ['usage', 'stats'], dataScreen(setupStats, 'tab-stats', 'No se pudieron cargar las estadísticas', '.stats-card')],
  ['usage', ['usage'], dataScreen(setupUsage, 'tab-usage', 'No se pudo cargar el uso', '.usage-card')],
  ['credits', ['usage'], dataScreen(setupCredits, 'tab-credits', 'No se pudo cargar tu saldo', '.usage-card')],

  // The panel's reads run in the background: a failed one shows nothing and is asked again later.
  ['the uploads panel', ['templates', 'rows', 'usage'], async (bodies, wrong) => {
    const double = createServiceDouble();
    const ctx = await signedIn(double);
    const { studio, platform } = ctx;
    await studio.saveTemplate(SLUG, { name: 'Culto', title: 'Culto', tags: [], galleryRows: [], publishMode: 'hidden' });
    studio.templateLists.clear();
    studio.usages.clear();
    const job = { ...newJob({ id: 'j1', appSlug: SLUG, path: '/v/culto.mp4', stat: { size: 1000, mtimeMs: 1 }, probe: { durationSec: 60, width: 1280, height: 720, fps: 30, hasAudio: true } }), title: 'Culto' };
    studio.state.jobs = [job];
    wrong(double);
    let now = 0;
    const due = [];
    const timers = {
      setTimeout: (fn, ms) => due.push({ at: now + ms, fn }),
      clearTimeout: () => {},
    };
    const view = setupQueue({ studio, platform, subtitles: { ensureModel: async () => false }, timers });
    ctx.watch(view);
    view.render();
    await settle();
    const side = () => document.querySelector('#uploads-side > .details');
    const templates = () => !side().querySelector('.template-pick').hidden;
    const rows = () => !side().querySelector('.gallery-picker').hidden;
    const left = () => side().querySelector('.keep-question').textContent.includes('te quedan');
    assert.deepEqual([templates(), rows(), left()],
      [bodies.templates === undefined, bodies.rows === undefined, bodies.usage === undefined]);
    assert.equal(notice(), '');
    double.faults.clear();
    now += RETRY_MS;
    for (const timer of due.splice(0)) if (timer.at <= now) timer.fn();
    studio.changed();
    await settle();
    assert.deepEqual([templates(), rows(), left()], [true, true, true]);
    assert.equal(notice(), '');
  }],
];

test('a reply of the wrong shape is a failed reply on every screen that reads the service', async (t) => {
  for (const [screen, reads, run] of SCREENS) {
    for (const [shape, bodies] of SHAPES.filter(([, all]) => reads.some((kind) => all[kind] !== undefined))) {
      await t.test(`${screen}: ${shape}`, async () => {
        const cleanup = installDom({ html: PAGE_BODY });
        const thrown = [];
        const onError = (event) => thrown.push(event.error ?? event.message);
        const onRejection = (reason) => thrown.push(reason);
        window.addEventListener('error', onError);
        process.on('unhandledRejection', onRejection);
        try {
          await run(bodies, (double) => answerWrong(double, bodies, reads));
          await settle();
          assert.deepEqual(thrown, [], 'nothing is thrown past the screen');
        } finally {
          process.off('unhandledRejection', onRejection);
          await settle();
          await cleanup();
        }
      });
    }
  }
});
