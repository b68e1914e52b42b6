// The page's foundation in the real engine: the skeleton shows only the splash until the start
// removes it, the theme switch moves the tokens and the logos, the font loads, and the page
// starts without a content-security-policy violation.
//
// A listener registered through the driver comes too late for the first violations (those of
// parsing and of the first loads), so the start is also replayed from its first byte: the
// served index.html is written into a frame of the page, under the same policy, with the
// listener in place before parsing begins and with the bridge held, so that the state the
// skeleton gives can be read before the start-up code runs.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { launchApp, waitFor } from './support/app.js';
import { pageTrouble, watchPage } from './support/page-watch.js';

// [token, light, dark]; a dash in the dark column keeps the light value.
const TOKENS = [
  ['surface-0', '#f5f7f2', '#061b26'],
  ['surface-1', '#ffffff', '#0e2c3d'],
  ['surface-2', '#ebefe5', '#163a4e'],
  ['border-strong', '#758076', '#6b93a8'],
  ['text-1', '#082230', '#eef6f8'],
  ['text-3', '#55646b', '#9cb6c0'],
  ['error', '#b3261e', '#ffa59d'],
  ['focus', '#082230', '#bff376'],
  ['fill', '#082230', '#bff376'],
  ['ink', '#082230', '-'],
  ['lime', '#bff376', '-'],
];
const rgb = (hex) => `rgb(${[1, 3, 5].map((at) => parseInt(hex.slice(at, at + 2), 16)).join(', ')})`;
const LOGOS = {
  light: ['logo-petroleo.png', 'logo-petroleo.png', 'isotipo-petroleo.png', 'logo-petroleo.png'],
  dark: ['logo-blanco-lima.png', 'logo-blanco-lima.png', 'isotipo-lima.png', 'logo-blanco-lima.png'],
};

