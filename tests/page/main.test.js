import { test, beforeEach, afterEach } from 'node:test';
import assert from 'node:assert/strict';

import { createServiceDouble } from '../double/index.js';
import { FACTORIES, NOT_REVOKED, startApp } from '../../src/app-root.js';
import { Studio } from '../../src/core/studio.js';
import { installDom } from '../support/dom.js';
import { createFakePlatform } from '../support/fake-platform.js';
import { PAGE_BODY } from '../support/page-body.js';

const EMAIL = 'ana@mirelo.test';
const PROBE_JSON = JSON.stringify({
  streams: [{ codec_type: 'video', codec_name: 'h264', width: 1280, height: 720, avg_frame_rate: '30/1', r_frame_rate: '30/1' },
    { codec_type: 'audio', codec_name: 'aac' }],
  format: { duration: '12.000000', format_name: 'mov,mp4,m4a,3gp,3g2,mj2' },
});

const settle = async () => {
  for (let i = 0; i < 30; i += 1) await new Promise((resolve) => setImmediate(resolve));
};
const $ = (selector) => document.querySelector(selector);
const visibleView = () => ['login', 'apps', 'main'].filter((name) => !$(`#view-${name}`).hidden);
const visibleTabs = () => [...document.querySelectorAll('#view-main > .page')].filter((el) => !el.hidden).map((el) => el.id);

// A clock that moves only when told: the throttle, the focus refresh and the splash read it.
function manualClock() {
  let now = 1_000_000;
  let seq = 0;
  const pending = new Map();
  return {
    now: () => now,
    timers: {
      setTimeout(fn, ms) {
        seq += 1;
        pending.set(seq, { at: now + ms, fn });
        return seq;
      },
      clearTimeout: (id) => pending.delete(id),
      setInterval: () => 0,
      clearInterval: () => {},
    },
    advance(ms) {
      now += ms;
      for (const [id, timer] of [...pending].sort((a, b) => a[1].at - b[1].at)) {
        if (timer.at > now) continue;
        pending.delete(id);
        timer.fn();
      }
    },
  };
}

let cleanup;
let double;
beforeEach(() => {
  cleanup = installDom({ html: PAGE_BODY, settings: { device: { prefersReducedMotion: 'reduce' } } });
  double = createServiceDouble();
});
afterEach(async () => {
  await double.close();
  await cleanup();
});

// The page started on the fake host; `missing` names files that are not on the disk.
async function start({ factories = FACTORIES, clock = manualClock(), missing = [], overrides = {}, readFile } = {}) {
  const { platform, host } = createFakePlatform({
    double,
    overrides: {
      async stat(path) {
        return missing.some((name) => path.endsWith(name)) ? null : { size: 4096, mtimeMs: 1 };
      },
      async run(tool) {
        if (tool !== 'ffprobe') throw new Error(`${tool}: no disponible en la plataforma de prueba`);
        return { code: 0, stdout: PROBE_JSON, stderr: '' };
      },
      ...overrides,
    },
  });
  const root = await startApp(platform, { factories, timers: clock.timers, now: clock.now, readFile });
  return { root, host, platform, clock };
}

async function signIn(root) {
  await root.studio.sendCode(EMAIL);
  await root.studio.verifyCode(EMAIL, double.otpFor(EMAIL));
  await settle();
}

test('start-up: signed out shows the sign-in screen and takes the splash away', async () => {
  const { root } = await start();
  assert.deepEqual(visibleView(), ['login']);
  assert.equal($('#login-start').hidden, false);
  assert.equal($('#session-expired').hidden, true);
  assert.equal($('#splash').classList.contains('gone'), true);
  assert.equal($('#shell-side').hidden, true);
  root.stop();
});

test('the splash stays 900 ms unless reduced motion is asked for', async () => {
  await cleanup();
  cleanup = installDom({ html: PAGE_BODY });
  const clock = manualClock();
  let done = false;
  start({ clock }).then(() => { done = true; });
  await settle();
  assert.equal($('#splash').classList.contains('gone'), false);
  clock.advance(899);
  await settle();
  assert.equal(done, false);
  clock.advance(1);
  await settle();
  assert.equal($('#splash').classList.contains('gone'), true);
  assert.equal($('#splash').hidden, false);
  clock.advance(450);
  assert.equal($('#splash').hidden, true);
});

