// The library section in a DOM against the service double in process: paging, filters, the
// search timer, stale replies, focus, expired posters, the drawer's reports and the loads that
// must not run once no app is shown.
import { test, beforeEach, afterEach } from 'node:test';
import assert from 'node:assert/strict';

import { Studio } from '../../src/core/studio.js';
import { GONE, POSTER_STALE_MS, SEARCH_MS, setupLibrary } from '../../src/screens/library/library-view.js';
import { createServiceDouble } from '../double/index.js';
import { installDom } from '../support/dom.js';
import { createFakePlatform } from '../support/fake-platform.js';

const SEED = 'ana@mirelo.test';
const SLUG = 'radio-sur';
const LIST = 'GET /apps/:slug/videos';
const JPEG = Buffer.from([0xff, 0xd8, 0xff, 0xd9]);
const settle = async () => {
  for (let i = 0; i < 30; i += 1) await new Promise((resolve) => setImmediate(resolve));
};

let cleanup;
beforeEach(() => {
  cleanup = installDom({ html: '<p id="notice" hidden></p><div id="tab-library" class="ds page"></div>' });
});
afterEach(() => cleanup());

// Timers that fire only when the test says so.
function manualTimers() {
  let next = 0;
  const pending = new Map();
  return {
    pending,
    setTimeout: (fn, ms) => { next += 1; pending.set(next, { fn, ms }); return next; },
    clearTimeout: (id) => { pending.delete(id); },
    fire() {
      const due = [...pending];
      pending.clear();
      for (const [, { fn }] of due) fn();
    },
  };
}

async function setup({ videos = [], pageSize = 24, flags = {}, drawer } = {}) {
  const double = createServiceDouble({ pageSize });
  const ids = double.seedVideos(SLUG, videos);
  const { platform } = createFakePlatform({ double });
  const studio = new Studio({ platform, base: platform.apiBase });
  await studio.load();
  await studio.sendCode(SEED);
  await studio.verifyCode(SEED, double.otpFor(SEED));
  Object.assign(studio.state.apps.find((app) => app.slug === SLUG), { scheduleEnabled: true, tagsEnabled: true, ...flags });
  studio.state.appSlug = SLUG;
  const timers = manualTimers();
  let clock = 1_000_000;
  const closed = [];
  const subtitles = { close: () => closed.push('subtitles') };
  const view = setupLibrary({
    studio, platform, subtitles, onUpload: () => {}, timers, now: () => clock,
    ...(drawer ? { createDrawer: drawer } : {}),
  });
  const root = document.getElementById('tab-library');
  const el = {
    search: root.querySelector('#search'),
    status: root.querySelector('#filter'),
    tag: root.querySelector('#filter-tag'),
    box: root.querySelector('#videos'),
    more: root.querySelector('.library-more'),
  };
  return {
    double, ids, studio, view, timers, root, el, closed,
    advance: (ms) => { clock += ms; },
    lists: () => double.requestsFor(LIST),
    titles: () => [...el.box.querySelectorAll('.ds-video-title')].map((t) => t.textContent),
    card: (id) => el.box.querySelector(`.ds-video[data-id="${id}"]`),
    empty: () => el.box.querySelector('.ds-empty h2')?.textContent ?? null,
    notice: () => document.getElementById('notice').textContent,
  };
}

const titled = (...titles) => titles.map((title) => ({ title }));

test('layout: head, filters with their labels and options, the list box and "Cargar más"', async () => {
  const s = await setup();
  const { root, el } = s;
  assert.equal(root.querySelector('h1').textContent, 'Biblioteca');
  const buttons = [...root.querySelectorAll('.library-head button')];
  assert.deepEqual(buttons.map((b) => b.textContent), ['Actualizar', 'Subir videos']);
  assert.equal(buttons[1].id, 'library-upload');
  assert.match(buttons[0].className, /ds-btn-ghost/);
  assert.match(buttons[1].className, /ds-btn-primary/);
  assert.equal(el.search.type, 'search');
  assert.deepEqual([el.search.placeholder, el.search.getAttribute('aria-label')], ['Buscar por título', 'Buscar por título']);
  assert.equal(el.status.getAttribute('aria-label'), 'Estado');
  assert.deepEqual([...el.status.options].map((o) => [o.value, o.textContent]), [
    ['', 'Todos los estados'], ['published', 'Publicados'], ['hidden', 'Ocultos'],
    ['scheduled', 'Programados'], ['uploading', 'Subiendo'], ['failed', 'Con error'],
  ]);
  assert.equal(el.tag.getAttribute('aria-label'), 'Etiqueta');
  assert.equal(el.tag.options[0].textContent, 'Todas las etiquetas');
  for (const list of [el.status, el.tag]) assert.ok(list.parentElement.classList.contains('ds-select-wrap'));
  const views = root.querySelector('.library-filters [role="radiogroup"]');
  assert.equal(views.getAttribute('aria-label'), 'Vista');
  assert.deepEqual([...views.querySelectorAll('button')].map((b) => [b.textContent, b.getAttribute('aria-checked')]),
    [['Cuadrícula', 'true'], ['Lista', 'false']]);
  assert.equal(el.more.textContent, 'Cargar más');
  assert.equal(el.more.hidden, true);
});

