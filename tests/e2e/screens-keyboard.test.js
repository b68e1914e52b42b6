// The screens walked by keyboard and looked at, in the real window of the test build signed in
// against the service double with two apps and a draft: every section's title starts where the
// others do, at one left and one top; a choice in the header's menus (another app, "Ajustes")
// leaves the focus on the new screen's heading; the cover slider reads as clock text and pages
// by a tenth of the video; the speech model's consent dialog is no Tab stop of its own; a size
// keeps its number and unit on one line; a refused sign-in field is tied to the alert line,
// which covers nothing of the sign-in screen and does not move the form. At a wide window, the
// usual one (1040 × 760) and the smallest (560 × 480), in both themes.
// Screenshots for review go to MIRELO_SHOTS (default bench/out/screens-keyboard; not compared).
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import { dirname, join } from 'node:path';
import { promisify } from 'node:util';
import { Key } from 'selenium-webdriver';
import { APP, waitFor } from './support/app.js';
import { dropOnWindow, shiftTab } from './support/input.js';
import { SIZES, THEMES, WIDE, windowLook } from './support/look.js';
import { watchPage } from './support/page-watch.js';
import { pageHelpers, startSignedIn } from './support/signed-in.js';

const FFMPEG = join(dirname(APP), 'ffmpeg');
const run = promisify(execFile);
const PANE = '#uploads-side .details:not([hidden])';
const SECTIONS = ['home', 'library', 'live', 'radio', 'stats', 'auto', 'usage', 'credits', 'settings'];
// An alert of several lines in the smallest window.
const LONG_ALERT = 'No se pudo conectar con Mirelo. Revisa tu conexión a internet y vuelve a intentarlo en unos minutos; si sigue igual, avísanos desde el panel.';

// Page source: a short description of the focused element.
const FOCUSED = `const el = document.activeElement;
  if (!el || el === document.body) return 'body';
  return el.tagName.toLowerCase() + (el.id ? '#' + el.id : '') + ' ' + (el.getAttribute('aria-label') || el.textContent.trim()).slice(0, 40);`;