test('progress paints at most once per 100 ms per job, and always its last report', async () => {
  const painted = [];
  const factories = {
    ...FACTORIES,
    setupQueue: () => ({ render() {}, progress: (id) => painted.push(id), details() {} }),
  };
  const { root, clock } = await start({ factories });
  const send = (id) => root.studio.onChange({ type: 'progress', id });
  send('a');
  clock.advance(30);
  send('a');
  send('b');
  assert.deepEqual(painted, ['a', 'b'], 'one immediate paint per job');
  clock.advance(69);
  assert.deepEqual(painted, ['a', 'b']);
  clock.advance(1);
  assert.deepEqual(painted, ['a', 'b', 'a'], 'the last report of a painted at the end of its window');
  clock.advance(500);
  assert.deepEqual(painted, ['a', 'b', 'a']);
});

test('adding files: nothing while signed out; signed in, a failure is joined in the alert line and the rest are added', async () => {
  const { root } = await start({ missing: ['dos ñandú.mov'] });
  const files = ['/videos/uno.mp4', '/videos/dos ñandú.mov', '/videos/tres.mkv'];
  await root.addFiles(files);
  assert.equal(root.studio.state.jobs.length, 0);
  assert.equal($('#uploads').hidden, true);

  await signIn(root);
  assert.deepEqual(visibleView(), ['main']);
  await root.addFiles(files);
  assert.deepEqual(root.studio.state.jobs.map((job) => job.fileName), ['uno.mp4', 'tres.mkv']);
  assert.equal($('#notice').hidden, false);
  assert.equal($('#notice').textContent, 'dos ñandú.mov: No se encontró dos ñandú.mov');
  assert.equal($('#uploads').hidden, false, 'the uploads panel opened');
  await settle();
  assert.equal($('#shell-tray .ds-tray-text').textContent, '2 videos por revisar');

  await root.addFiles(['/videos/cuatro.mp4', '/x/dos ñandú.mov', '/y/dos ñandú.mov']);
  assert.equal($('#notice').textContent, 'dos ñandú.mov: No se encontró dos ñandú.mov · dos ñandú.mov: No se encontró dos ñandú.mov');
  await root.addFiles(['/videos/cinco.mp4']);
  assert.equal($('#notice').hidden, true, 'a run without failures clears the line');
  root.stop();
});

test('a dropped file that is no video is told in Spanish, without the tool\'s words or its full path', async () => {
  const { root } = await start({
    overrides: {
      async run(tool, args) {
        if (!args.at(-1).endsWith('.txt')) return { code: 0, stdout: PROBE_JSON, stderr: '' };
        return { code: 1, stdout: '', stderr: `${args.at(-1)}: Invalid data found when processing input\n` };
      },
    },
  });
  await signIn(root);
  await root.addFiles(['/home/ana/Documentos/privado/notas.txt', '/videos/uno.mp4']);
  assert.deepEqual(root.studio.state.jobs.map((job) => job.fileName), ['uno.mp4']);
  assert.equal($('#notice').textContent, 'notas.txt: El archivo no es un video que Studio pueda leer');
  await settle();
  root.stop();
});

test('the pick button adds the picked files; a cancelled pick adds nothing', async () => {
  const replies = [['/videos/elegido.mp4'], null];
  const { root } = await start({ overrides: { pickVideos: async () => replies.shift() } });
  await signIn(root);
  $('#pick').click();
  await settle();
  assert.deepEqual(root.studio.state.jobs.map((job) => job.fileName), ['elegido.mp4']);
  $('#pick').click();
  await settle();
  assert.equal(root.studio.state.jobs.length, 1);
  root.stop();
});