test('refresh pages by cursor; "Cargar más" appends; another filter starts again from the first page', async () => {
  const s = await setup({ pageSize: 2, videos: titled('Uno', 'Dos', 'Tres', 'Cuatro', 'Cinco') });
  const done = s.view.refresh(SLUG);
  assert.equal(s.el.box.getAttribute('aria-busy'), 'true');
  assert.equal(s.el.box.querySelector('.ds-skeleton').getAttribute('aria-label'), 'Cargando videos…');
  await done;
  assert.equal(s.el.box.getAttribute('aria-busy'), 'false');
  assert.deepEqual(s.titles(), ['Cinco', 'Cuatro']);
  assert.ok(s.el.box.querySelector('.ds-videos.is-grid'));
  assert.equal(s.el.more.hidden, false);
  s.el.more.querySelector('button').click();
  assert.equal(s.el.more.hidden, true, 'hidden while the page loads');
  await settle();
  assert.deepEqual(s.titles(), ['Cinco', 'Cuatro', 'Tres', 'Dos']);
  s.el.more.querySelector('button').click();
  await settle();
  assert.deepEqual(s.titles(), ['Cinco', 'Cuatro', 'Tres', 'Dos', 'Uno']);
  assert.equal(s.el.more.hidden, true, 'no next cursor');
  assert.deepEqual(s.lists().map((r) => Boolean(r.query.cursor)), [false, true, true]);

  s.el.status.value = 'hidden';
  s.el.status.dispatchEvent(new Event('change'));
  await settle();
  assert.deepEqual(s.titles(), ['Cinco', 'Cuatro']);
  assert.deepEqual(s.lists().at(-1).query, { status: 'hidden' });

  s.root.querySelector('[data-value="list"]').click();
  assert.ok(s.el.box.querySelector('.ds-videos.is-list'));
  assert.equal(s.lists().length, 4, 'another view only repaints');
});

test('"Cargar más" pressed from the keyboard: the focus goes on at the first video it brought, or back to it', async () => {
  const s = await setup({ pageSize: 2, videos: titled('Uno', 'Dos', 'Tres', 'Cuatro', 'Cinco') });
  await s.view.refresh(SLUG);
  const more = s.el.more.querySelector('button');
  const focusedTitle = () => document.activeElement?.closest('.ds-video')?.textContent ?? null;

  // The page fails: the button is back, and so is the focus.
  s.double.faults.script(LIST, [{ fault: 'refuse' }], { match: /cursor=/ });
  more.focus();
  more.click();
  await settle();
  assert.equal(s.el.more.hidden, false);
  assert.equal(document.activeElement, more);

  more.click();
  await settle();
  assert.match(focusedTitle(), /Tres/);
  more.focus();
  more.click();
  await settle();
  assert.equal(s.el.more.hidden, true, 'no next page');
  assert.match(focusedTitle(), /Uno/);
});

test('search waits for 300 ms of quiet and sends one request; a late older reply is dropped', async () => {
  const s = await setup({ videos: titled('Culto del domingo', 'Noticias', 'Culto joven') });
  await s.view.refresh(SLUG);
  for (const text of ['c', 'cu', ' culto ']) {
    s.el.search.value = text;
    s.el.search.dispatchEvent(new Event('input'));
  }
  assert.equal(s.timers.pending.size, 1);
  assert.equal([...s.timers.pending.values()][0].ms, SEARCH_MS);
  await settle();
  assert.equal(s.lists().length, 1, 'nothing before the pause');
  s.timers.fire();
  await settle();
  assert.equal(s.lists().length, 2);
  assert.deepEqual(s.lists().at(-1).query, { q: 'culto' });
  assert.deepEqual(s.titles(), ['Culto joven', 'Culto del domingo']);

  // The older request (status "failed") answers after the newer one: it must not paint.
  const gate = s.double.faults.gate(LIST, { match: /status=failed/ });
  s.el.status.value = 'failed';
  s.el.status.dispatchEvent(new Event('change'));
  await gate.waitForHeld(1);
  s.el.status.value = '';
  s.el.status.dispatchEvent(new Event('change'));
  await settle();
  assert.deepEqual(s.titles(), ['Culto joven', 'Culto del domingo']);
  gate.release();
  await settle();
  assert.deepEqual(s.titles(), ['Culto joven', 'Culto del domingo'], 'the older, empty reply was dropped');
  assert.equal(s.el.box.getAttribute('aria-busy'), 'false');
});

