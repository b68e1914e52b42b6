// The development gallery in the real engine, in a test build that reports the development
// flag: every group and mock-up route renders in the light and the dark theme without a script
// error or a policy violation. One screenshot of each route and theme is kept for review under
// build/e2e-artifacts/gallery (not compared with anything).
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, rmSync, writeFileSync } from 'node:fs';
import { resolve } from 'node:path';
import { By } from 'selenium-webdriver';
import { ROUTES } from '../../src/ds/gallery.js';
import { GROUPS } from '../../src/ds/groups.js';
import { waitFor } from './support/app.js';
import { windowLook } from './support/look.js';
import { pageTrouble } from './support/page-watch.js';

const ARTIFACTS = resolve('build/e2e-artifacts/gallery');
const WIDTH = 1280;
const HEIGHT = 800;
// The tallest screenshot kept; longer routes are cut there.
const TALLEST = 6000;
const TITLE = 'Mirelo Studio · Sistema de diseño';
// The window background of each theme (the surface-0 token).
const BACKGROUND = { light: 'rgb(245, 247, 242)', dark: 'rgb(6, 27, 38)' };

// What the mock-ups built by the screens' own content functions show: the section marked current
// in the sidebar, the level-1 heading, the cards' titles in order, and a few figures of the sample.
const CONTENT = {
  creditos: {
    current: 'credits',
    heading: 'Créditos y plan',
    cards: ['Saldo Mirelo', 'Uso del mes y lo incluido', 'Packs', 'Suscripción'],
    packs: ['Pack chico', 'Pack mediano', 'Pack grande'],
    popular: 'Pack mediano',
    figures: ['$12.500'],
  },
  directo: {
    current: 'live',
    heading: 'Video en directo',
    cards: ['Próximamente'],
    packs: [],
    popular: null,
    figures: ['No está activado para esta app.'],
  },
};

// The roots of the mock-ups that load the page's markup before they paint.
const FETCHING = ['.jobs-mock', '.login-mock', '.queue-mock'];

const groupIds = GROUPS.map((group) => group.id);
const kindOf = (route) => (route === '' ? 'all' : groupIds.includes(route) ? 'group' : 'mock-up');