test('sign-out from the statistics tab returns to the sign-in screen; signing in again shows home', async () => {
  const { root } = await start();
  await signIn(root);
  root.showTab('stats');
  assert.deepEqual(visibleTabs(), ['tab-stats']);
  const otp = $('#otp');
  otp.value = '999';
  const menuItem = (label) => [...document.querySelectorAll('#shell-header [role="menuitem"]')].find((b) => b.textContent === label);
  $('#shell-header .ds-account').click();
  menuItem('Salir').click();
  await settle();
  assert.deepEqual(visibleView(), ['login']);
  assert.equal($('#login-start').hidden, false, 'the sign-in screen was reset');
  assert.equal(otp.value, '');
  assert.equal($('#session-expired').hidden, true, 'a voluntary sign-out is not an expired session');
  assert.equal($('#notice').hidden, true);

  // A call that had no token, now that nobody is signed in, ends no session.
  await root.studio.authorized(() => root.studio.api.apps()).catch(() => {});
  root.render();
  assert.equal($('#session-expired').hidden, true);

  await signIn(root);
  assert.deepEqual(visibleTabs(), ['tab-home']);
  assert.equal(root.tab(), 'home');
  assert.deepEqual([...document.querySelectorAll('#shell-side [aria-current="page"]')].map((b) => b.dataset.tab), ['home']);
  root.stop();
});

// Signs in as a person does: the address, then the e-mail code, each sent with its button.
async function signInByForm() {
  for (const [form, field, value] of [['email-form', 'email', () => EMAIL], ['otp-form', 'otp', () => double.otpFor(EMAIL)]]) {
    $(`#${field}`).value = value();
    const button = $(`#${form} button[type="submit"]`);
    button.focus();
    button.click();
    await settle();
  }
}

test('after signing in the focus lands on the signed-in page, not on the body', async (t) => {
  const cases = [
    // [name, a second writable app, the focus on the first view, the app chosen there]
    ['one app: the section shown in the sidebar', false, 'button[data-tab="home"]', null],
    ['two apps: the first app to choose, then the section', true, '#app-list button', 'TV Norte'],
  ];
  for (const [name, second, first, chosen] of cases) {
    await t.test(name, async () => {
      if (second) double.createApp({ slug: 'tv-norte', name: 'TV Norte', role: 'editor' });
      const { root } = await start();
      assert.deepEqual(visibleView(), ['login']);
      await signInByForm();
      assert.deepEqual(visibleView(), [second ? 'apps' : 'main']);
      const landed = document.activeElement;
      assert.equal(landed, $(first));
      // A repaint keeps it there, also when it rebuilds the app buttons.
      root.render();
      await settle();
      assert.equal(document.activeElement.textContent, landed.textContent);
      assert.ok(document.activeElement.isConnected);
      if (chosen) {
        const button = [...document.querySelectorAll('#app-list button')].find((b) => b.textContent === chosen);
        button.focus();
        button.click();
        await settle();
        assert.deepEqual(visibleView(), ['main']);
        assert.equal(document.activeElement, $('#shell-side button[data-tab="home"]'));
      }
      // Signing out puts it back in the e-mail field.
      await root.logout();
      assert.deepEqual(visibleView(), ['login']);
      assert.equal(document.activeElement, $('#email'));
      root.stop();
    });
  }
});