test('a superseded search that fails says nothing, whether it fails before or after the newer reply', async (t) => {
  for (const order of ['failure last', 'failure first']) {
    await t.test(order, async () => {
      const s = await setup({ videos: titled('Culto del domingo', 'Noticias') });
      await s.view.refresh(SLUG);
      // The older search fails once the test lets it answer; the newer one is held as well.
      s.double.faults.script(LIST, [{ fault: 'refuse' }], { match: /q=viejo/ });
      const older = s.double.faults.gate(LIST, { match: /q=viejo/ });
      const newer = s.double.faults.gate(LIST, { match: /q=noticias/ });
      s.el.search.value = 'viejo';
      s.el.search.dispatchEvent(new Event('input'));
      s.timers.fire();
      await older.waitForHeld(1);
      s.el.search.value = 'noticias';
      s.el.search.dispatchEvent(new Event('input'));
      s.timers.fire();
      await newer.waitForHeld(1);
      for (const gate of order === 'failure last' ? [newer, older] : [older, newer]) {
        gate.release();
        await settle();
        assert.equal(s.notice(), '');
      }
      assert.deepEqual(s.lists().map((r) => r.query.q), [undefined, 'viejo', 'noticias']);
      assert.deepEqual(s.titles(), ['Noticias']);
      assert.equal(s.el.box.getAttribute('aria-busy'), 'false');
    });
  }
});

test('empty states, tag list and the schedule filter follow the app', async (t) => {
  await t.test('an empty app, then a search without hits', async () => {
    const s = await setup();
    await s.view.refresh(SLUG);
    assert.equal(s.empty(), 'Todavía no hay videos');
    assert.equal(s.el.box.querySelector('.ds-empty p').textContent, 'Los que subas aparecen aquí.');
    s.el.search.value = 'nada';
    s.el.search.dispatchEvent(new Event('input'));
    s.timers.fire();
    await settle();
    assert.equal(s.empty(), 'No hay videos que coincidan');
    assert.equal(s.el.box.querySelector('.ds-empty p').textContent, 'Prueba con otro título o filtro.');
  });

  await t.test('tags on: the app\'s tags offered, a chosen tag kept while it is still there', async () => {
    const s = await setup({ videos: [{ title: 'A', tags: ['culto', 'jóvenes'] }, { title: 'B', tags: ['culto'] }] });
    await s.view.refresh(SLUG);
    await settle();
    const offered = () => [...s.el.tag.options].map((o) => o.value);
    assert.deepEqual(offered(), ['', 'culto', 'jóvenes']);
    assert.equal(s.el.tag.parentElement.hidden, false);
    s.el.tag.value = 'jóvenes';
    s.el.tag.dispatchEvent(new Event('change'));
    await settle();
    assert.deepEqual(s.titles(), ['A']);
    assert.deepEqual(s.lists().at(-1).query, { tag: 'jóvenes' });
    await s.view.refresh(SLUG);
    await settle();
    assert.equal(s.el.tag.value, 'jóvenes');
  });

  await t.test('tags off: hidden and never asked for; scheduling off: "Programados" not offered', async () => {
    const s = await setup({ flags: { tagsEnabled: false, scheduleEnabled: false }, videos: titled('A') });
    await s.view.refresh(SLUG);
    await settle();
    assert.equal(s.el.tag.parentElement.hidden, true);
    assert.equal(s.double.requestsFor('GET /apps/:slug/tags').length, 0);
    const scheduled = [...s.el.status.options].find((o) => o.value === 'scheduled');
    assert.deepEqual([scheduled.hidden, scheduled.disabled], [true, true]);
  });

  await t.test('hiding "Programados" while it is chosen goes back to every status', async () => {
    const s = await setup({ videos: [{ title: 'Más tarde', publishAt: '2030-01-01T12:00:00Z' }, { title: 'Visible', published: true }] });
    await s.view.refresh(SLUG);
    s.el.status.value = 'scheduled';
    s.el.status.dispatchEvent(new Event('change'));
    await settle();
    assert.deepEqual(s.titles(), ['Más tarde']);
    s.studio.state.apps.find((app) => app.slug === SLUG).scheduleEnabled = false;
    await s.view.refresh(SLUG);
    assert.equal(s.el.status.value, '');
    assert.deepEqual(s.lists().at(-1).query, {});
    assert.deepEqual(s.titles(), ['Visible', 'Más tarde']);
  });
});

