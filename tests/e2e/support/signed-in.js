// The real window of the test build signed in against the service double over loopback HTTPS:
// a private Secret Service for the keychain, the double's address and CA handed to the host,
// and a device-code sign-in approved on the double's panel page as a browser would.
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { request } from 'node:https';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { createServiceDouble } from '../../double/index.js';
import { launchApp, waitFor } from './app.js';
import { startSecretService } from './secret-service.js';

// A request to the double as a browser would send it: the service's name, the throw-away CA.
export function panelRequest(server, method, path, body) {
  return new Promise((done, fail) => {
    const req = request({
      host: '127.0.0.1',
      port: server.port,
      servername: 'mirelo.test',
      ca: readFileSync(server.caFile),
      method,
      path,
      headers: {
        host: `mirelo.test:${server.port}`,
        ...(body ? { 'content-type': 'application/x-www-form-urlencoded', 'content-length': Buffer.byteLength(body) } : {}),
      },
    }, (res) => {
      let text = '';
      res.setEncoding('utf8');
      res.on('data', (chunk) => { text += chunk; });
      res.on('end', () => done({ status: res.statusCode, text }));
    });
    req.on('error', fail);
    req.end(body);
  });
}

// Small page helpers over a launched app.
export function pageHelpers(app) {
  const script = (code, ...args) => app.driver.executeScript(code, ...args);
  return {
    script,
    shown: (selector) => script(`const el = document.querySelector(arguments[0]);
      return Boolean(el) && !el.closest('[hidden]') && el.getClientRects().length > 0;`, selector),
    text: (selector) => script('return document.querySelector(arguments[0])?.textContent ?? null', selector),
    click: (selector) => script('document.querySelector(arguments[0]).click()', selector),
    clickText: (selector, label) => script(`const el = [...document.querySelectorAll(arguments[0])]
        .find((node) => node.textContent.trim() === arguments[1]);
      if (!el) throw new Error('nothing to click: ' + arguments[1]);
      el.click();`, selector, label),
  };
}

// Signs the launched window in with a device code that the double's panel page approves.
// Resolves once `landing` shows: the signed-in page, or the app choice of an account with more
// than one app.
export async function signInByDevice(app, server, { landing = '#view-main' } = {}) {
  const { shown, text, click } = pageHelpers(app);
  await click('#other-method');
  await waitFor('the device step', () => shown('#login-device'));
  const userCode = await waitFor('the user code', async () => (await text('#user-code'))?.trim() || null);
  const page = await panelRequest(server, 'GET', `/panel/device?code=${encodeURIComponent(userCode)}`);
  if (page.status !== 200) throw new Error(`panel page answered ${page.status}`);
  const approved = await panelRequest(server, 'POST', '/panel/approve', `code=${encodeURIComponent(userCode)}&decision=approve`);
  if (approved.status !== 200) throw new Error(`approval answered ${approved.status}`);
  await waitFor(landing, () => shown(landing));
}

// A double, its loopback server, a keychain and the window, signed in; close() ends them all.
// Every name the app reaches (the service, object storage for the original's parts, the speech
// model) points at the double; `env` adds to the app's environment.
export async function startSignedIn({ double = createServiceDouble(), prefix = 'mirelo-e2e-', env: extra = {} } = {}) {
  const server = await double.listen();
  const keyring = await startSecretService();
  const home = mkdtempSync(join(tmpdir(), prefix));
  const webDomain = new URL(server.origin).hostname;
  const hosts = [webDomain, server.storageDomain, `mirelo-originals.${server.storageDomain}`];
  const env = {
    DBUS_SESSION_BUS_ADDRESS: keyring.address,
    MIRELO_TEST_API_BASE: server.apiBase,
    MIRELO_TEST_WEB_DOMAIN: webDomain,
    MIRELO_TEST_STORAGE_DOMAIN: server.storageDomain,
    MIRELO_TEST_CA_FILE: server.caFile,
    // The web view maps no names: posters come from the double's media origin (127.0.0.1 when
    // the double is made with that `mediaHost`), whose certificate it trusts for that host only.
    MIRELO_TEST_MEDIA_ORIGIN: server.mediaOrigin,
    MIRELO_TEST_MEDIA_CERT_FILE: server.certFile,
    MIRELO_TEST_RESOLVE: hosts.map((host) => `${host}:${server.port}:127.0.0.1`).join(','),
    MIRELO_TEST_MODEL_URL: `${server.origin}${double.model.path}`,
    MIRELO_TEST_MODEL_SHA1: double.model.sha1,
    ...extra,
  };
  let app;
  const close = async () => {
    await app?.close();
    keyring.close();
    await double.close();
    rmSync(home, { recursive: true, force: true, maxRetries: 10, retryDelay: 100 });
  };
  try {
    app = await launchApp({ env, home });
    await waitFor('the splash to go', () => app.driver.executeScript("return document.getElementById('splash').hidden"));
    await signInByDevice(app, server);
  } catch (error) {
    await close().catch(() => {});
    throw error;
  }
  return { app, double, server, home, env, close };
}