test('a choice in the header\'s menus takes the focus on to the screen shown; one in the sidebar keeps it there', async (t) => {
  const heading = (tab) => $(`#tab-${tab} h1`);
  const choose = async (trigger, label) => {
    $(`#shell-header ${trigger}`).focus();
    $(`#shell-header ${trigger}`).click();
    const item = [...document.querySelectorAll('#shell-header [role="menuitem"]')].find((b) => b.textContent === label);
    assert.equal(document.activeElement.closest('[role="menu"]')?.contains(item), true, 'the menu takes the focus');
    item.click();
    await settle();
  };
  const cases = [
    // [name, the steps, where the focus is after them]
    ['"Ajustes" from the account menu', () => choose('.ds-account', 'Ajustes'), () => heading('settings')],
    ['another app, on home', () => choose('.ds-app-picker', 'TV Norte'), () => heading('home')],
    ['another app, on a live screen', async (root) => {
      root.showTab('radio');
      await choose('.ds-app-picker', 'TV Norte');
    }, () => heading('radio')],
    ['another app over the uploads panel: its title', async (root) => {
      root.screens.shell.openUploads();
      await choose('.ds-app-picker', 'TV Norte');
    }, () => $('#uploads-title')],
    ['a sidebar entry', async () => {
      $('#shell-side button[data-tab="library"]').focus();
      $('#shell-side button[data-tab="library"]').click();
      await settle();
    }, () => $('#shell-side button[data-tab="library"]')],
  ];
  for (const [name, steps, target] of cases) {
    await t.test(name, async () => {
      double.createApp({ slug: 'tv-norte', name: 'TV Norte', role: 'editor' });
      const { root } = await start();
      await signIn(root);
      await root.studio.selectApp(root.studio.writableApps[0].slug);
      await settle();
      assert.deepEqual(visibleView(), ['main']);
      await steps(root);
      assert.ok(target(), 'the place exists');
      assert.equal(document.activeElement, target());
      root.stop();
    });
  }
});

test('a sign-out the service did not confirm says so', async () => {
  const { root, host } = await start();
  await signIn(root);
  host.httpHook = async (request) => {
    if (request.url.endsWith('/auth/revoke')) throw new Error('Sin conexión con Mirelo: timeout');
  };
  await root.logout();
  assert.deepEqual(visibleView(), ['login']);
  assert.equal($('#notice').textContent, NOT_REVOKED);
  root.stop();
});

test('a session the service ends shows "Tu sesión venció" on the sign-in screen', async () => {
  const { root, host } = await start();
  await signIn(root);
  const token = [...host.keychain.values()].map((text) => {
    try { return JSON.parse(text).token; } catch { return text; }
  }).find(Boolean);
  double.revokeToken(token);
  window.dispatchEvent(new Event('focus'));
  await settle();
  assert.deepEqual(visibleView(), ['login']);
  assert.equal($('#session-expired').hidden, false);
  root.stop();
});

test('focusing the window twice within 5 s refreshes the apps once', async () => {
  const { root, host, clock } = await start();
  await signIn(root);
  const appCalls = () => host.requests.filter((r) => r.method === 'GET' && r.url.endsWith('/apps')).length;
  const before = appCalls();
  window.dispatchEvent(new Event('focus'));
  await settle();
  clock.advance(4999);
  window.dispatchEvent(new Event('focus'));
  await settle();
  assert.equal(appCalls(), before + 1);
  clock.advance(1);
  window.dispatchEvent(new Event('focus'));
  await settle();
  assert.equal(appCalls(), before + 2);
  root.stop();
});

test('the apps view lists the writable apps, or says there is none', async () => {
  double.createApp({ slug: 'tv-norte', name: 'TV Norte', role: 'editor' });
  double.createApp({ slug: 'solo-lectura', name: 'Solo lectura', role: 'viewer' });
  const { root } = await start();
  await signIn(root);
  assert.deepEqual(visibleView(), ['apps']);
  const buttons = [...document.querySelectorAll('#app-list button')];
  assert.deepEqual(buttons.map((b) => [b.type, b.textContent]), [['button', 'Radio Sur'], ['button', 'TV Norte']]);
  assert.equal($('#no-apps').hidden, true);
  buttons[1].click();
  await settle();
  assert.deepEqual(visibleView(), ['main']);
  assert.equal(root.studio.state.appSlug, 'tv-norte');

  root.studio.state.appSlug = null;
  root.studio.state.apps = [];
  root.render();
  assert.deepEqual(visibleView(), ['apps']);
  assert.equal($('#no-apps').hidden, false);
  assert.equal(document.querySelectorAll('#app-list button').length, 0);
  root.stop();
});