test('a scheduled row says when on the app clock, others their day; pills follow the status', async () => {
  const s = await setup({ videos: [
    { title: 'Programado', publishAt: '2030-03-20T22:00:00Z', durationSec: 65 },
    { title: 'Roto', status: 'failed' },
    { title: 'Procesando', status: 'uploading', createdAt: 'x' },
  ] });
  await s.view.refresh(SLUG);
  const meta = [...s.el.box.querySelectorAll('.ds-video-meta')].map((m) => m.textContent);
  assert.equal(meta[2], 'Se publica mié 20 mar 2030, 19:00');
  assert.equal(meta[0], '', 'a creation date that is not a date');
  assert.equal(s.el.box.querySelectorAll('.ds-thumb-time')[2].textContent, '1:05');
  const pills = [...s.el.box.querySelectorAll('.ds-video .ds-pill')].map((pill) => pill.textContent);
  assert.deepEqual(pills, ['Procesando', 'Con error', 'Programado']);
});

test('the focused card keeps the focus across a reload', async () => {
  const s = await setup({ videos: titled('Uno', 'Dos', 'Tres') });
  await s.view.refresh(SLUG);
  const id = s.ids[1];
  s.card(id).focus();
  const before = s.card(id);
  await s.view.refresh(SLUG);
  assert.notEqual(s.card(id), before, 'the list was rebuilt');
  assert.equal(document.activeElement, s.card(id));
});

test('an image error reloads the first page once per burst, only when the list is older than 50 minutes', async () => {
  const s = await setup({ videos: [1, 2, 3].map((n) => ({ title: `V${n}`, poster: JPEG })) });
  await s.view.refresh(SLUG);
  const imgs = () => [...s.el.box.querySelectorAll('img')];
  assert.equal(imgs().length, 3);
  assert.match(imgs()[0].getAttribute('src'), /poster\.jpg\?v=1&expires=\d+$/);
  const fail = (img) => img.dispatchEvent(new Event('error'));

  s.advance(POSTER_STALE_MS);
  fail(imgs()[0]);
  await settle();
  assert.equal(s.lists().length, 1, 'exactly 50 minutes is still fresh');

  s.advance(1);
  for (const img of imgs()) fail(img);
  await settle();
  assert.equal(s.lists().length, 2, 'one reload for the burst');
  assert.equal(imgs().length, 3, 'posters of the new addresses');
  fail(imgs()[0]);
  await settle();
  assert.equal(s.lists().length, 2, 'the new list is fresh');
});

test('after close nothing loads: search timer, "Cargar más", filters, poster errors; the section is emptied', async () => {
  const s = await setup({ pageSize: 1, videos: [{ title: 'A', poster: JPEG }, { title: 'B', poster: JPEG }] });
  await s.view.refresh(SLUG);
  const img = s.el.box.querySelector('img');
  const moreButton = s.el.more.querySelector('button');
  s.el.search.value = 'a';
  s.el.search.dispatchEvent(new Event('input'));
  s.el.status.value = 'failed';
  s.view.close();
  assert.equal(s.timers.pending.size, 0, 'the search timer is cleared');
  assert.deepEqual(s.closed, ['subtitles']);
  assert.deepEqual([s.el.search.value, s.el.status.value, s.el.tag.value], ['', '', '']);
  assert.equal(s.empty(), 'Todavía no hay videos');
  assert.equal(s.el.more.hidden, true);

  s.advance(POSTER_STALE_MS + 1);
  img.dispatchEvent(new Event('error'));
  moreButton.click();
  s.el.status.dispatchEvent(new Event('change'));
  s.el.search.dispatchEvent(new Event('input'));
  s.timers.fire();
  await settle();
  assert.equal(s.lists().length, 1);
  assert.equal(s.notice(), '');
});

test('a reply that arrives after close or sign-out paints nothing and says nothing', async () => {
  const s = await setup({ videos: titled('A') });
  const gate = s.double.faults.gate(LIST);
  const pending = s.view.refresh(SLUG);
  await gate.waitForHeld(1);
  s.view.close();
  gate.release();
  await pending;
  assert.equal(s.titles().length, 0);
  assert.equal(s.el.box.getAttribute('aria-busy'), 'false');
  assert.equal(s.notice(), '');
});

