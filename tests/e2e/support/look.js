// What the window tests of the look share: the app launched on a gallery route, the window
// sized and measured, the theme switched, the app's own sheets put in place of the gallery's,
// boxes checked against the window's edges, the theme's colours read from its tokens and
// screenshots for review written to MIRELO_SHOTS (default bench/out/<name>; not compared).
import assert from 'node:assert/strict';
import { mkdirSync, writeFileSync } from 'node:fs';
import { resolve } from 'node:path';
import { By } from 'selenium-webdriver';
import { LAUNCH_ATTEMPTS, bounded, launchApp, launchingAgain, waitFor } from './app.js';
import { pageTrouble, watchPage } from './page-watch.js';

export const THEMES = ['light', 'dark'];
// The usual window and the smallest one.
export const SIZES = [
  { name: '1040x760', width: 1040, height: 760 },
  { name: '560x480', width: 560, height: 480 },
];
// A wide window, where the home shows two columns.
export const WIDE = { name: '1280x800', width: 1280, height: 800 };
// The app's sheets, in the page's order; the gallery's own stays for the frame.
export const APP_SHEETS = ['styles.css', 'ui/tokens.css', 'ui/components.css', 'shell.css', 'views.css', 'screens.css', 'ds/gallery.css'];
// The page's background in each theme (the surface-0 token) and a box's (surface-1).
export const SURFACE = {
  light: ['rgb(245, 247, 242)', 'rgb(255, 255, 255)'],
  dark: ['rgb(6, 27, 38)', 'rgb(14, 44, 61)'],
};

// Page source of a function that answers the computed value of a theme token, as the engine
// writes it (`token('warn')`, `token('surface-1', 'backgroundColor')`).
export const TOKEN = `(name, property = 'color') => {
  const probe = document.createElement('span');
  probe.style[property] = 'var(--ds-' + name + ')';
  document.body.append(probe);
  const value = getComputedStyle(probe)[property];
  probe.remove();
  return value;
}`;

// Page source: the visible elements of `within` that reach past the window's right edge (or its
// left one, with `left`), that stick out of their card (with `cards`), or that are cut by a box
// hiding its overflow sideways, by `hides`: the overflow values that count ('*' for any but
// visible), less text cut with an ellipsis on purpose (`ellipsis`) and boxes matching `unhidden`.
// `least` is the size up to which a box counts as empty, `ignore` what is passed over whole,
// `scrolling` the boxes whose content may run past the edge, `ids` names elements with their id.
const CLIPPED = `const within = arguments[0];
  const o = arguments[1];
  const out = [];
  const name = (e) => e.tagName.toLowerCase() + (o.ids && e.id ? '#' + e.id : '')
    + (typeof e.className === 'string' && e.className ? '.' + e.className.trim().split(/\\s+/).join('.') : '');
  const hiding = (style) => (o.hides === '*' ? style.overflowX !== 'visible' : o.hides.includes(style.overflowX))
    && !(o.ellipsis && style.textOverflow === 'ellipsis');
  for (const e of document.querySelectorAll(within)) {
    const r = e.getBoundingClientRect();
    if (r.width <= o.least || r.height <= o.least || (o.ignore && e.closest(o.ignore))) continue;
    const style = getComputedStyle(e);
    const past = r.right > innerWidth + 0.5 || (o.left && r.left < -0.5);
    if (past && !(o.scrolling && e.parentElement.closest(o.scrolling)))
      out.push(name(e) + (o.left ? ' spans ' + Math.round(r.left) + '..' + Math.round(r.right) : ' ends at ' + Math.round(r.right)));
    if (o.cards) {
      const card = e.closest('.ds-card')?.getBoundingClientRect();
      if (card && (r.left < card.left - 0.5 || r.right > card.right + 0.5)) out.push(name(e) + ' leaves its card');
    }
    if (hiding(style) && !(o.unhidden && e.matches(o.unhidden)) && e.scrollWidth > e.clientWidth + 1)
      out.push(name(e) + ' hides ' + (e.scrollWidth - e.clientWidth) + ' px');
  }
  if (document.documentElement.scrollWidth > innerWidth) out.push('the page scrolls sideways');
  return out;`;