describe('the page foundation', () => {
  let app;

  before(async () => {
    app = await launchApp();
    await watchPage(app);
  });
  after(async () => {
    await app?.close();
  });

  it('shows only the splash until the start-up removes it, with no policy violation from the first byte', async () => {
    const replay = await app.run(async () => {
      const html = await (await fetch('index.html')).text();
      const frame = document.createElement('iframe');
      const cover = { position: 'fixed', top: '0', left: '0', width: '100vw', height: '100vh', border: '0', zIndex: '99' };
      Object.assign(frame.style, cover);
      document.body.append(frame);
      const win = frame.contentWindow;
      const doc = frame.contentDocument;
      // An opened document keeps the window and the policy of its creator; listeners go on after
      // open() (which clears them) and before the first byte is written.
      doc.open();
      const violations = [];
      win.addEventListener('securitypolicyviolation', (event) => violations.push(`${event.effectiveDirective} ${event.blockedURI}`));
      const errors = [];
      win.addEventListener('error', (event) => errors.push(String(event.message)));
      win.addEventListener('unhandledrejection', (event) => errors.push(String(event.reason)));
      let release;
      const held = new Promise((done) => {
        release = done;
      });
      const bridge = window.__MIRELO__;
      win.__MIRELO__ = { ...bridge, invoke: async (...args) => held.then(() => bridge.invoke(...args)) };
      doc.write(html);
      doc.close();
      await new Promise((done) => win.addEventListener('load', done, { once: true }));
      await doc.fonts.ready;

      // The state the skeleton gives: the splash over the whole window, nothing else shown.
      const splash = doc.getElementById('splash');
      const box = splash.getBoundingClientRect();
      const points = [[0.5, 0.5], [0.02, 0.02], [0.98, 0.02], [0.02, 0.98], [0.98, 0.98]];
      const uncovered = points.filter(([x, y]) => !doc.elementFromPoint(x * win.innerWidth, y * win.innerHeight)?.closest('#splash'));
      const shown = [];
      for (const element of doc.body.querySelectorAll('*')) {
        if (splash.contains(element)) continue;
        if (!element.checkVisibility({ checkOpacity: true, checkVisibilityCSS: true })) continue;
        const rect = element.getBoundingClientRect();
        if (!rect.width || !rect.height) continue;
        const text = [...element.childNodes].some((node) => node.nodeType === Node.TEXT_NODE && node.textContent.trim());
        if (text || ['IMG', 'svg', 'BUTTON', 'INPUT', 'VIDEO', 'CANVAS'].includes(element.tagName)) shown.push(element.id || element.className || element.tagName);
      }
      const wordmark = splash.querySelector('picture img');
      const atLoad = {
        covers: [box.left, box.top, box.width, box.height].join(' ') === `0 0 ${win.innerWidth} ${win.innerHeight}`,
        uncovered,
        shown,
        splashVisible: splash.checkVisibility({ checkOpacity: true }) && !splash.classList.contains('gone'),
        wordmark: wordmark.complete && wordmark.naturalWidth === 720 ? wordmark.currentSrc.split('/').pop() : 'not loaded',
        sheets: [...doc.querySelectorAll('link[rel=stylesheet]')].map((link) => link.sheet !== null),
      };

      const whileLoading = violations.splice(0);

      // A violation made on purpose is seen: the listener works.
      const probe = doc.createElement('div');
      probe.setAttribute('style', 'color: red');
      doc.body.append(probe);
      const waitEnd = Date.now() + 20000;
      while (!violations.length && Date.now() < waitEnd) await new Promise((done) => setTimeout(done, 20));
      const control = violations.splice(0);
      probe.remove();

      // Let the start-up run to its end: it removes the splash.
      release();
      const end = Date.now() + 30000;
      while (!splash.hidden && Date.now() < end) await new Promise((done) => setTimeout(done, 50));
      const ended = { gone: splash.classList.contains('gone'), hidden: splash.hidden };
      frame.remove();
      return { atLoad, whileLoading, control, ended, violations, errors };
    });
    assert.ok(replay.ok, replay.error);
    const { atLoad, whileLoading, control, ended, violations, errors } = replay.value;
    assert.deepEqual(atLoad, {
      covers: true,
      uncovered: [],
      shown: [],
      splashVisible: true,
      wordmark: 'logo-petroleo.png',
      sheets: [true, true, true, true, true, true, true],
    });
    assert.deepEqual(whileLoading, []);
    assert.deepEqual(control, ['style-src-attr inline']);
    assert.deepEqual(ended, { gone: true, hidden: true });
    assert.deepEqual(violations, []);
    assert.deepEqual(errors, []);
  });

  it('the real start ends with the splash gone and every file of the page in place', async () => {
    await waitFor('the splash to be hidden', () => app.driver.executeScript("return document.getElementById('splash').hidden"));
    const state = await app.driver.executeScript(`return {
      sheets: [...document.querySelectorAll('link[rel=stylesheet]')].map((link) => new URL(link.href).pathname + ':' + (link.sheet !== null)),
      images: [...document.images].filter((image) => !image.complete || image.naturalWidth === 0).map((image) => image.src),
      system: matchMedia('(prefers-color-scheme: dark)').matches ? 'dark' : 'light',
    }`);
    // The first frame's sheets, then the interface's in their cascade order, every one loaded.
    assert.deepEqual(state.sheets, ['ui/tokens.css', 'splash.css', 'styles.css', 'ui/components.css', 'shell.css', 'views.css', 'screens.css'].map((name) => `/${name}:true`));
    assert.deepEqual(state.images, []);
    // The checks of the theme below expect the light system of the test display.
    assert.equal(state.system, 'light');
  });

  it('a forced theme switches the tokens, the page background and the logos; "system" follows the system again', async () => {
    const read = () =>
      app.driver.executeScript(`
        const probe = document.createElement('span');
        document.body.append(probe);
        const tokens = arguments[0].map((name) => {
          probe.style.color = 'var(--ds-' + name + ')';
          return getComputedStyle(probe).color;
        });
        probe.remove();
        return {
          tokens,
          background: getComputedStyle(document.body).backgroundColor,
          scheme: getComputedStyle(document.documentElement).colorScheme,
          logos: [...document.querySelectorAll('picture img')].map((image) => image.currentSrc.split('/').pop()),
        };`, TOKENS.map(([name]) => name));
    const theme = (choice) =>
      app.run(async (choice) => {
        const { applyTheme } = await import('./widgets/theme.js');
        applyTheme(choice);
      }, choice);
    // The logos change once the pictures have chosen their source again.
    const settled = (logos) => waitFor(`the logos ${logos}`, async () => {
      const now = await read();
      return JSON.stringify(now.logos) === JSON.stringify(logos) ? now : null;
    });

    const expected = {
      light: TOKENS.map(([, light]) => rgb(light)),
      dark: TOKENS.map(([, light, dark]) => rgb(dark === '-' ? light : dark)),
    };
    for (const [choice, palette, scheme] of [['dark', 'dark', 'dark'], ['light', 'light', 'light'], ['dark', 'dark', 'dark'], ['system', 'light', 'light dark']]) {
      await theme(choice);
      const seen = await settled(LOGOS[palette]);
      assert.deepEqual(seen.tokens, expected[palette], choice);
      assert.equal(seen.background, expected[palette][0], choice);
      assert.equal(seen.scheme, scheme, choice);
    }
    assert.equal(await app.driver.executeScript('return document.documentElement.hasAttribute("data-theme")'), false);
  });

  it('loads the Outfit font from both declarations and draws with it', async () => {
    const font = await app.run(async () => {
      await document.fonts.ready;
      const matched = await document.fonts.load('16px Outfit');
      const faces = [...document.fonts].filter((face) => face.family.replace(/["']/g, '') === 'Outfit');
      const width = (family) => {
        const span = document.createElement('span');
        span.textContent = 'Sube tus videos a Mirelo';
        // Out of the body's flow, which would stretch it to the window's width.
        Object.assign(span.style, { font: `32px ${family}`, position: 'absolute', whiteSpace: 'nowrap' });
        document.body.append(span);
        const measured = span.getBoundingClientRect().width;
        span.remove();
        return measured;
      };
      return {
        matched: matched.length > 0,
        faces: faces.map((face) => face.status),
        check: document.fonts.check('16px Outfit'),
        bodyFamily: getComputedStyle(document.body).fontFamily.split(',')[0].replace(/["']/g, '').trim(),
        drawn: width('Outfit, monospace') !== width('monospace'),
      };
    });
    assert.ok(font.ok, font.error);
    assert.deepEqual(font.value, { matched: true, faces: ['loaded', 'loaded'], check: true, bodyFamily: 'Outfit', drawn: true });
  });

  it('met no script error or policy violation while driven', async () => {
    assert.deepEqual(await pageTrouble(app), []);
  });
});