test('drag hover marks the drop zone and the body; dropped files join the queue', async () => {
  let drop;
  const { root } = await start({ overrides: { async onDrop(onFiles, onHover) { drop = { onFiles, onHover }; } } });
  await signIn(root);
  drop.onHover(true);
  assert.equal($('#drop').classList.contains('over'), true);
  assert.equal(document.body.classList.contains('dragging'), true);
  drop.onHover(false);
  assert.equal($('#drop').classList.contains('over'), false);
  assert.equal(document.body.classList.contains('dragging'), false);
  await drop.onFiles(['/videos/soltado.mp4']);
  assert.deepEqual(root.studio.state.jobs.map((job) => job.fileName), ['soltado.mp4']);
  const dragover = new Event('dragover', { cancelable: true });
  window.dispatchEvent(dragover);
  assert.equal(dragover.defaultPrevented, true);
  // The panel's background fetches for the new draft end before the page goes.
  await settle();
  root.stop();
});

test('the About dialog: version, each licence read once, the site through the browser', async () => {
  const reads = [];
  const texts = {
    'assets/fonts/OFL.txt': 'SIL OPEN FONT LICENSE Version 1.1',
    'vendor/entities/LICENSE': 'Copyright (c) Felix Böhm',
    'assets/licenses/whisper.cpp.txt': 'MIT License',
  };
  const { root, host } = await start({ readFile: async (path) => { reads.push(path); return texts[path]; } });
  $('#shell-header button').click();
  assert.equal($('#about').open, true);
  assert.equal($('#about-version').textContent, 'Versión 1.1.0');
  assert.equal(document.activeElement, $('#about-close'));
  const toggle = () => $('#licenses').dispatchEvent(new Event('toggle'));
  toggle();
  await settle();
  $('#about-close').click();
  assert.equal($('#about').open, false);
  root.openAbout();
  toggle();
  toggle();
  await settle();
  assert.deepEqual(reads, Object.keys(texts));
  assert.deepEqual(['#license-text', '#license-entities', '#license-whisper'].map((box) => $(box).textContent),
    Object.values(texts));
  $('#about-site').click();
  await settle();
  assert.deepEqual(host.opened, ['https://mirelo.test/']);
  root.stop();
});

test('a licence that could not be read says so, and only it is read again on the next opening', async () => {
  const reads = [];
  let failing = 'vendor/entities/LICENSE';
  const { root } = await start({
    readFile: async (path) => {
      reads.push(path);
      if (path === failing) throw new Error(`No se pudo leer ${path}.`);
      return `texto de ${path}`;
    },
  });
  root.openAbout();
  const toggle = () => $('#licenses').dispatchEvent(new Event('toggle'));
  toggle();
  await settle();
  assert.equal($('#notice').hidden, false);
  assert.equal($('#notice').textContent, 'No se pudo leer vendor/entities/LICENSE.');
  assert.deepEqual(['#license-text', '#license-entities', '#license-whisper'].map((box) => $(box).textContent),
    ['texto de assets/fonts/OFL.txt', '', 'texto de assets/licenses/whisper.cpp.txt']);
  failing = null;
  toggle();
  await settle();
  assert.deepEqual(reads.slice(3), ['vendor/entities/LICENSE']);
  assert.equal($('#license-entities').textContent, 'texto de vendor/entities/LICENSE');
  root.stop();
});

test('hidden window pauses through the body class', async () => {
  const { root } = await start();
  Object.defineProperty(document, 'hidden', { value: true, configurable: true });
  document.dispatchEvent(new Event('visibilitychange'));
  assert.equal(document.body.classList.contains('hidden-window'), true);
  Object.defineProperty(document, 'hidden', { value: false, configurable: true });
  document.dispatchEvent(new Event('visibilitychange'));
  assert.equal(document.body.classList.contains('hidden-window'), false);
  root.stop();
});

