// The whole way in, in the real window of the test build against the service double over
// loopback HTTPS: the sign-in screen, a device-code sign-in approved on the double's panel page,
// the signed-in page with the app's name in the header, a restart that keeps the session (the
// keychain on a private Secret Service), a dropped video that joins the queue and shows in the
// tray, and the sign-out back to the sign-in screen. Screenshots of the sign-in screen and the
// signed-in page, light and dark, are written to build/e2e-artifacts/sign-in-flow when a test
// fails (or always with MIRELO_KEEP_SHOTS=1, with the signed-in page at the window's minimum).
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { promisify } from 'node:util';
import { createServiceDouble } from '../double/index.js';
import { APP, launchApp, waitFor } from './support/app.js';
import { dropOnWindow } from './support/input.js';
import { startSecretService } from './support/secret-service.js';
import { panelRequest, signInByDevice } from './support/signed-in.js';

const ARTIFACTS = resolve('build/e2e-artifacts/sign-in-flow');
const FFMPEG = join(dirname(APP), 'ffmpeg');
const run = promisify(execFile);

describe('sign-in flow in the real window', () => {
  let double;
  let server;
  let keyring;
  let home;
  let app;
  let env;
  let failed = false;
  const shots = new Map();

  // Runs a test body; a failure keeps a picture of the window as it was.
  const step = (name, body) => it(name, async () => {
    try {
      await body();
    } catch (error) {
      failed = true;
      if (app) shots.set(`failure-${shots.size}`, await app.screenshot().catch(() => null));
      throw error;
    }
  });

  const script = (code, ...args) => app.driver.executeScript(code, ...args);
  const shown = (selector) => script(`const el = document.querySelector(arguments[0]);
    return Boolean(el) && !el.closest('[hidden]') && el.getClientRects().length > 0;`, selector);
  const text = (selector) => script('return document.querySelector(arguments[0])?.textContent ?? null', selector);
  const click = (selector) => script('document.querySelector(arguments[0]).click()', selector);
  const clickText = (selector, label) => script(`const el = [...document.querySelectorAll(arguments[0])]
      .find((node) => node.textContent.trim() === arguments[1]);
    if (!el) throw new Error('nothing to click: ' + arguments[1]);
    el.click();`, selector, label);

  async function launch() {
    app = await launchApp({ env, home });
    await waitFor('the splash to go', () => script("return document.getElementById('splash').hidden"));
  }

  // Light and dark pictures of what shows, kept for a failure.
  async function picture(name) {
    for (const theme of ['light', 'dark']) {
      await script('document.documentElement.setAttribute("data-theme", arguments[0])', theme);
      shots.set(`${name}-${theme}`, await app.screenshot());
    }
    await script('document.documentElement.removeAttribute("data-theme")');
  }

  before(async () => {
    double = createServiceDouble();
    server = await double.listen();
    keyring = await startSecretService();
    home = mkdtempSync(join(tmpdir(), 'mirelo-sign-in-'));
    env = {
      DBUS_SESSION_BUS_ADDRESS: keyring.address,
      MIRELO_TEST_API_BASE: server.apiBase,
      MIRELO_TEST_CA_FILE: server.caFile,
      MIRELO_TEST_RESOLVE: `mirelo.test:${server.port}:127.0.0.1`,
    };
    await launch();
  });

  after(async () => {
    if (failed || process.env.MIRELO_KEEP_SHOTS) {
      mkdirSync(ARTIFACTS, { recursive: true });
      for (const [name, bytes] of shots) if (bytes) writeFileSync(join(ARTIFACTS, `${name}.png`), bytes);
    }
    await app?.close();
    keyring?.close();
    await double?.close();
    if (home) rmSync(home, { recursive: true, force: true, maxRetries: 10, retryDelay: 100 });
  });

  step('opens on the sign-in screen', async () => {
    assert.equal(await shown('#view-login'), true);
    assert.equal(await shown('#login-start'), true);
    assert.equal(await shown('#session-expired'), false);
    assert.equal(await shown('#view-main'), false);
    assert.equal(await shown('#shell-side'), false);
    assert.equal(await text('#view-login h1'), 'Sube tus videos a Mirelo');
    await picture('sign-in');
  });

  // The engine's own check would stop the submit with its English bubble before the page saw it.
  step('an empty e-mail is told in Spanish in the alert line', async () => {
    await app.driver.findElement({ css: '#email-form button[type="submit"]' }).click();
    await waitFor('the alert line', () => shown('#notice'));
    assert.equal(await text('#notice'), 'Escribe tu correo.');
    assert.equal(await script("return document.activeElement?.id ?? ''"), 'email');
    assert.equal(await shown('#login-start'), true);
    await picture('sign-in-check');
  });

  step('signs in with a device code approved on the panel page and lands on the signed-in page', async () => {
    await click('#other-method');
    await waitFor('the device step', () => shown('#login-device'));
    const userCode = await waitFor('the user code', async () => (await text('#user-code'))?.trim() || null);
    const page = await panelRequest(server, 'GET', `/panel/device?code=${encodeURIComponent(userCode)}`);
    assert.equal(page.status, 200);
    assert.match(page.text, /id="approve"/);
    const approved = await panelRequest(server, 'POST', '/panel/approve', `code=${encodeURIComponent(userCode)}&decision=approve`);
    assert.equal(approved.status, 200);
    await waitFor('the signed-in page', () => shown('#view-main'));
    assert.equal(await text('#shell-header .ds-app-name'), 'Radio Sur');
    assert.equal(await shown('#shell-side'), true);
    assert.equal(await shown('#shell-tray'), true);
    assert.equal(await shown('#tab-home'), true);
    assert.equal(await text('#shell-tray .ds-tray-text'), 'Nada en cola');
    assert.equal(await shown('#notice'), false);
    // The focus starts on the section shown in the sidebar, not on the page's body.
    assert.deepEqual(await script(`const el = document.activeElement;
      return [el?.closest('#shell-side') !== null, el?.dataset?.tab ?? el?.tagName];`), [true, 'home']);
    await picture('signed-in');
    if (process.env.MIRELO_KEEP_SHOTS) {
      const window = app.driver.manage().window();
      const rect = await window.getRect();
      await window.setRect({ width: 560, height: 480 });
      await waitFor('the smallest window', async () => (await window.getRect()).width === 560);
      await picture('signed-in-smallest');
      await window.setRect({ width: rect.width, height: rect.height });
    }
  });

  step('a restart keeps the session', async () => {
    assert.equal(await app.close(), true, 'the app ended');
    app = null;
    await launch();
    await waitFor('the signed-in page', () => shown('#view-main'));
    assert.equal(await text('#shell-header .ds-app-name'), 'Radio Sur');
    assert.equal(await shown('#view-login'), false);
  });

  step('a dropped video joins the queue and shows in the tray', async () => {
    const folder = join(home, 'videos nuevos');
    mkdirSync(folder, { recursive: true });
    const video = join(folder, 'culto de prueba.mp4');
    await run(FFMPEG, ['-v', 'error', '-f', 'lavfi', '-i', 'testsrc=size=320x240:rate=25', '-f', 'lavfi', '-i', 'sine=frequency=440',
      '-t', '1', '-c:v', 'libx264', '-pix_fmt', 'yuv420p', '-c:a', 'aac', '-shortest', '-y', video]);
    await dropOnWindow(app, [video]);
    await waitFor('the tray to count it', async () => (await text('#shell-tray .ds-tray-text')) === '1 video por revisar');
    assert.equal(await text('#shell-tray .ds-tray-badge'), '1');
    assert.equal(await shown('#uploads'), true, 'the uploads panel opened');
    assert.equal(await shown('#notice'), false);
    assert.equal(await script("return document.body.classList.contains('dragging')"), false);
    await picture('uploads');
  });

  step('signing out returns to the sign-in screen', async () => {
    await click('#shell-header .ds-account');
    await clickText('#shell-header [role="menuitem"]', 'Salir');
    await waitFor('the sign-in screen', () => shown('#view-login'));
    assert.equal(await shown('#login-start'), true);
    assert.equal(await shown('#session-expired'), false);
    assert.equal(await shown('#shell-side'), false);
    assert.equal(await shown('#shell-tray'), false);
    assert.equal(await shown('#uploads'), false);
    assert.equal(await shown('#notice'), false);
  });

  // The chosen app stays chosen across sessions while it can take videos; here it can no longer,
  // and two others can.
  step('an account with two apps chooses one before the signed-in page', async () => {
    const { email } = double.seedUser;
    double.grant(email, 'radio-sur', 'viewer');
    for (const [slug, name, role] of [['canal-norte', 'Canal Norte', 'editor'], ['coro-central', 'Coro Central', 'owner']]) {
      double.createApp({ slug, name, timezone: 'America/Santiago', encryptionEnabled: false });
      double.grant(email, slug, role);
    }
    await signInByDevice(app, server, { landing: '#view-apps' });
    assert.equal(await text('#view-apps h1'), 'Elige la app');
    assert.deepEqual(await script("return [...document.querySelectorAll('#app-list > button')].map((b) => b.textContent)"),
      ['Canal Norte', 'Coro Central']);
    assert.equal(await shown('#no-apps'), false);
    assert.equal(await shown('#shell-side'), false);
    assert.equal(await script("return document.activeElement === document.querySelector('#app-list > button')"), true);
    await picture('apps');
    if (process.env.MIRELO_KEEP_SHOTS) {
      const window = app.driver.manage().window();
      const rect = await window.getRect();
      await window.setRect({ width: 560, height: 480 });
      await waitFor('the smallest window', async () => (await window.getRect()).width === 560);
      await picture('apps-smallest');
      await window.setRect({ width: rect.width, height: rect.height });
    }
    await clickText('#app-list > button', 'Canal Norte');
    await waitFor('the signed-in page', () => shown('#view-main'));
    assert.equal(await text('#shell-header .ds-app-name'), 'Canal Norte');
    assert.equal(await script('return document.activeElement?.dataset?.tab ?? null'), 'home');
  });
});