// The app's first page has loaded and its start has ended (the splash went away).
const FIRST_START_ENDED = "return document.readyState === 'complete' && !!document.getElementById('splash')?.classList.contains('gone')";
// A start on the gallery takes seconds; a stalled one is closed after this and launched again.
const START_MS = 150000;

// The window of `app` brought to `size`; with `signal`, stopped as soon as it is aborted.
async function resizeWindow(app, { width, height }, signal) {
  signal?.throwIfAborted();
  await app.driver.manage().window().setRect({ width, height });
  await waitFor(`a ${width} × ${height} window`, () =>
    app.driver.executeScript('return innerWidth === arguments[0] && innerHeight === arguments[1]', width, height), { signal });
}

// One start of `app` on a gallery route, driving that app only. Each step first asks `signal`
// whether the attempt still stands: a given-up start goes no further than the step it was on.
async function startOnRoute(app, signal, { size, route, ready }) {
  const script = (source, ...args) => {
    signal.throwIfAborted();
    return app.driver.executeScript(source, ...args);
  };
  await waitFor('the app\'s own start', () => script(FIRST_START_ENDED), { signal });
  await resizeWindow(app, size, signal);
  await script('location.hash = arguments[0]', route);
  signal.throwIfAborted();
  await app.driver.navigate().refresh();
  await waitFor(ready[0], () => script(ready[1]), { signal });
}

// Launches an app (`launch`) and runs `start(app, signal)` on it within `ms`; a start that does
// not end in time is given up, its app closed, and another launched (LAUNCH_ATTEMPTS in all),
// and the output says so. The given-up attempt's signal is aborted, so its start, still running,
// neither drives the next app nor goes on with its own. Answers the app whose start ended.
async function launchStarted({ what, launch, start, ms, attempts = LAUNCH_ATTEMPTS }) {
  for (let attempt = 1; ; attempt += 1) {
    const app = await launch();
    const stop = new AbortController();
    try {
      await bounded(what, start(app, stop.signal), ms);
      return app;
    } catch (error) {
      stop.abort(error);
      await app.close();
      if (attempt >= attempts) throw error;
      launchingAgain(error);
    }
  }
}

