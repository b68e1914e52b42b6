// openGallery against the page's real files, served over loopback HTTP.
import { test, before, after, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import http from 'node:http';
import { readFile } from 'node:fs/promises';
import { fileURLToPath } from 'node:url';
import path from 'node:path';
import { installDom } from '../../support/dom.js';
import { openGallery } from '../../../src/ds/gallery.js';

const SRC = fileURLToPath(new URL('../../../src/', import.meta.url));
let server;
let base;
let missing = new Set();
const requested = [];

before(async () => {
  server = http.createServer(async (req, res) => {
    const name = decodeURIComponent(new URL(req.url, 'http://127.0.0.1').pathname).replace(/^\/+/, '');
    requested.push(name);
    const file = path.join(SRC, name);
    if (missing.has(name) || !file.startsWith(SRC)) {
      res.writeHead(404).end();
      return;
    }
    try {
      const body = await readFile(file);
      res.writeHead(200, { 'content-type': name.endsWith('.css') ? 'text/css' : 'application/octet-stream' }).end(body);
    } catch {
      res.writeHead(404).end();
    }
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  base = `http://127.0.0.1:${server.address().port}/`;
});
after(() => new Promise((resolve) => server.close(resolve)));

let cleanup;
afterEach(async () => {
  missing = new Set();
  requested.length = 0;
  await cleanup?.();
});

function page(hash) {
  cleanup = installDom({ url: `${base}index.html${hash}` });
  document.head.append(Object.assign(document.createElement('link'), { rel: 'stylesheet', href: 'shell.css' }));
}

test('opens with its own sheets, its title and the ready mark; follows the fragment', async () => {
  page('#/ds/campos');
  await openGallery();
  assert.equal(document.title, 'Mirelo Studio · Sistema de diseño');
  assert.equal(document.documentElement.dataset.ready, 'true');
  assert.deepEqual([...document.querySelectorAll('link[rel="stylesheet"]')].map((l) => l.getAttribute('href')),
    ['ui/tokens.css', 'ui/components.css', 'views.css', 'ds/gallery.css']);
  for (const sheet of ['ui/tokens.css', 'ui/components.css', 'views.css', 'ds/gallery.css']) assert.ok(requested.includes(sheet), sheet);
  assert.deepEqual([...document.querySelectorAll('.g-main > section')].map((s) => s.id), ['campos']);

  const changed = new Promise((resolve) => window.addEventListener('hashchange', resolve, { once: true }));
  location.hash = '#/ds/vivo';
  await changed;
  assert.equal(document.querySelector('.g-top'), null);
  assert.ok(document.querySelector('.g-frame .ds-sidebar [data-tab="live"][aria-current="page"]'));
});

test('a sheet that fails to load stops the gallery', async () => {
  missing.add('ds/gallery.css');
  page('#/ds');
  await assert.rejects(openGallery(), /ds\/gallery\.css/);
  assert.equal(document.documentElement.hasAttribute('data-ready'), false);
  assert.equal(document.querySelector('.g-main'), null);
});