test('the drawer: a click opens it on the record, its reports reach the list, the focus comes back', async () => {
  const calls = [];
  let hooks;
  const el = document.createElement('dialog');
  const drawer = (options) => {
    hooks = options;
    return { el, open: (slug, video) => calls.push(['open', slug, video.id, video.title]), close: () => calls.push(['close']) };
  };
  const s = await setup({ videos: titled('Uno', 'Dos', 'Tres'), drawer });
  await s.view.refresh(SLUG);
  assert.equal(typeof hooks.library.setPoster, 'function');
  s.card(s.ids[1]).click();
  assert.deepEqual(calls.at(-1), ['open', SLUG, s.ids[1], 'Dos']);

  hooks.onChange({ id: s.ids[1], title: 'Dos, renombrado', published: true, status: 'ready' });
  assert.deepEqual(s.titles(), ['Tres', 'Dos, renombrado', 'Uno']);
  assert.equal(s.card(s.ids[1]).querySelector('.ds-pill').textContent, 'Publicado');

  // The drawer closed with the focus on the page's body: back to the card last opened.
  document.body.focus();
  el.dispatchEvent(new Event('close'));
  assert.equal(document.activeElement, s.card(s.ids[1]));

  s.double.removeVideo(s.ids[1]);
  hooks.onRemoved(s.ids[1]);
  assert.deepEqual(s.titles(), ['Tres', 'Uno']);

  await s.view.openVideo({ id: 'otro', title: 'Desde inicio' });
  assert.deepEqual(calls.at(-1), ['open', SLUG, 'otro', 'Desde inicio']);
});

// The drawer ends on a video the service no longer has. Its dialog's close event is a task the
// engine queues after close(), and the focus falls from the closed dialog to the page's body
// only then: the reports and the reload the drawer starts at once come before that event,
// and the reload's reply comes after it.
test('the drawer ends on a video that is gone: the focus lands on "Subir videos", in the real order of events', async (t) => {
  const cases = [
    // [name, the drawer's report, the list reloads while the close event comes]
    ['a 404: the list reloads and says the video is gone', (hooks) => hooks.onGone(), true],
    ['deleted: the list drops the card', (hooks, id) => hooks.onRemoved(id), false],
  ];
  for (const [name, report, reloads] of cases) {
    await t.test(name, async () => {
      let hooks;
      const el = document.createElement('dialog');
      const drawer = (options) => {
        hooks = options;
        return { el, open() {}, close() {} };
      };
      const s = await setup({ videos: titled('Uno', 'Dos'), drawer });
      await s.view.refresh(SLUG);
      const [gone] = s.ids;
      s.card(gone).focus();
      s.card(gone).click();
      s.double.removeVideo(gone);
      // The drawer had the focus; it closes with it still inside.
      document.activeElement.blur();
      const gate = s.double.faults.gate(LIST);
      const reported = report(hooks, gone);
      if (reloads) await gate.waitForHeld(1);
      el.dispatchEvent(new Event('close'));
      if (reloads) assert.equal(document.activeElement, s.card(gone), 'the card shows until the reply');
      gate.release();
      await reported;
      await settle();
      assert.deepEqual(s.titles(), ['Dos']);
      assert.equal(s.card(gone), null);
      assert.equal(s.notice(), reloads ? GONE : '');
      assert.equal(document.activeElement, document.getElementById('library-upload'));
    });
  }
});

test('the drawer frame: a modal sheet titled with the video, five tabs, added once', async () => {
  const s = await setup({ videos: titled('Uno') });
  await s.view.refresh(SLUG);
  s.card(s.ids[0]).click();
  s.card(s.ids[0]).click();
  const sheets = document.querySelectorAll('dialog.video-drawer');
  assert.equal(sheets.length, 1);
  const [sheet] = sheets;
  assert.ok(sheet.classList.contains('ds'));
  assert.equal(sheet.open, true);
  assert.equal(sheet.querySelector('.ds-drawer-title').textContent, 'Uno');
  assert.deepEqual([...sheet.querySelectorAll('[role="tab"]')].map((tab) => tab.textContent),
    ['Detalles', 'Publicación', 'Subtítulos', 'Estadísticas', 'Compartir']);
  assert.equal(sheet.querySelector('.drawer-error').getAttribute('role'), 'alert');
  s.view.close();
  assert.equal(sheet.open, false);
});
