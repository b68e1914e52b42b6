import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { once } from 'node:events';
import { X509Certificate } from 'node:crypto';
import { readFile } from 'node:fs/promises';
import { Agent, request } from 'node:https';
import { createInterface } from 'node:readline';
import { fileURLToPath } from 'node:url';
import { createServiceDouble } from './index.js';

// Every test name resolves to the loopback address, as clients under test do.
const lookup = (host, opts, cb) => (opts.all ? cb(null, [{ address: '127.0.0.1', family: 4 }]) : cb(null, '127.0.0.1', 4));

function fetchOver(url, { method = 'GET', headers = {}, body = null, ca, agent = false } = {}) {
  return new Promise((resolve, reject) => {
    const req = request(url, { method, headers, ca, lookup, agent }, (res) => {
      const chunks = [];
      res.on('data', (c) => chunks.push(c));
      res.on('error', (err) => reject(Object.assign(err, { afterHead: res.statusCode })));
      res.on('aborted', () => reject(Object.assign(new Error('aborted'), { afterHead: res.statusCode })));
      const peer = res.socket.getPeerCertificate?.()?.raw ?? null;
      res.on('end', () => resolve({ status: res.statusCode, headers: res.headers, body: Buffer.concat(chunks), peer }));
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

const FILES = 'PUT /apps/:slug/videos/:id/files/*';

/** A fresh video of the seed app over the real connection; answers its files address. */
async function newVideo(server, auth, ca, segments = 1) {
  const created = await fetchOver(`${server.apiBase}/apps/radio-sur/videos`, {
    method: 'POST', headers: auth, ca,
    body: JSON.stringify({ title: 'T', durationSec: 1, width: 2, height: 2, sourceBytes: 10, renditions: [{ name: '360p', segments }] }),
  });
  const { id } = JSON.parse(created.body);
  return { id, files: `${server.apiBase}/apps/radio-sur/videos/${id}/files` };
}

const timed = async (promise) => {
  const started = Date.now();
  const outcome = await promise.then((reply) => ({ reply }), (error) => ({ error }));
  return { ...outcome, ms: Date.now() - started };
};

test('the log numbers the connection each request came on', async (t) => {
  const double = createServiceDouble();
  const server = await double.listen();
  const kept = new Agent({ keepAlive: true, maxSockets: 1 });
  t.after(async () => {
    kept.destroy();
    await server.close();
  });
  const headers = { authorization: `Bearer ${double.issueToken()}` };
  const get = (agent) => fetchOver(`${server.apiBase}/apps`, { headers, ca: server.caPem, agent });
  for (const agent of [kept, kept, false, kept]) assert.equal((await get(agent)).status, 200);
  const numbers = double.requests.map((entry) => entry.connection);
  // The kept-alive agent's three requests share one connection; the one without it has its own.
  assert.ok(Number.isInteger(numbers[0]) && numbers[0] > 0, String(numbers));
  assert.deepEqual(numbers, [numbers[0], numbers[0], numbers[0] + 1, numbers[0]]);
  // In process there is no connection.
  await double.handle({ method: 'GET', url: `${server.apiBase}/apps`, headers });
  assert.equal(double.requests.at(-1).connection, null);
});

test('media addresses name the mediaHost, served under the certificate that certFile holds', async (t) => {
  const poster = Buffer.from([0xff, 0xd8, 0xff, 0xe0, 1, 2, 3, 0xff, 0xd9]);
  const auth = (double) => ({ authorization: `Bearer ${double.issueToken()}` });
  const plain = createServiceDouble();
  const plainServer = await plain.listen();
  t.after(() => plainServer.close());
  const double = createServiceDouble({ mediaHost: '127.0.0.1' });
  const server = await double.listen();
  t.after(() => server.close());

  for (const [d, s, origin] of [[plain, plainServer, plainServer.origin], [double, server, `https://127.0.0.1:${server.port}`]]) {
    assert.equal(s.mediaOrigin, origin);
    const [id] = d.seedVideos('radio-sur', [{ title: 'Con póster', poster }]);
    const video = JSON.parse((await fetchOver(`${s.apiBase}/apps/radio-sur/videos/${id}`, { headers: auth(d), ca: s.caPem })).body);
    assert.ok(video.posterUrl.startsWith(`${origin}/media/${id}/poster.jpg?`), video.posterUrl);
    assert.equal(video.hlsUrl, `${origin}/media/${id}/master.m3u8`);
    // The service's own pages stay on its domain.
    if (video.share) assert.ok(video.share.url.startsWith(s.origin));
    const got = await fetchOver(video.posterUrl, { ca: s.caPem });
    assert.deepEqual([got.status, got.headers['content-type']], [200, 'image/jpeg']);
    assert.ok(got.body.equals(poster));
    // The certificate the server shows is the one in certFile, which is not the CA.
    const leaf = new X509Certificate(await readFile(s.certFile));
    assert.ok(got.peer.equals(leaf.raw));
    assert.equal(leaf.checkIP('127.0.0.1'), '127.0.0.1');
    assert.ok(!leaf.ca);
  }
});

test('body and reply faults act on the real connection, and the log counts a request from its head', async (t) => {
  const double = createServiceDouble();
  const server = await double.listen();
  t.after(() => server.close());
  const ca = server.caPem;
  const token = double.issueToken();
  const auth = { authorization: `Bearer ${token}`, 'content-type': 'application/json' };
  const put = { authorization: `Bearer ${token}`, 'content-type': 'video/mp2t' };
  const MiB = 1024 * 1024;

  const rows = [
    {
      name: 'a reset after N bytes of the body: nothing is processed',
      steps: [{ fault: 'reset-in-body', afterBytes: 64 * 1024 }],
      size: 4 * MiB,
      check({ error, entry, stored }) {
        assert.ok(error, 'the upload fails');
        assert.equal(error.afterHead, undefined, 'no reply head came');
        assert.deepEqual([entry.status, entry.fault], [null, 'reset-in-body']);
        assert.ok(entry.bodyBytes >= 64 * 1024 && entry.bodyBytes < 4 * MiB, `read ${entry.bodyBytes} bytes`);
        assert.equal(stored, false);
      },
    },
    {
      name: 'a slow reader of the body: the reply waits for the last byte at the rate',
      steps: [{ pass: true, readBps: 512 * 1024 }],
      size: 256 * 1024,
      check({ reply, ms, entry, stored }) {
        assert.equal(reply.status, 204);
        assert.ok(ms >= 450, `took ${ms} ms`);
        assert.ok(entry.end - entry.start >= 450);
        assert.deepEqual([entry.bodyBytes, stored], [256 * 1024, true]);
      },
    },
    {
      name: 'a dropped reply: the file is stored though no answer came',
      steps: [{ fault: 'drop-reply' }],
      size: 1000,
      check({ error, entry, stored }) {
        assert.equal(error?.afterHead, undefined);
        assert.deepEqual([entry.status, entry.fault, stored], [204, 'reset', true]);
      },
    },
  ];
  for (const row of rows) {
    await t.test(row.name, async () => {
      const { id, files } = await newVideo(server, auth, ca);
      double.clearRequests();
      double.faults.script(FILES, row.steps);
      const outcome = await timed(fetchOver(`${files}/360p/seg_00000.ts`, { method: 'PUT', headers: put, ca, body: Buffer.alloc(row.size, 0x47) }));
      const [entry] = double.requestsFor(FILES);
      row.check({ ...outcome, entry, stored: double.video(id).files.has('360p/seg_00000.ts') });
      assert.equal(double.faults.pending(FILES), 0);
    });
  }

  await t.test('a slow reply body on any route', async () => {
    double.faults.script('GET /models/*', [{ pass: true, replyBps: 192 * 1024 }]);
    const { reply, ms } = await timed(fetchOver(`${server.origin}/models/ggml-base.bin`, { ca }));
    assert.ok(reply.body.equals(double.model.bytes));
    assert.ok(ms >= 400, `96 KiB at 192 KiB/s took ${ms} ms`);
  });

  await t.test('a stall after the reply head: the head comes, then nothing', async () => {
    double.faults.script('GET /apps', [{ fault: 'stall-after-head' }]);
    const head = await new Promise((resolve, reject) => {
      const req = request(`${server.apiBase}/apps`, { headers: auth, ca, lookup, agent: false }, (res) => {
        let bytes = 0;
        res.on('data', (c) => { bytes += c.length; });
        res.on('error', () => {});
        setTimeout(() => { resolve({ status: res.statusCode, bytes, complete: res.complete }); req.destroy(); }, 400);
      });
      req.on('error', reject);
      req.end();
    });
    assert.deepEqual(head, { status: 200, bytes: 0, complete: false });
    assert.equal(double.requestsFor('GET /apps').at(-1).fault, 'stall-after-head');
  });

  await t.test('three parallel uploads are three requests in flight', async () => {
    const { files } = await newVideo(server, auth, ca, 3);
    double.clearRequests();
    const send = (n) => fetchOver(`${files}/360p/seg_0000${n}.ts`, { method: 'PUT', headers: put, ca, body: Buffer.alloc(MiB, 0x47) });
    // Read slowly, so each body takes a while to arrive whatever the machine's speed.
    double.faults.script(FILES, [{ pass: true, readBps: 4 * MiB, times: 3 }]);
    assert.deepEqual((await Promise.all([0, 1, 2].map(send))).map((r) => r.status), [204, 204, 204]);
    assert.equal(double.maxInFlight(FILES), 3);
    assert.equal(double.maxInFlight(), 3);
  });
});

test('in process, the new faults reject as a broken connection would', async () => {
  const double = createServiceDouble();
  const headers = { authorization: `Bearer ${double.issueToken()}`, 'content-type': 'application/json' };
  const body = JSON.stringify({ title: 'T', durationSec: 1, width: 2, height: 2, sourceBytes: 10, renditions: [{ name: '360p', segments: 1 }] });
  const create = () => double.handle({ method: 'POST', url: '/api/studio/v1/apps/radio-sur/videos', headers, body });
  double.faults.script('POST /apps/:slug/videos', [{ fault: 'reset-in-body', afterBytes: 10 }, { pass: true, readBps: 1000 }, { fault: 'stall-after-head' }]);
  await assert.rejects(create(), { code: 'ECONNRESET', phase: 'send' });
  assert.equal(double.videos().length, 0);
  assert.equal(double.requests[0].bodyBytes, 10);
  const { ms, reply } = await timed(create());
  assert.equal(reply.status, 201);
  assert.ok(ms >= Buffer.byteLength(body) - 20, `${Buffer.byteLength(body)} bytes at 1000 B/s took ${ms} ms`);
  const stalled = create();
  setTimeout(() => double.close(), 100);
  await assert.rejects(stalled, { code: 'ECONNRESET', phase: 'body', status: 201 });
  assert.throws(() => double.faults.script('GET /apps', [{ fault: 'reset-in-body' }]), /afterBytes/);
  assert.throws(() => double.faults.script('GET /apps', [{ pass: true, readBps: 0 }]), /readBps/);
});

test('an endless reply body keeps coming until the client stops reading, or the double closes', async (t) => {
  const double = createServiceDouble();
  const server = await double.listen();
  t.after(() => server.close());
  const headers = { authorization: `Bearer ${double.issueToken()}` };
  const readSome = (limit) => new Promise((resolve, reject) => {
    const req = request(`${server.apiBase}/apps`, { headers, ca: server.caPem, lookup, agent: false }, (res) => {
      let got = 0;
      res.on('data', (chunk) => {
        got += chunk.length;
        if (got >= limit) { req.destroy(); resolve({ status: res.statusCode, length: res.headers['content-length'], got }); }
      });
      res.on('end', () => reject(new Error('the body ended')));
      res.on('error', (err) => reject(Object.assign(err, { got })));
    });
    req.on('error', () => {});
    req.end();
  });
  double.faults.script('GET /apps', [{ fault: 'endless-body' }, { fault: 'endless-body' }]);
  const read = await readSome(8 * 1024 * 1024);
  assert.deepEqual([read.status, read.length], [200, undefined]);
  assert.ok(read.got >= 8 * 1024 * 1024);
  assert.deepEqual(double.requests.map((r) => [r.route, r.fault]), [['GET /apps', 'endless-body']]);
  // A client still reading when the double closes sees its connection end.
  const cut = assert.rejects(readSome(Infinity));
  await new Promise((resolve) => setTimeout(resolve, 100));
  await server.close();
  await cut;
  // In process no reply can hold it.
  const inProcess = createServiceDouble();
  inProcess.faults.script('GET /apps', [{ fault: 'endless-body' }]);
  await assert.rejects(inProcess.handle({ method: 'GET', url: '/api/studio/v1/apps', headers, body: null }),
    (err) => err.code === 'ECONNRESET' && err.phase === 'body');
});

test('serve.js prints its addresses, takes controls, and stops when its stdin closes', async (t) => {
  const child = spawn(process.execPath, [fileURLToPath(new URL('./serve.js', import.meta.url))], { stdio: ['pipe', 'pipe', 'inherit'] });
  // A failing step must not leave the server running and the whole run waiting on it.
  t.after(() => {
    if (child.exitCode === null && child.signalCode === null) child.kill('SIGKILL');
  });
  const [line] = await once(createInterface({ input: child.stdout }), 'line');
  const info = JSON.parse(line);
  const ca = await readFile(info.caFile, 'utf8');
  assert.equal(info.apiBase, `https://mirelo.test:${info.port}/api/studio/v1`);
  assert.equal(info.mediaOrigin, info.origin);
  assert.match(await readFile(info.certFile, 'utf8'), /^-----BEGIN CERTIFICATE-----/);

  const control = (path, body) => fetchOver(`${info.controlBase}${path}`, { method: body ? 'POST' : 'GET', ca, headers: { 'content-type': 'application/json' }, body: body && JSON.stringify(body) });
  await control('/faults', { route: 'GET /apps', steps: [{ status: 503 }] });
  const headers = { authorization: `Bearer ${info.token}` };
  assert.equal((await fetchOver(`${info.apiBase}/apps`, { headers, ca })).status, 503);
  assert.equal((await fetchOver(`${info.apiBase}/apps`, { headers, ca })).status, 200);
  const log = JSON.parse((await control('/requests')).body);
  assert.deepEqual(log.map((r) => [r.route, r.status]), [['GET /apps', 503], ['GET /apps', 200]]);
  assert.equal(JSON.parse((await control('/model')).body).sha1, info.modelSha1);

  // The body faults through the control endpoint: a reset part-way through the body, and a bad step refused.
  await control('/requests/clear', {});
  assert.equal((await control('/faults', { route: 'POST /auth/otp', steps: [{ fault: 'reset-in-body', afterBytes: 100 }] })).status, 204);
  const json = { ...headers, 'content-type': 'application/json' };
  await assert.rejects(fetchOver(`${info.apiBase}/auth/otp`, { method: 'POST', headers: json, ca, body: JSON.stringify({ email: 'a@b.c', pad: 'x'.repeat(300_000) }) }));
  const [cut] = JSON.parse((await control('/requests')).body);
  assert.equal(cut.fault, 'reset-in-body');
  assert.ok(cut.bodyBytes >= 100 && cut.bodyBytes < 300_000);
  const bad = await control('/faults', { route: 'GET /apps', steps: [{ pass: true, replyBps: -1 }] });
  assert.deepEqual([bad.status, JSON.parse(bad.body).error], [400, 'control_failed']);

  // A network cut for a moment: the connection is refused, then the same port answers again.
  // (The cut's own control connection may still be closing as the next one comes: broken or
  // refused, it does not get through.)
  assert.equal((await control('/cut', { ms: 1500 })).status, 204);
  await assert.rejects(fetchOver(`${info.apiBase}/apps`, { headers, ca }), (err) => ['ECONNREFUSED', 'ECONNRESET'].includes(err.code));
  await new Promise((resolve) => setTimeout(resolve, 1700));
  assert.equal((await fetchOver(`${info.apiBase}/apps`, { headers, ca })).status, 200);

  child.stdin.end();
  const [code] = await once(child, 'exit');
  assert.equal(code, 0);
});

test('a network cut refuses new connections, breaks open ones, and ends on the same port', async (t) => {
  const double = createServiceDouble();
  const server = await double.listen();
  t.after(() => server.close());
  const ca = server.caPem;
  const headers = { authorization: `Bearer ${double.issueToken()}` };
  const gate = double.faults.gate('GET /apps');
  const held = fetchOver(`${server.apiBase}/apps`, { headers, ca });
  await gate.waitForHeld(1);
  double.cutNetwork();
  assert.equal(double.networkCut, true);
  await assert.rejects(held, (err) => ['ECONNRESET', 'EPIPE'].includes(err.code) || /socket hang up/.test(err.message));
  gate.release();
  await assert.rejects(fetchOver(`${server.apiBase}/apps`, { headers, ca }), { code: 'ECONNREFUSED' });
  await assert.rejects(double.handle({ method: 'GET', url: '/api/studio/v1/apps', headers }), { code: 'ECONNREFUSED' });
  await double.restoreNetwork();
  assert.equal((await fetchOver(`${server.apiBase}/apps`, { headers, ca })).status, 200);
  assert.equal((await double.handle({ method: 'GET', url: '/api/studio/v1/apps', headers })).status, 200);
  // Timed: it ends by itself.
  double.cutNetwork(200);
  await assert.rejects(fetchOver(`${server.apiBase}/apps`, { headers, ca }), { code: 'ECONNREFUSED' });
  await new Promise((resolve) => setTimeout(resolve, 350));
  assert.equal((await fetchOver(`${server.apiBase}/apps`, { headers, ca })).status, 200);
  assert.throws(() => double.cutNetwork(-1), /ms must be/);
});