// The helpers of one look test, writing its screenshots to bench/out/<name>. `look.app` is the
// launched app (set by launch, or by the test for a window it starts otherwise). `start` is the
// window's size at launch and while the theme is chosen. `launcher` (in place of launchApp) and
// `startMs` (how long a start may take before it is launched once more) are for the harness's
// own tests.
export function windowLook(name, { start = SIZES[0], launcher = launchApp, startMs = START_MS } = {}) {
  const shots = resolve(process.env.MIRELO_SHOTS ?? `bench/out/${name}`);
  const look = {
    app: null,
    shots,
    script: (source, ...args) => look.app.driver.executeScript(source, ...args),

    // The driver's screenshot is the window's last painted frame: let the page paint twice.
    painted: () =>
      look.app.driver.executeAsyncScript(`const done = arguments[arguments.length - 1];
        requestAnimationFrame(() => requestAnimationFrame(() => done(true)));`),

    resize: (size) => resizeWindow(look.app, size),

    // A development build of the app in the starting window, reloaded on a gallery route and
    // watched for page errors once `ready` (what, page source answering true) holds. The reload
    // is the driver's own, which answers once the new page has loaded: one started by a script
    // left the driver's next command to meet the navigation half-way. It waits for the app's own
    // start to end: a reload over a page still loading its modules left a page that never
    // finished loading, its web process busy for good (seen in one reload in ten that met a load
    // in flight, and on a loaded machine the first start is slow enough to meet it). A start
    // that does not come to `ready` in time is launched once more, and the output says so.
    async launch(route, ready = ['the gallery', "return document.documentElement.dataset.ready === 'true'"]) {
      look.app = await launchStarted({
        what: 'the start on the gallery',
        launch: () => launcher({ env: { MIRELO_TEST_DEV: '1' } }),
        start: (app, signal) => startOnRoute(app, signal, { size: start, route, ready }),
        ms: startMs,
      });
      await watchPage(look.app);
      return look.app;
    },
    // The gallery's start page, as launch opens it for a test that moves between routes.
    launchGallery: () => look.launch('#/ds', ['the first render of the gallery',
      "return document.documentElement.dataset.ready === 'true' && location.hash === '#/ds'"]),

    close: () => look.app?.close(),
    trouble: () => pageTrouble(look.app),

    // The theme chosen with the gallery's own control in the starting window, then the window
    // brought to `size`. `open` shows the tokens page (by default: go there and wait for the
    // control).
    async galleryTheme(value, size = start, open = null) {
      await look.resize(start);
      if (open) await open();
      else {
        await look.script("location.hash = '#/ds/tokens'");
        await waitFor('the gallery', () => look.script("return !!document.querySelector('.g-top .ds-segmented-option')"));
      }
      await look.app.driver.findElement(By.css(`.g-top .ds-segmented-option[data-value="${value}"]`)).click();
      await waitFor(`the ${value} theme`, () => look.script('return document.documentElement.dataset.theme === arguments[0]', value));
      await look.resize(size);
    },
    // The theme set on the page's root, as the app's theme switch does.
    setTheme: (value) => look.script('document.documentElement.dataset.theme = arguments[0]', value),

    // The app's sheets in place of the gallery's, loaded, with their fonts.
    async appSheets() {
      const loaded = await look.app.driver.executeAsyncScript(`const done = arguments[arguments.length - 1];
        for (const old of document.querySelectorAll('link[rel=stylesheet]')) old.remove();
        Promise.all(arguments[0].map((name) => new Promise((ok, fail) => {
          const link = document.createElement('link');
          link.rel = 'stylesheet';
          link.href = name;
          link.onload = ok;
          link.onerror = () => fail(name);
          document.head.append(link);
        }))).then(() => done(true), (name) => done('no se cargó ' + name));`, APP_SHEETS);
      assert.equal(loaded, true);
      await waitFor('the fonts', () => look.script("return document.fonts.status === 'loaded'"));
    },

    // A gallery mock-up (`hash`) once `ready` (what, page source answering true) holds, in the
    // app's sheets, painted.
    async openInAppSheets(hash, ready) {
      await look.script('location.hash = arguments[0]', hash);
      await waitFor(ready[0], () => look.script(ready[1]));
      await look.appSheets();
      await look.painted();
    },

    // The window as it is now, kept as <shots>/<file>.png.
    async save(file) {
      mkdirSync(shots, { recursive: true });
      writeFileSync(`${shots}/${file}.png`, await look.app.screenshot());
    },
    // The same once the page has painted.
    async shot(file) {
      await look.painted();
      await look.save(file);
    },
    // The same from the top of the gallery's frame (its main column when it scrolls, else the
    // page), or with the element `selector` names at the top.
    async frameShot(file, selector) {
      await look.script(`const target = arguments[0] ? document.querySelector(arguments[0]) : null;
        const main = document.querySelector('.g-frame-main');
        if (main) main.scrollTop = 0;
        scrollTo(0, 0);
        if (target) target.scrollIntoView({ block: 'start' });`, selector);
      await look.shot(file);
    },

    // What is cut or past the window inside `within` (see CLIPPED for the options).
    clipped: (within, options = {}) =>
      look.script(CLIPPED, within, { least: 0, hides: ['hidden', 'clip'], ellipsis: true, ...options }),
  };
  return look;
}
