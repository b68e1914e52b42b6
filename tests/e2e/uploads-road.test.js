// The uploads road in the real window of the test build, against the service double over
// loopback HTTPS: sign in, drop a six-second clip made with the build's ffmpeg, select its card,
// type a title in "Datos del video", start; the card goes through its stages in order with the
// live picture while converting, reaches "Listo", the service holds a ready video under that
// title, and the card's ready row stays in view. A recorder in the page notes every change of
// the card (the rows marked "now", the active stage, the live picture) as it happens, so fast
// stages are not missed between two looks. Screenshots of the panel while converting and at
// "Listo", in both themes and at the smallest window, go to MIRELO_SHOTS (default
// bench/out/uploads-road; not compared).
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import { mkdirSync, writeFileSync } from 'node:fs';
import { dirname, join, resolve } from 'node:path';
import { promisify } from 'node:util';
import { By, Key } from 'selenium-webdriver';
import { createServiceDouble } from '../double/index.js';
import { APP, WORK_PATIENCE_MS, waitFor } from './support/app.js';
import { dropOnWindow } from './support/input.js';
import { pageTrouble, watchPage } from './support/page-watch.js';
import { pageHelpers, startSignedIn } from './support/signed-in.js';

const SHOTS = resolve(process.env.MIRELO_SHOTS ?? 'bench/out/uploads-road');
const FFMPEG = join(dirname(APP), 'ffmpeg');
const run = promisify(execFile);
const TITLE = 'Ensayo del coro · 6 s';
const CHIP_ORDER = ['Por revisar', 'En cola', 'Convirtiendo', 'Subiendo', 'Verificando', 'Listo'];
const STAGE_ORDER = ['analyze', 'convert', 'images', 'upload', 'original', 'verify', 'ready'];

// Installed in the page: watches the first card and keeps each change of what it shows.
const RECORD = `
const card = document.querySelector('#queue > .job');
const log = { now: [], active: [], chips: [], live: [], steps: [] };
const push = (list, value) => { if (list[list.length - 1] !== value) list.push(value); };
const keys = (selector) => [...card.querySelectorAll(selector)].map((row) => row.dataset.key).join(',');
const look = () => {
  push(log.now, keys('.step.now:not([hidden])'));
  push(log.active, keys('.step[data-state="active"]:not([hidden])'));
  push(log.chips, card.querySelector('.chip').textContent);
  const overall = card.querySelector('.overall');
  push(log.steps, overall.hidden ? '' : /^Paso \\d+ de \\d+|^En cola/.exec(overall.querySelector('.overall-title').textContent)?.[0] ?? '?');
  const live = card.querySelector('.step[data-key="convert"] .live');
  const img = live?.querySelector('img.preview');
  const shown = Boolean(live && !live.closest('[hidden]') && live.getClientRects().length);
  push(log.live, !shown ? 'none' : img && !img.hidden && img.src.startsWith('blob:') ? 'picture' : 'skeleton');
};
look();
new MutationObserver(look).observe(card, { subtree: true, childList: true, attributes: true, characterData: true });
window.__road = log;`;