test('start-up order: the screens in their order, then load, paint, queue, folder tick, app list, splash', async (t) => {
  const log = [];
  const factories = Object.fromEntries(Object.entries(FACTORIES).map(([name, make]) => [name, (options) => {
    log.push(name);
    const screen = make(options);
    if (name === 'setupShell') {
      const render = screen.render.bind(screen);
      screen.render = () => { log.push('render'); render(); };
    }
    return screen;
  }]));
  for (const name of ['load', 'pump', 'refreshApps']) {
    const real = Studio.prototype[name];
    t.mock.method(Studio.prototype, name, function spy(...args) {
      log.push(name);
      const out = real.apply(this, args);
      if (name === 'load') return Promise.resolve(out).finally(() => log.push('loaded'));
      return out;
    });
  }
  const clock = manualClock();
  const setInterval = clock.timers.setInterval;
  clock.timers.setInterval = (fn, ms) => { log.push(`every ${ms} ms`); return setInterval(fn, ms); };
  const { root } = await start({ factories, clock, overrides: { onDrop: async () => { log.push('onDrop'); } } });

  assert.deepEqual(log.slice(0, 12), ['setupLogin', 'createSubtitles', 'setupLibrary', 'setupAutomation', 'setupQueue', 'setupHome',
    'setupUsage', 'setupCredits', 'setupStats', 'setupLive', 'setupSettings', 'setupShell']);
  // What follows the loaded state document, each step's first time.
  const after = log.slice(12);
  const firsts = after.slice(after.indexOf('loaded')).filter((step, i, all) => all.indexOf(step) === i);
  assert.deepEqual(after.slice(0, 2), ['onDrop', 'load']);
  assert.deepEqual(firsts, ['loaded', 'render', 'pump', 'every 5000 ms', 'refreshApps']);
  assert.equal($('#splash').classList.contains('gone'), true);
  root.stop();
});

test('the library and the data screens reload only when their keys change', async () => {
  const calls = [];
  const fake = (name) => () => ({
    refresh: async (slug) => {
      calls.push(`${name}:${slug}`);
      if (fake.fail === name) {
        fake.fail = null;
        throw new Error('sin conexión');
      }
    },
    close() {},
    openVideo() {},
  });
  const factories = {
    ...FACTORIES,
    setupLibrary: fake('library'),
    setupHome: fake('home'),
    setupUsage: fake('usage'),
    setupCredits: fake('credits'),
    setupStats: fake('stats'),
  };
  const { root } = await start({ factories });
  await signIn(root);
  const count = (name) => calls.filter((c) => c.startsWith(`${name}:`)).length;
  const repaint = async () => { root.render(); await settle(); };
  assert.equal(count('home'), 1, 'home shows first');
  await repaint();
  assert.equal(count('home'), 1, 'a repaint with the same key reloads nothing');

  root.showTab('library');
  await settle();
  assert.deepEqual([count('library'), calls.at(-1)], [1, 'library:radio-sur']);
  await repaint();
  assert.equal(count('library'), 1);
  // An upload that finished, then a changed flag of the app: each reloads once.
  root.studio.state.jobs.push({ id: 'hecho', status: 'done', appSlug: 'radio-sur', title: 'Hecho' });
  await repaint();
  await repaint();
  assert.equal(count('library'), 2);
  root.studio.state.apps.find((app) => app.slug === 'radio-sur').statsEnabled = false;
  await repaint();
  assert.equal(count('library'), 3);
  // A failed reload tries again at the next repaint.
  fake.fail = 'library';
  root.studio.state.jobs.push({ id: 'otro', status: 'done', appSlug: 'radio-sur', title: 'Otro' });
  await repaint();
  assert.equal(count('library'), 4);
  await repaint();
  assert.equal(count('library'), 5);
  await repaint();
  assert.equal(count('library'), 5);

  // The data screens: the tab is part of the key, and opening a tab always reloads it.
  root.showTab('usage');
  await settle();
  await repaint();
  assert.equal(count('usage'), 1);
  root.studio.state.jobs.push({ id: 'tercero', status: 'done', appSlug: 'radio-sur', title: 'Tercero' });
  await repaint();
  assert.equal(count('usage'), 2);
  root.showTab('usage');
  await settle();
  assert.equal(count('usage'), 3);
  assert.equal(count('home'), 1);
  root.stop();
});