describe('the screens by keyboard and by eye', () => {
  let session;
  let page;
  const win = windowLook('screens-keyboard');
  const { script, resize, shot } = win;
  const keys = (...sequence) => win.app.driver.actions().sendKeys(...sequence).perform();
  // sendKeys presses and lets go of each key in turn, Shift included: hold it down over the Tab.
  const focused = () => script(FOCUSED);
  const setTheme = (theme) => win.app.driver.executeAsyncScript(`const done = arguments[arguments.length - 1];
    import('./widgets/theme.js').then(({ applyTheme }) => done(applyTheme(arguments[0])), (err) => done(String(err)));`, theme);

  // A section chosen as a person does: the sidebar, the "Más" list, or "Ajustes" in the header.
  async function showSection(id) {
    if (await page.shown('#uploads')) await page.click('#uploads-head button[aria-label="Cerrar las subidas"]');
    if (id === 'settings') await page.clickText('#shell-header [role="menuitem"]', 'Ajustes');
    else await page.click(`#shell-side [data-tab="${id}"]`);
    await waitFor(`the ${id} heading`, () => page.shown(`#tab-${id} h1`));
  }

  async function openDraft() {
    await resize(SIZES[0]);
    if (!(await page.shown('#uploads'))) await page.click('#shell-tray .ds-tray-toggle');
    await waitFor('the draft', () => page.shown('#queue > .job'));
    if (!(await page.shown(`${PANE} .cover-panel`))) await page.click('#queue > .job .job-select');
    await waitFor('the side pane', () => page.shown(`${PANE} .cover-panel summary`));
  }

  before(async () => {
    session = await startSignedIn({ prefix: 'mirelo-keys-' });
    win.app = session.app;
    page = pageHelpers(win.app);
    // A second app, seen after a reload as after any start.
    session.double.createApp({ slug: 'tv-norte', name: 'TV Norte', role: 'editor', liveEnabled: true });
    // Through the driver, which answers once the page has loaded: a script's reload can meet
    // the driver's next command half-way.
    await win.app.driver.navigate().refresh();
    await waitFor('the signed-in page again', () => script(`return document.getElementById('splash').hidden
      && !document.getElementById('view-main').hidden && document.querySelectorAll('#shell-header [role="menuitem"]').length > 4`));
    await resize(SIZES[0]);
    await watchPage(win.app);
    // Eight seconds of colour with a tone: a draft that offers automatic subtitles.
    const clip = join(session.home, 'ensayo del coro.mp4');
    await run(FFMPEG, ['-v', 'error', '-f', 'lavfi', '-i', 'color=c=teal:s=320x180:r=25:d=8', '-f', 'lavfi', '-i', 'sine=f=440:d=8',
      '-c:v', 'libx264', '-preset', 'ultrafast', '-pix_fmt', 'yuv420p', '-c:a', 'aac', '-shortest', '-y', clip]);
    await dropOnWindow(win.app, [clip]);
    await waitFor('the draft', () => script("return document.querySelectorAll('#queue > .job').length === 1"));
    await page.click('#uploads-head button[aria-label="Cerrar las subidas"]');
  });
  after(async () => {
    await session?.close();
  });

  it('every section\'s title starts where the others do, in a wide, the usual and the smallest window', async () => {
    for (const size of [WIDE, ...SIZES]) {
      await resize(size);
      const lefts = {};
      // A title row with buttons (Inicio, Biblioteca, Créditos y plan) or without.
      const tops = {};
      for (const id of SECTIONS) {
        await showSection(id);
        const box = await script("const r = document.querySelector('#tab-' + arguments[0] + ' h1').getBoundingClientRect(); return { left: r.left, top: r.top };", id);
        lefts[id] = Math.round(box.left);
        tops[id] = Math.round(box.top * 10) / 10;
      }
      const spread = Math.max(...Object.values(lefts)) - Math.min(...Object.values(lefts));
      assert.ok(spread <= 1, `${size.name}: titles at ${JSON.stringify(lefts)}`);
      const drop = Math.max(...Object.values(tops)) - Math.min(...Object.values(tops));
      assert.ok(drop <= 0.5, `${size.name}: titles' tops at ${JSON.stringify(tops)}`);
      for (const theme of THEMES) {
        await setTheme(theme);
        for (const id of ['live', 'radio']) {
          await showSection(id);
          await shot(`${theme}-${size.name}-${id}`);
        }
      }
      await setTheme('system');
    }
  });

  it('a choice in the header\'s menus leaves the focus on the new screen\'s heading, and Tab goes on into it', async () => {
    await resize(SIZES[0]);
    await showSection('home');
    // "Ajustes" by keyboard from the account menu.
    await script("document.querySelector('#shell-header .ds-account').focus()");
    await keys(Key.ENTER);
    assert.match(await focused(), /^button Ajustes/);
    await keys(Key.ENTER);
    await waitFor('the settings', () => page.shown('#tab-settings h1'));
    assert.equal(await focused(), 'h1 Ajustes');
    await keys(Key.TAB);
    assert.equal(await script("return document.getElementById('tab-settings').contains(document.activeElement)"), true,
      `Tab went to ${await focused()}`);

    // Another app by keyboard, on home.
    await showSection('home');
    await script("document.querySelector('#shell-header .ds-app-picker').focus()");
    await keys(Key.ENTER);
    const other = await script(`return [...document.querySelectorAll('#shell-header [role="menuitem"]')]
      .find((b) => b.getAttribute('aria-current') !== 'page' && !b.closest('.ds-account, .ds-menu-end'))?.textContent`);
    for (let i = 0; i < 3 && !(await focused()).endsWith(other); i += 1) await keys(Key.ARROW_DOWN);
    await keys(Key.ENTER);
    await waitFor('the other app in the header', async () => (await page.text('#shell-header .ds-app-name')) === other);
    assert.equal(await focused(), 'h1 Inicio');
    for (const theme of THEMES) {
      await setTheme(theme);
      await shot(`${theme}-1040x760-heading-focused`);
    }
    await setTheme('system');
  });

  it('the cover slider reads as clock text and pages by a tenth of the video', async () => {
    await openDraft();
    await page.click(`${PANE} .cover-panel summary`);
    const slider = `${PANE} .cover-panel input[type=range]`;
    const read = () => script(`const s = document.querySelector(arguments[0]);
      return { value: Number(s.value), min: Number(s.min), max: Number(s.max), text: s.getAttribute('aria-valuetext') };`, slider);
    await script('document.querySelector(arguments[0]).focus()', slider);
    const clock = (sec) => `0:${String(Math.floor(sec)).padStart(2, '0')},${Math.round((sec % 1) * 10)}`;
    const first = await read();
    assert.equal(first.text, clock(first.value));
    const page10 = Math.max(1, (first.max - first.min) / 10);
    const moves = [
      // [key, change of the value]
      [Key.PAGE_UP, page10],
      [Key.ARROW_RIGHT, 0.1],
      [Key.PAGE_DOWN, -page10],
      [Key.ARROW_LEFT, -0.1],
    ];
    let before = first.value;
    for (const [key, change] of moves) {
      await keys(key);
      const now = await read();
      const wanted = Math.min(now.max, Math.max(now.min, before + change));
      assert.ok(Math.abs(now.value - wanted) < 0.051, `${JSON.stringify(key)}: ${before} to ${now.value}, not ${wanted}`);
      assert.equal(now.text, clock(now.value));
      before = now.value;
    }
    await shot('light-1040x760-cover-slider');
  });

  it('the speech model\'s consent dialog is no Tab stop of its own, by Tab or by Shift+Tab', async () => {
    for (const size of SIZES) {
      for (const theme of THEMES) {
        await openDraft();
        await resize(size);
        await setTheme(theme);
        const box = `${PANE} .subs input[type=checkbox]`;
        await waitFor('the subtitles choice', () => page.shown(box));
        await script('document.querySelector(arguments[0]).click()', box);
        await waitFor('the consent dialog', () => script("return document.getElementById('model-consent')?.open === true"));
        await shot(`${theme}-${size.name}-model-consent`);
        // Whether Shift was down, for each Tab as the page saw it (by the key's place: with
        // Shift the web view names it "Unidentified").
        await script(`if (!window.__tabShifts) document.addEventListener('keydown', (e) => {
          if (e.code === 'Tab') window.__tabShifts.push(e.shiftKey);
        }, true);
        window.__tabShifts = [];`);
        const stops = [await focused()];
        for (let i = 0; i < 4; i += 1) {
          await keys(Key.TAB);
          stops.push(await focused());
        }
        for (let i = 0; i < 2; i += 1) {
          await shiftTab(win.app);
          stops.push(await focused());
        }
        assert.deepEqual(await script('return window.__tabShifts'), [false, false, false, false, true, true]);
        assert.ok(stops.every((stop) => /^button (Descargar|Ahora no)/.test(stop)), stops.join(' | '));
        // Every key moved the focus, forwards and backwards, between the two buttons only.
        assert.ok(stops.every((stop, i) => i === 0 || stop !== stops[i - 1]), stops.join(' | '));
        assert.equal(new Set(stops).size, 2, stops.join(' | '));
        await keys(Key.ESCAPE);
        await waitFor('the dialog to close', () => script("return document.getElementById('model-consent').open === false"));
      }
    }
    await setTheme('system');
  });

  it('"Acerca de" is no Tab stop of its own either', async () => {
    await resize(SIZES[0]);
    await page.clickText('#shell-header [role="menuitem"]', 'Acerca de');
    await waitFor('the About dialog', () => script("return document.getElementById('about').open"));
    const stops = [];
    for (let i = 0; i < 4; i += 1) {
      await keys(Key.TAB);
      stops.push(await script("return document.activeElement.id === 'about' ? 'the dialog' : document.activeElement.textContent.trim()"));
    }
    assert.ok(!stops.includes('the dialog'), stops.join(' | '));
    await keys(Key.ESCAPE);
    await waitFor('the About dialog to close', () => script("return !document.getElementById('about').open"));
  });

  it('a size or a share keeps its number and unit on one line at any width', async () => {
    await openDraft();
    for (const theme of THEMES) {
      await setTheme(theme);
      await shot(`${theme}-1040x760-uploads`);
    }
    await setTheme('system');
    // The job card's lines narrowed step by step: at no width does a line end inside "<n> MB".
    const split = await script(`
      const out = [];
      const lines = [...document.querySelectorAll('#queue .step-msg, #queue .overall-title')].filter((el) => el.textContent.match(/\\d (MB|GB|%)/));
      for (const el of lines) {
        const text = el.textContent;
        const old = el.style.width;
        for (let width = 60; width <= 420; width += 3) {
          el.style.width = width + 'px';
          for (const m of text.matchAll(/\\d+(?:,\\d+)? (?:MB|GB|%)/g)) {
            // The characters of the measure, found across the element's text pieces.
            const range = document.createRange();
            let at = 0;
            const walker = document.createTreeWalker(el, NodeFilter.SHOW_TEXT);
            for (let node = walker.nextNode(); node; node = walker.nextNode()) {
              const end = at + node.data.length;
              if (m.index >= at && m.index < end) range.setStart(node, m.index - at);
              if (m.index + m[0].length > at && m.index + m[0].length <= end) range.setEnd(node, m.index + m[0].length - at);
              at = end;
            }
            const tops = new Set([...range.getClientRects()].filter((r) => r.width > 0).map((r) => Math.round(r.top)));
            if (tops.size > 1) out.push(width + ' px: ' + m[0]);
          }
        }
        el.style.width = old;
      }
      return { lines: lines.length, out };`);
    assert.ok(split.lines > 0, 'a line with a size to look at');
    assert.deepEqual(split.out, []);
  });

  // What the alert line covers of the sign-in screen's visible parts, measured by their boxes
  // (the brand with its large logo, the title, the lines under it and the step's box).
  const covered = () => script(`const n = document.getElementById('notice').getBoundingClientRect();
    return [...document.querySelectorAll('#view-login > *')]
      .filter((el) => el.getClientRects().length > 0)
      .filter((el) => {
        const r = el.getBoundingClientRect();
        return r.top < n.bottom - 0.5 && r.bottom > n.top + 0.5 && r.left < n.right && r.right > n.left;
      })
      .map((el) => el.tagName.toLowerCase() + (el.id ? '#' + el.id : '.' + el.className));`);

  it('a refused sign-in field is tied to the alert line, which covers nothing and does not move the form', async () => {
    await resize(SIZES[0]);
    await page.click('#uploads-head button[aria-label="Cerrar las subidas"]').catch(() => {});
    await page.clickText('#shell-header [role="menuitem"]', 'Salir');
    await waitFor('the sign-in screen', () => page.shown('#email-form'));
    for (const size of SIZES) {
      await resize(size);
      for (const theme of THEMES) {
        await setTheme(theme);
        // As before a first try: nothing in the alert line, the page at its top.
        await script(`document.getElementById('email').value = '';
          document.getElementById('notice').hidden = true;
          document.getElementById('shell-scroll').scrollTop = 0;`);
        const top = () => script("return document.getElementById('email-form').getBoundingClientRect().top");
        const before = await top();
        await script("document.querySelector('#email-form button[type=submit]').click()");
        await waitFor('the alert line', () => page.shown('#notice'));
        const look = await script(`const field = document.getElementById('email');
          const notice = document.getElementById('notice');
          const r = notice.getBoundingClientRect();
          const f = field.getBoundingClientRect();
          const hit = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
          return {
            invalid: field.getAttribute('aria-invalid'),
            described: field.getAttribute('aria-describedby'),
            text: notice.textContent,
            seen: notice.contains(hit),
            fieldSeen: document.elementFromPoint(f.left + f.width / 2, f.top + f.height / 2) === field,
            focused: document.activeElement === field,
          };`);
        assert.deepEqual(look, {
          invalid: 'true', described: 'notice', text: 'Escribe tu correo.', seen: true, fieldSeen: true, focused: true,
        });
        assert.equal(await top(), before, 'the form did not move');
        assert.deepEqual(await covered(), [], `${theme}, ${size.name}`);
        await shot(`${theme}-${size.name}-sign-in-error`);
        // A message of several lines moves the screen down rather than cover it.
        const shown = await win.app.driver.executeAsyncScript(`const done = arguments[arguments.length - 1];
          import('./widgets/ui.js').then(({ notice }) => { notice(arguments[0]); done(true); }, (err) => done(String(err)));`, LONG_ALERT);
        assert.equal(shown, true);
        await script("document.getElementById('shell-scroll').scrollTop = 0");
        if (size.width < 1040) {
          const high = await script("return document.getElementById('notice').getBoundingClientRect().height");
          assert.ok(high > 50, `the long message on more than one line: ${high} px`);
        }
        assert.deepEqual(await covered(), [], `${theme}, ${size.name}, a long message`);
        await shot(`${theme}-${size.name}-sign-in-long-error`);
      }
    }
    await setTheme('system');
    assert.deepEqual(await win.trouble(), []);
  });
});
