import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { once } from 'node:events';
import { readFile } from 'node:fs/promises';
import { request } from 'node:https';
import { createInterface } from 'node:readline';
import { fileURLToPath } from 'node:url';
import { createServiceDouble } from './index.js';

// Every test name resolves to the loopback address, as clients under test do.
const lookup = (host, opts, cb) => (opts.all ? cb(null, [{ address: '127.0.0.1', family: 4 }]) : cb(null, '127.0.0.1', 4));

function fetchOver(url, { method = 'GET', headers = {}, body = null, ca } = {}) {
  return new Promise((resolve, reject) => {
    const req = request(url, { method, headers, ca, lookup, agent: false }, (res) => {
      const chunks = [];
      res.on('data', (c) => chunks.push(c));
      res.on('error', (err) => reject(Object.assign(err, { afterHead: res.statusCode })));
      res.on('aborted', () => reject(Object.assign(new Error('aborted'), { afterHead: res.statusCode })));
      res.on('end', () => resolve({ status: res.statusCode, headers: res.headers, body: Buffer.concat(chunks) }));
    });
    req.on('error', reject);
    req.end(body);
  });
}

test('the loopback HTTPS double answers every name under its own throw-away CA', async (t) => {
  const double = createServiceDouble({ partSize: 1000 });
  const server = await double.listen();
  t.after(() => server.close());
  const ca = server.caPem;
  assert.equal(server.apiBase, `https://mirelo.test:${server.port}/api/studio/v1`);

  await assert.rejects(fetchOver(`${server.apiBase}/apps`), /self-signed|unable to verify|certificate/i);
  const auth = { authorization: `Bearer ${double.issueToken()}`, 'content-type': 'application/json' };
  const apps = await fetchOver(`${server.apiBase}/apps`, { headers: auth, ca });
  assert.equal(apps.status, 200);
  assert.equal(JSON.parse(apps.body).apps[0].slug, 'radio-sur');

  // A part address names the storage subdomain and the server's port; the certificate covers it.
  const created = await fetchOver(`${server.apiBase}/apps/radio-sur/videos`, {
    method: 'POST', headers: auth, ca,
    body: JSON.stringify({ title: 'T', durationSec: 1, width: 2, height: 2, sourceBytes: 10, renditions: [{ name: '360p', segments: 1 }], original: { bytes: 10, name: 'a.mp4', contentType: 'video/mp4' } }),
  });
  const { id } = JSON.parse(created.body);
  const parts = await fetchOver(`${server.apiBase}/apps/radio-sur/videos/${id}/original/parts`, { method: 'POST', headers: auth, ca, body: '{"partNumbers":[1]}' });
  const { url } = JSON.parse(parts.body).urls[0];
  assert.match(url, new RegExp(`^https://mirelo-originals\\.storage\\.test:${server.port}/originals/`));
  const put = await fetchOver(url, { method: 'PUT', ca, body: Buffer.from('0123456789') });
  assert.equal(put.status, 200);
  assert.match(put.headers.etag, /^"[0-9a-f]{32}"$/);

  // The model: a known digest, a stated length, or none; redirects come back unfollowed.
  const model = await fetchOver(`${server.origin}/models/ggml-base.bin`, { ca });
  assert.ok(model.body.equals(double.model.bytes));
  assert.equal(model.headers['content-length'], String(double.model.size));
  const chunked = await fetchOver(`${server.origin}/models/nolength/ggml-base.bin?chunk=4096`, { ca });
  assert.equal(chunked.headers['content-length'], undefined);
  assert.ok(chunked.body.equals(double.model.bytes));
  const hop = await fetchOver(`${server.origin}/models/redirect/2/ggml-base.bin`, { ca });
  assert.deepEqual([hop.status, hop.headers.location], [302, `${server.origin}/models/redirect/1/ggml-base.bin`]);

  // Network faults on a real connection.
  double.faults.script('GET /apps', [{ fault: 'reset' }, { fault: 'reset-after-head' }]);
  await assert.rejects(fetchOver(`${server.apiBase}/apps`, { headers: auth, ca }), (err) => err.afterHead === undefined);
  await assert.rejects(fetchOver(`${server.apiBase}/apps`, { headers: auth, ca }), (err) => err.afterHead === 200);
  assert.equal((await fetchOver(`${server.apiBase}/apps`, { headers: auth, ca })).status, 200);
});

test('serve.js prints its addresses, takes controls, and stops when its stdin closes', async () => {
  const child = spawn(process.execPath, [fileURLToPath(new URL('./serve.js', import.meta.url))], { stdio: ['pipe', 'pipe', 'inherit'] });
  const [line] = await once(createInterface({ input: child.stdout }), 'line');
  const info = JSON.parse(line);
  const ca = await readFile(info.caFile, 'utf8');
  assert.equal(info.apiBase, `https://mirelo.test:${info.port}/api/studio/v1`);

  const control = (path, body) => fetchOver(`${info.controlBase}${path}`, { method: body ? 'POST' : 'GET', ca, headers: { 'content-type': 'application/json' }, body: body && JSON.stringify(body) });
  await control('/faults', { route: 'GET /apps', steps: [{ status: 503 }] });
  const headers = { authorization: `Bearer ${info.token}` };
  assert.equal((await fetchOver(`${info.apiBase}/apps`, { headers, ca })).status, 503);
  assert.equal((await fetchOver(`${info.apiBase}/apps`, { headers, ca })).status, 200);
  const log = JSON.parse((await control('/requests')).body);
  assert.deepEqual(log.map((r) => [r.route, r.status]), [['GET /apps', 503], ['GET /apps', 200]]);
  assert.equal(JSON.parse((await control('/model')).body).sha1, info.modelSha1);

  child.stdin.end();
  const [code] = await once(child, 'exit');
  assert.equal(code, 0);
});
