// The page's start: a start that fails says so on the splash, with its cause, instead of leaving
// the splash up for ever. Each case runs the real boot.js from a folder of its own, beside the
// main module of the case.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { cp, mkdtemp, mkdir, rm, writeFile } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { pathToFileURL } from 'node:url';

import { installDom } from '../support/dom.js';
import { PAGE_BODY } from '../support/page-body.js';

const BOOT = new URL('../../src/boot.js', import.meta.url);
const FAILED = 'Mirelo Studio no pudo abrir su página.';

const folders = [];
after(() => Promise.all(folders.map((folder) => rm(folder, { recursive: true, force: true }))));

// Runs boot.js once in a fresh page, from a folder holding the given files; answers the splash.
async function boot(files) {
  const folder = await mkdtemp(path.join(tmpdir(), 'mirelo-boot-'));
  folders.push(folder);
  await cp(BOOT, path.join(folder, 'boot.js'));
  for (const [name, text] of Object.entries(files)) {
    await mkdir(path.dirname(path.join(folder, name)), { recursive: true });
    await writeFile(path.join(folder, name), text);
  }
  // The interface's sheets count as loaded: only the modules are under test here.
  const cleanup = installDom({
    html: PAGE_BODY,
    settings: { disableCSSFileLoading: true, handleDisabledFileLoadingAsSuccess: true },
  });
  try {
    // A failed start is still the page's error once told.
    const failure = await import(pathToFileURL(path.join(folder, 'boot.js')).href).then(() => null, (error) => error);
    const splash = document.getElementById('splash');
    const alert = splash.querySelector('[role="alert"]');
    return {
      alert: alert ? [...alert.children].map((line) => line.textContent) : null,
      skeletonHidden: splash.querySelector('.splash-skeleton').hidden,
      splashShown: !splash.hidden && !splash.classList.contains('gone'),
      started: globalThis.__started === folder,
      failure,
    };
  } finally {
    delete globalThis.__started;
    await cleanup();
  }
}

test('a start that fails shows on the splash that the page could not open, with the cause', async (t) => {
  const cases = [
    { name: 'the main module is missing', files: {}, cause: /main\.js/, thrown: /main\.js/ },
    {
      name: 'a module the main module imports is missing',
      files: { 'main.js': "import { decodeHTML } from './vendor/entities/decode.js';\ndecodeHTML('');\n" },
      cause: /vendor\/entities\/decode\.js/,
      thrown: /vendor\/entities\/decode\.js/,
    },
    {
      name: 'the interface fails while it starts',
      files: { 'main.js': "await Promise.resolve();\nthrow new Error('No se pudo leer la configuración');\n" },
      cause: /^Causa: No se pudo leer la configuración$/,
      thrown: /^No se pudo leer la configuración$/,
    },
  ];
  for (const c of cases) {
    await t.test(c.name, async () => {
      const page = await boot(c.files);
      assert.ok(page.alert, 'an alert on the splash');
      assert.equal(page.alert.length, 2);
      assert.equal(page.alert[0], FAILED);
      assert.match(page.alert[1], /^Causa: /);
      assert.match(page.alert[1], c.cause);
      assert.equal(page.skeletonHidden, true, 'the skeleton no longer stands in for an interface');
      assert.equal(page.splashShown, true);
      assert.match(String(page.failure?.message), c.thrown, 'the start still fails as the page\'s error');
    });
  }
});

test('a start that succeeds leaves the splash to the interface, with no alert', async () => {
  const page = await boot({ 'main.js': 'globalThis.__started = new URL(\'.\', import.meta.url).pathname.replace(/\\/$/, \'\');\n' });
  assert.equal(page.started, true);
  assert.equal(page.failure, null);
  assert.equal(page.alert, null);
  assert.equal(page.skeletonHidden, false);
});
