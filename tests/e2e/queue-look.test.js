// How the uploads panel looks in the real engine with the app's sheets: the gallery's panel
// (the page's own markup, painted by the real panel from sample jobs) at the usual window
// (1040 × 760) and the smallest one (560 × 480), in both themes. Measured checks of what people
// see (a compact drop zone, the selected card marked, the side column beside the list or under
// it, nothing cut sideways) and screenshots for review written to MIRELO_SHOTS (default
// bench/out/queue-look; not compared).
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { Key } from 'selenium-webdriver';
import { waitFor } from './support/app.js';
import { signedInHome } from './support/long-queue.js';
import { SIZES, THEMES, windowLook } from './support/look.js';
import { watchPage } from './support/page-watch.js';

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

// The signed-in window on a state that holds 300 jobs: the list builds the cards around the
// view, scrolls to the last job, Tab goes from card to card past those built at first, and the
// list looks like the short one in both themes and at the smallest window.
describe('the look of a long uploads list', () => {
  const JOBS = 300;
  const win = windowLook('queue-look-long');
  const { script, painted, resize, shot } = win;
  let home;
  const cards = () => script("return [...document.querySelectorAll('#queue > .job')].map((el) => Number(el.getAttribute('aria-posinset')))");
  // The column that scrolls the list: the list's own, or the whole panel in a narrow window.
  const SCROLLER = `const list = document.getElementById('uploads-list');
    const box = getComputedStyle(list).overflowY === 'visible' ? document.getElementById('uploads') : list;`;
  const frames = () => win.app.driver.executeAsyncScript(`const done = arguments[arguments.length - 1];
    let n = 0;
    const next = () => (++n > 6 ? done(true) : requestAnimationFrame(next));
    requestAnimationFrame(next);`);

  before(async () => {
    home = await signedInHome({ prefix: 'mirelo-look-long-' });
    win.app = await home.launch(JOBS);
    await resize(SIZES[0]);
    await waitFor('the list', () => script("return !document.getElementById('view-main').hidden && !!document.querySelector('#queue > .job')"));
    await watchPage(win.app);
    await script("document.querySelector('#shell-tray [aria-controls=\"uploads\"]').click()");
    await frames();
  });
  after(async () => {
    await win.close();
    await home?.close();
  });

  it('builds the cards around the view and scrolls to the last job', async () => {
    const first = await cards();
    assert.equal(first[0], 1);
    assert.ok(first.length >= 5 && first.length <= 30, `${first.length} cards at first`);
    // Down to the end in a few long scrolls, the list settling after each.
    let seen = [];
    for (let i = 0; i < 20 && !seen.includes(JOBS); i += 1) {
      await script(`${SCROLLER} box.scrollTop = box.scrollHeight;`);
      await frames();
      seen = await cards();
      assert.ok(seen.length <= 30, `${seen.length} cards`);
    }
    const end = await script(`${SCROLLER}
      const last = document.querySelector('#queue > .job:last-child');
      return { pos: Number(last.getAttribute('aria-posinset')), name: last.querySelector('.job-name').textContent,
        inView: last.getBoundingClientRect().bottom <= box.getBoundingClientRect().bottom + 1 && last.getBoundingClientRect().bottom > 0 };`);
    assert.deepEqual(end, { pos: JOBS, name: `Culto ${JOBS}`, inView: true });
    // Back to the top: the first card again, at the list's top.
    await script(`${SCROLLER} box.scrollTop = 0;`);
    await frames();
    assert.equal((await cards())[0], 1);
  });

  it('Tab goes from card to card past the cards built at first, none skipped', async () => {
    await script("document.querySelector('#queue > .job .job-select').focus()");
    const built = (await cards()).length;
    const order = [1];
    for (let i = 0; i < 3 * built; i += 1) {
      await win.app.driver.switchTo().activeElement().sendKeys(Key.TAB);
      const at = await script("return Number(document.activeElement.closest('#queue > .job')?.getAttribute('aria-posinset') ?? 0)");
      assert.ok(at > 0, 'the focus stays in the list');
      if (at !== order.at(-1)) order.push(at);
    }
    assert.deepEqual(order, Array.from({ length: order.length }, (_, i) => i + 1));
    assert.ok(order.length > built, `reached card ${order.length} of the ${built} built at first`);
    assert.ok((await cards()).length <= 30);
  });

  it('while one column scrolls the other holds still, keeping its place, and scrolls again after', async () => {
    const READ = `const cols = document.getElementById('uploads-cols');
      const list = document.getElementById('uploads-list');
      const side = document.getElementById('uploads-side');
      const read = () => ({ moving: cols.dataset.scrolling ?? null, list: getComputedStyle(list).overflowY,
        side: getComputedStyle(side).overflowY, listTop: Math.round(list.scrollTop), sideTop: Math.round(side.scrollTop) });`;
    const state = () => script(`${READ} return read();`);
    // Scrolls one column and reads the state as its scroll event is handled: what a frame of the
    // scroll sees, however slow the machine (the column is still for 150 ms after it).
    const scrollTo = (id, top) => win.app.driver.executeAsyncScript(`${READ}
      const done = arguments[arguments.length - 1];
      const column = document.getElementById(arguments[0]);
      column.addEventListener('scroll', () => done(read()), { once: true });
      column.scrollTop = arguments[1];`, id, top);
    const pause = () => new Promise((done) => setTimeout(done, 400));
    assert.equal(await script("return !document.getElementById('uploads-side').hidden && document.getElementById('uploads-side').scrollHeight > document.getElementById('uploads-side').clientHeight + 40"), true,
      'a draft is selected and its pane is longer than the window');
    await script("document.getElementById('uploads-side').scrollTop = 40; document.getElementById('uploads-list').scrollTop = 0;");
    await pause();
    assert.deepEqual(await state(), { moving: null, list: 'auto', side: 'auto', listTop: 0, sideTop: 40 });
    assert.deepEqual(await scrollTo('uploads-list', 400), { moving: 'list', list: 'auto', side: 'hidden', listTop: 400, sideTop: 40 });
    await pause();
    const after = await state();
    assert.deepEqual({ ...after, listTop: after.listTop > 0 }, { moving: null, list: 'auto', side: 'auto', listTop: true, sideTop: 40 });
    const during = await scrollTo('uploads-side', 0);
    assert.deepEqual({ ...during, listTop: during.listTop > 0 }, { moving: 'side', list: 'hidden', side: 'auto', listTop: true, sideTop: 0 });
    await pause();
    assert.equal((await state()).moving, null);
    await script("document.getElementById('uploads-list').scrollTop = 0;");
    await pause();
  });

  for (const theme of THEMES) {
    for (const size of SIZES) {
      it(`shows the middle of the list whole, ${theme}, ${size.width} × ${size.height}`, async () => {
        await win.setTheme(theme);
        await resize(size);
        await script(`${SCROLLER} box.scrollTop = box.scrollHeight / 2;`);
        await frames();
        assert.deepEqual(await win.clipped('#queue *', { least: 1, hides: [] }), []);
        const posinsets = await cards();
        assert.ok(posinsets[0] > 1 && posinsets.length <= 30, posinsets.join(','));
        await shot(`${theme}-${size.name}-middle`);
      });
    }
  }

  it('met no script error or policy violation', async () => {
    assert.deepEqual(await win.trouble(), []);
  });
});
