// The gallery's loopback server: the page's files with the types a browser needs, nothing else.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import http from 'node:http';
import { readFile } from 'node:fs/promises';

import { startGalleryServer } from '../../../scripts/gallery.js';

let server;
before(async () => {
  server = await startGalleryServer({ port: 0 });
});
after(() => server.close());

// A raw request, so that the path reaches the server exactly as written.
function get(pathText, method = 'GET') {
  const { port } = new URL(server.address);
  return new Promise((resolve, reject) => {
    const request = http.request({ host: '127.0.0.1', port, path: pathText, method }, (response) => {
      const chunks = [];
      response.on('data', (chunk) => chunks.push(chunk));
      response.on('end', () => resolve({ status: response.statusCode, type: response.headers['content-type'], body: Buffer.concat(chunks) }));
    });
    request.on('error', reject);
    request.end();
  });
}

test('prints the gallery address on loopback', () => {
  assert.match(server.address, /^http:\/\/127\.0\.0\.1:\d+\/index\.html#\/ds$/);
});

test('serves the page files with their types', async (t) => {
  const cases = [
    { path: '/', file: 'index.html', type: /^text\/html/ },
    { path: '/index.html', file: 'index.html', type: /^text\/html/ },
    { path: '/boot.js', file: 'boot.js', type: /^text\/javascript/ },
    { path: '/ds/gallery.css', file: 'ds/gallery.css', type: /^text\/css/ },
    { path: '/ds/gallery.js?x=1', file: 'ds/gallery.js', type: /^text\/javascript/ },
  ];
  for (const c of cases) {
    await t.test(c.path, async () => {
      const reply = await get(c.path);
      assert.equal(reply.status, 200);
      assert.match(reply.type, c.type);
      assert.deepEqual(reply.body, await readFile(new URL(`../../../src/${c.file}`, import.meta.url)));
    });
  }
});

test('answers 404 outside the page and to anything but GET and HEAD', async (t) => {
  const cases = [
    { path: '/../package.json' },
    { path: '/%2e%2e/package.json' },
    { path: '/..%2fpackage.json' },
    { path: '/%2e%2e%2fscripts/gallery.js' },
    { path: '/boot.js%00.css' },
    { path: '/%E0%A4%A' },
    { path: '/no-such-file.js' },
    { path: '/boot.js', method: 'POST' },
  ];
  for (const c of cases) {
    await t.test(`${c.method ?? 'GET'} ${c.path}`, async () => {
      const reply = await get(c.path, c.method);
      assert.equal(reply.status, 404);
      assert.equal(reply.body.length, 0);
    });
  }
});