describe('the development gallery', () => {
  let app;

  const script = (source, ...args) => app.driver.executeScript(source, ...args);

  // What the route shows once rendered, or null while it is not there yet.
  const rendered = (route) =>
    script(
      `const [route, kind, groups] = arguments;
      const top = document.querySelector('.g-top');
      const sections = [...document.querySelectorAll('section.g-group')].map((s) => [s.id, s.querySelector('h2')?.textContent, s.querySelectorAll('.g-demo').length]);
      const current = document.querySelector('.g-nav a[aria-current=page]')?.getAttribute('href') ?? null;
      if (kind === 'mock-up') {
        // The gallery's own page with this route current: rendered, but not as a mock-up.
        if (top) return current === '#/ds/' + route ? { gallery: true } : null;
        if (!document.body.children.length) return null;
        // The mock-ups made from the page's own markup fetch it first and say when they painted.
        if (document.querySelector(arguments[3].join()) && !document.querySelector('[data-ready=true]:not(html)')) return null;
        return { text: document.body.innerText.trim().length > 0, controls: document.body.querySelectorAll('button, a, input, [role]').length > 0 };
      }
      const wanted = kind === 'all' ? groups.map(([id]) => id) : [route];
      if (!top || sections.map(([id]) => id).join() !== wanted.join()) return null;
      return { title: top.querySelector('h1')?.textContent, current, sections };`,
      route,
      kindOf(route),
      GROUPS.map((group) => [group.id, group.title]),
      FETCHING,
    );

  async function open(route) {
    await script('location.hash = arguments[0]', route ? `#/ds/${route}` : '#/ds');
    const shown = await waitFor(`the route "${route}"`, () => rendered(route));
    // Images and fonts in place before anything is judged or kept.
    await waitFor('the images and fonts', () =>
      script("return document.fonts.status === 'loaded' && [...document.images].every((image) => image.complete)"),
    );
    return shown;
  }

  // The driver's screenshot is the window's last painted frame: let the page paint twice.
  const painted = () =>
    app.driver.executeAsyncScript(`const done = arguments[arguments.length - 1];
      requestAnimationFrame(() => requestAnimationFrame(() => done(true)));`);

  // The whole route in one picture: the window is made as tall as what scrolls.
  async function keepScreenshot(name) {
    const height = await script(`
      let extra = 0;
      for (const element of document.querySelectorAll('*')) {
        const style = getComputedStyle(element);
        if (/(auto|scroll)/.test(style.overflowY) && element.scrollHeight > element.clientHeight)
          extra = Math.max(extra, element.scrollHeight - element.clientHeight);
      }
      return Math.max(document.documentElement.scrollHeight, innerHeight + extra);`);
    const tall = Math.min(Math.max(height, HEIGHT), TALLEST);
    const window = app.driver.manage().window();
    await window.setRect({ width: WIDTH, height: tall });
    // A window that cannot grow still gives a picture, only a shorter one.
    await waitFor('the window to grow', () => script('return innerHeight === arguments[0]', tall), { timeout: 5000 }).catch(() => {});
    await painted();
    writeFileSync(`${ARTIFACTS}/${name}.png`, await app.screenshot());
    await window.setRect({ width: WIDTH, height: HEIGHT });
    await waitFor('the window to shrink', () => script('return innerHeight === arguments[0]', HEIGHT), { timeout: 5000 }).catch(() => {});
  }

  before(async () => {
    rmSync(ARTIFACTS, { recursive: true, force: true });
    mkdirSync(ARTIFACTS, { recursive: true });
    // The boot module chooses the gallery at start, from the address.
    app = await windowLook('gallery', { start: { width: WIDTH, height: HEIGHT } }).launchGallery();
  });
  after(async () => {
    await app?.close();
  });

  it('opens in place of the application, with its own title and sheets only', async () => {
    const state = await script(`return {
      title: document.title,
      sheets: [...document.querySelectorAll('link[rel=stylesheet]')].map((link) => [new URL(link.href).pathname, link.sheet !== null]),
      splash: document.getElementById('splash'),
    }`);
    assert.deepEqual(state, {
      title: TITLE,
      sheets: ['/ui/tokens.css', '/ui/components.css', '/views.css', '/ds/gallery.css'].map((path) => [path, true]),
      splash: null,
    });
  });

  for (const theme of ['light', 'dark']) {
    describe(`in the ${theme} theme`, () => {
      before(async () => {
        // Chosen through the gallery's own switch; the choice holds on every route.
        await open('tokens');
        await app.driver.findElement(By.css(`.g-top .ds-segmented-option[data-value="${theme}"]`)).click();
        await waitFor(`the ${theme} theme`, () =>
          script('return document.documentElement.dataset.theme === arguments[0]', theme),
        );
      });

      for (const [route, label] of ROUTES) {
        const name = route || 'todo';
        it(`renders "${label}"`, async () => {
          const known = (await pageTrouble(app)).length;
          const shown = await open(route);
          const kind = kindOf(route);
          if (kind === 'mock-up') {
            assert.deepEqual(shown, { text: true, controls: true });
            const wanted = CONTENT[route];
            if (wanted) {
              const content = await script(`const main = document.querySelector('.g-frame-main');
                return {
                  current: document.querySelector('.ds-side-item[aria-current=page]')?.dataset.tab ?? null,
                  heading: main?.querySelector('h1')?.textContent ?? null,
                  cards: [...main.querySelectorAll('.ds-card-title')].map((title) => title.textContent),
                  packs: [...main.querySelectorAll('.pack h3')].map((title) => title.textContent),
                  popular: main.querySelector('.pack.is-popular h3')?.textContent ?? null,
                  figures: arguments[0].filter((text) => main.textContent.includes(text)),
                };`, wanted.figures);
              assert.deepEqual(content, wanted);
            }
          } else {
            assert.equal(shown.title, TITLE);
            assert.equal(shown.current, route ? `#/ds/${route}` : '#/ds');
            for (const [id, title, demos] of shown.sections) {
              assert.equal(title, GROUPS.find((group) => group.id === id).title);
              assert.ok(demos > 0, `the group ${id} shows no demonstration`);
            }
          }
          const look = await script(`return {
            theme: document.documentElement.dataset.theme,
            background: getComputedStyle(document.body).backgroundColor,
          }`);
          assert.deepEqual(look, { theme, background: BACKGROUND[theme] });
          if (kind !== 'all') await keepScreenshot(`${theme}-${name}`);
          assert.deepEqual((await pageTrouble(app)).slice(known), []);
        });
      }
    });
  }

  it('met no script error or policy violation on any route', async () => {
    assert.deepEqual(await pageTrouble(app), []);
  });
});