describe('the uploads road in the real window', () => {
  let session;
  let page;
  let app;
  const script = (code, ...args) => app.driver.executeScript(code, ...args);
  const painted = () => app.driver.executeAsyncScript(`const done = arguments[arguments.length - 1];
    requestAnimationFrame(() => requestAnimationFrame(() => done(true)));`);

  // The panel in both themes at the window's size, then at the smallest window.
  async function shots(name) {
    const window = app.driver.manage().window();
    const rect = await window.getRect();
    for (const size of [null, { width: 560, height: 480 }]) {
      // The driver's clicks scrolled the side column to the buttons; a person sees it from its top.
      await script("document.getElementById('uploads-side').scrollTop = 0");
      if (size) {
        await window.setRect(size);
        await waitFor('the smallest window', () => script('return innerWidth === 560'));
        await script("document.querySelector('#queue > .job').scrollIntoView({ block: 'start' })");
        // One column: the side pane follows the list closely.
        const gap = await script(`const pane = [...document.querySelectorAll('#uploads-side > .details')].find((el) => !el.hidden);
          return Math.round(pane.getBoundingClientRect().top - document.getElementById('queue').getBoundingClientRect().bottom);`);
        assert.ok(gap >= 0 && gap <= 32, `the side pane comes ${gap} px under the list`);
      }
      for (const theme of ['light', 'dark']) {
        await script('document.documentElement.dataset.theme = arguments[0]', theme);
        await painted();
        writeFileSync(join(SHOTS, `${name}-${theme}-${size ? '560x480' : `${rect.width}x${rect.height}`}.png`), await app.screenshot());
      }
    }
    await script('delete document.documentElement.dataset.theme');
    await window.setRect({ width: rect.width, height: rect.height });
  }

  before(async () => {
    mkdirSync(SHOTS, { recursive: true });
    // The home screen behind the panel shows the new video's poster: from an address the web
    // view can reach.
    session = await startSignedIn({ double: createServiceDouble({ mediaHost: '127.0.0.1' }), prefix: 'mirelo-road-' });
    app = session.app;
    page = pageHelpers(app);
    await watchPage(app);
  });
  after(async () => {
    await session?.close();
  });

  it('a dropped clip goes through its stages to "Listo" and the service holds it under the typed title', async () => {
    const { shown, text } = page;
    const clip = join(session.home, 'ensayo coro.mp4');
    await run(FFMPEG, ['-v', 'error', '-f', 'lavfi', '-i', 'testsrc=size=320x240:rate=25', '-f', 'lavfi', '-i', 'sine=frequency=440',
      '-t', '6', '-c:v', 'libx264', '-preset', 'ultrafast', '-pix_fmt', 'yuv420p', '-c:a', 'aac', '-shortest', '-y', clip]);

    await dropOnWindow(app, [clip]);
    await waitFor('the card', () => script("return document.querySelectorAll('#queue > .job').length === 1"));
    assert.equal(await shown('#uploads'), true, 'the uploads panel opened');
    assert.equal(await text('#queue .job .chip'), 'Por revisar');
    await script(RECORD);

    await app.driver.findElement(By.css('#queue > .job .job-select')).click();
    assert.equal(await script("return document.querySelector('#queue > .job').classList.contains('is-selected')"), true);
    const title = await app.driver.findElement(By.css('#uploads-side .details:not([hidden]) input[type="text"]'));
    await title.clear();
    await title.sendKeys(TITLE);
    assert.equal(await title.getAttribute('value'), TITLE);
    await waitFor('the typed title on the card', async () => (await text('#queue .job .job-name')) === TITLE);
    const start = await app.driver.findElement(By.css('#uploads-side .details:not([hidden]) .job-actions .start'));
    assert.equal(await start.getText(), 'Convertir y subir');
    // From the keyboard: once started the button goes, and the focus stays with the job's card
    // inside the panel (where Escape closes it), not on the page's body.
    await start.sendKeys(Key.ENTER);
    await waitFor('the start taken', async () => !(await start.isDisplayed()), { interval: 20 });
    assert.deepEqual(await script(`const active = document.activeElement;
      return [active.matches('#queue > .job .job-select'), document.getElementById('uploads').contains(active)]`), [true, true]);
    // Folded, a working card shows only what needs attention: the stages and the live view are
    // behind "Ver detalles".
    const toggle = await app.driver.findElement(By.css('#queue > .job .steps-toggle'));
    await waitFor('"Ver detalles"', () => toggle.isDisplayed(), { interval: 20 });
    assert.equal(await toggle.getText(), 'Ver detalles');
    await toggle.click();
    assert.equal(await toggle.getAttribute('aria-expanded'), 'true');

    // While converting: the panel as people see it, the live picture or its skeleton.
    await waitFor('the conversion', () => script(`return document.querySelector('#queue .step[data-key="convert"]')
      ?.dataset.state === 'active'`), { interval: 20 });
    // Only the panel's own columns scroll while it is open: nothing behind it shows a bar.
    const scrolling = await script(`return [...document.querySelectorAll('*')].filter((el) => el.getClientRects().length
      && ['auto', 'scroll'].includes(getComputedStyle(el).overflowY) && el.scrollHeight > el.clientHeight + 1
      && !el.closest('#uploads')).map((el) => el.id || el.className)`);
    assert.deepEqual(scrolling, []);
    await shots('converting');
    await waitFor('the live picture', () => script("return window.__road.live.includes('picture')"), { timeout: WORK_PATIENCE_MS, interval: 100 });
    // Folded again: from here on the card shows only what needs attention. By the keyboard, since
    // the rows above the button change height as the conversion ends and a pointer could miss it.
    assert.equal(await toggle.getText(), 'Ocultar detalles');
    await toggle.sendKeys(Key.ENTER);
    assert.equal(await toggle.getAttribute('aria-expanded'), 'false');

    await waitFor('"Listo"', async () => (await text('#queue .job .chip')) === 'Listo', { timeout: WORK_PATIENCE_MS, interval: 100 });
    // The celebration's paper flies past the card, but no column may scroll sideways for it.
    const burst = await app.driver.executeAsyncScript(`const done = arguments[arguments.length - 1];
      const end = performance.now() + 1800;
      const seen = new Set();
      const look = () => {
        if (document.querySelector('#queue .confetti')) seen.add('confetti');
        for (const id of ['uploads-list', 'uploads-side', 'uploads']) {
          const el = document.getElementById(id);
          const scrolls = ['auto', 'scroll'].includes(getComputedStyle(el).overflowX);
          if (scrolls && el.scrollWidth > el.clientWidth + 1) seen.add(id + ' scrolls sideways');
        }
        if (document.documentElement.scrollWidth > innerWidth) seen.add('the page scrolls sideways');
        if (performance.now() < end) requestAnimationFrame(look);
        else done([...seen]);
      };
      look();`);
    assert.deepEqual(burst, ['confetti']);
    const log = await script('return window.__road');

    // The active stage only moves forward, through the conversion and the upload.
    const order = log.active.filter(Boolean).map((keys) => STAGE_ORDER.indexOf(keys.split(',')[0]));
    assert.deepEqual(order, [...order].sort((a, b) => a - b), `stages in order: ${log.active.join(' → ')}`);
    for (const key of ['convert', 'upload']) assert.ok(log.active.some((keys) => keys.split(',').includes(key)), `${key} was active`);
    // The headline counts the six steps this video goes through (no backup asked).
    assert.deepEqual(log.steps.filter((step) => step.startsWith('Paso')),
      ['Paso 2 de 6', 'Paso 3 de 6', 'Paso 4 de 6', 'Paso 5 de 6'].filter((step) => log.steps.includes(step)), log.steps.join(' → '));
    assert.ok(log.steps.includes('Paso 2 de 6') && log.steps.includes('Paso 4 de 6'), log.steps.join(' → '));
    assert.equal(log.steps[log.steps.length - 1], '', 'no headline once done');
    // The draft's analysis row is the one in view; while working nothing needs attention; the
    // done job's ready row is what stays.
    assert.equal(log.now[0], 'analyze');
    assert.equal(log.now[log.now.length - 1], 'ready');
    assert.ok(log.now.includes(''), `nothing marked while working: ${log.now.join(' → ')}`);
    // The chip goes forward too; the short waits ("En cola", "Verificando") may pass unseen.
    const chips = log.chips.map((chip) => CHIP_ORDER.indexOf(chip));
    assert.deepEqual(chips, [...chips].sort((a, b) => a - b), `chips in order: ${log.chips.join(' → ')}`);
    assert.ok(!chips.includes(-1), `known chips: ${log.chips.join(' → ')}`);
    for (const chip of ['Por revisar', 'Convirtiendo', 'Subiendo', 'Listo']) assert.ok(log.chips.includes(chip), `chip ${chip}`);
    assert.ok(log.live.includes('picture'), `a live picture while converting: ${log.live.join(' → ')}`);
    assert.equal(log.live[log.live.length - 1], 'none');

    const videos = session.double.videos('radio-sur').filter((video) => video.title === TITLE);
    assert.equal(videos.length, 1, 'one video under the typed title');
    assert.equal(videos[0].status, 'ready');

    // The ready row is the one in view in the folded list, with the outcome.
    const ready = await script(`const row = document.querySelector('#queue .step[data-key="ready"]');
      const inView = (el) => !el.closest('[hidden]') && el.getClientRects().length > 0;
      return { shown: inView(row), others: [...document.querySelectorAll('#queue .step')].filter((el) => el !== row && inView(el)).length,
        now: row.classList.contains('now'),
        final: row.classList.contains('final'), title: row.querySelector('.step-title').textContent,
        message: row.querySelector('.step-msg').textContent };`);
    assert.deepEqual(ready, {
      shown: true,
      others: 0,
      now: true,
      final: true,
      title: 'En Mirelo · 0:06',
      message: '¡Listo! Tu video está en Mirelo, todavía oculto. Publícalo cuando quieras.',
    });
    assert.equal(await shown('#queue .job .overall'), false, 'the overall line is gone once done');
    // "Quitar de la lista" beside the chip does not cut the card's name or file short.
    assert.deepEqual(await script(`return ['.job-name', '.file'].filter((part) => {
      const el = document.querySelector('#queue .job ' + part);
      return el.scrollWidth > el.clientWidth;
    })`), []);
    await shots('done');
    assert.deepEqual(await pageTrouble(app), []);
  });
});
