import { test } from 'node:test';
import assert from 'node:assert/strict';
import { createCipheriv, randomBytes } from 'node:crypto';
import { execFile } from 'node:child_process';
import { mkdtemp, readFile, rm } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { promisify } from 'node:util';
import { createServiceDouble } from './index.js';
import { client, videoPayload } from './table.js';

const run = promisify(execFile);

const payload = videoPayload;

/** A real two-segment HLS rendition made by ffmpeg, with its master playlist. */
async function makeHls() {
  const dir = await mkdtemp(join(tmpdir(), 'double-hls-'));
  await run('ffmpeg', ['-v', 'error', '-f', 'lavfi', '-i', 'testsrc=size=160x90:rate=10', '-t', '4',
    '-c:v', 'libx264', '-preset', 'ultrafast', '-g', '20', '-f', 'hls', '-hls_time', '2',
    '-hls_playlist_type', 'vod', '-hls_segment_type', 'mpegts', '-start_number', '1',
    '-hls_segment_filename', join(dir, 'seg_%05d.ts'), join(dir, 'index.m3u8')]);
  const files = {
    'master.m3u8': '#EXTM3U\n#EXT-X-VERSION:3\n#EXT-X-STREAM-INF:BANDWIDTH=2000000,RESOLUTION=160x90\n720p/index.m3u8\n',
    '720p/index.m3u8': await readFile(join(dir, 'index.m3u8'), 'utf8'),
    '720p/seg_00001.ts': await readFile(join(dir, 'seg_00001.ts')),
    '720p/seg_00002.ts': await readFile(join(dir, 'seg_00002.ts')),
  };
  await rm(dir, { recursive: true, force: true });
  return files;
}

function encrypt(bytes, key, sequence) {
  const iv = Buffer.alloc(16);
  iv.writeBigUInt64BE(BigInt(sequence), 8);
  const cipher = createCipheriv('aes-128-cbc', key, iv);
  return new Uint8Array(Buffer.concat([cipher.update(bytes), cipher.final()]));
}

test('the same idempotency key replays the first reply exactly and makes one video', async () => {
  const double = createServiceDouble();
  const call = client(double, double.issueToken());
  const body = payload({ original: { bytes: 4000, name: 'a.mov', contentType: 'video/quicktime' } });
  const first = await call('POST', '/apps/radio-sur/videos', body, { 'idempotency-key': 'key-1' });
  assert.equal(first.status, 201);
  assert.ok(first.data.id);
  assert.deepEqual(first.data.original, { partSize: 5 * 1024 * 1024, parts: 1 });

  // A retry with the same body (its keys in any order) gets the very same answer; a changed
  // body under that key is refused; another key makes another video.
  const reordered = Object.fromEntries(Object.entries(body).reverse());
  assert.deepEqual(await call('POST', '/apps/radio-sur/videos', reordered, { 'idempotency-key': 'key-1' }), first);
  for (const changed of [payload({ title: 'Otro' }), { ...body, original: { ...body.original, bytes: 4001 } }, { ...body, encrypt: true }]) {
    const refused = await call('POST', '/apps/radio-sur/videos', changed, { 'idempotency-key': 'key-1' });
    assert.deepEqual([refused.status, refused.data], [422, { error: 'idempotency_mismatch' }]);
  }
  assert.equal(double.videos('radio-sur').length, 1);
  const other = await call('POST', '/apps/radio-sur/videos', payload(), { 'idempotency-key': 'key-2' });
  assert.notEqual(other.data.id, first.data.id);
  assert.equal(double.videos('radio-sur').length, 2);
  assert.equal(double.video(first.data.id).title, 'Entrevista');

  // A reply lost after the video was made: the retry with the same key finds that video.
  double.faults.script('POST /apps/:slug/videos', [{ fault: 'drop-reply' }]);
  await assert.rejects(call('POST', '/apps/radio-sur/videos', payload(), { 'idempotency-key': 'key-3' }), { code: 'ECONNRESET' });
  const retried = await call('POST', '/apps/radio-sur/videos', payload(), { 'idempotency-key': 'key-3' });
  assert.equal(double.videos('radio-sur').length, 3);
  assert.equal(double.video(retried.data.id).title, 'Entrevista');

  // The clean-up of unfinished videos: the video is gone; its key still names it.
  assert.equal(double.removeVideo(first.data.id), true);
  assert.equal((await call('GET', `/apps/radio-sur/videos/${first.data.id}`)).status, 404);
  assert.deepEqual(await call('POST', '/apps/radio-sur/videos', body, { 'idempotency-key': 'key-1' }), first);

  // Without a token nothing is created.
  const anonymous = await client(double)('POST', '/apps/radio-sur/videos', payload(), { 'idempotency-key': 'key-4' });
  assert.deepEqual([anonymous.status, anonymous.data], [401, { error: 'invalid_token' }]);
});

const PL = '720p/index.m3u8';
const SEG1 = '720p/seg_00001.ts';
const SEG2 = '720p/seg_00002.ts';
const ONE_KEY = '720p/index.m3u8 debe llevar una sola línea de clave, antes del primer segmento';
const keyLine = (id) => `#EXT-X-KEY:METHOD=AES-128,URI="mirelo-key://${id}"`;

test('finalize answers ready only when every named file arrived, is a transport stream and decrypts with the issued key', async (t) => {
  const cases = [
    { name: 'plain, complete', encrypt: false, expect: ['ready', null] },
    { name: 'plain, a segment missing', encrypt: false, skip: '720p/seg_00002.ts', expect: ['failed', 'Falta 720p/seg_00002.ts'] },
    { name: 'plain, media playlist missing', encrypt: false, skip: '720p/index.m3u8', expect: ['failed', 'Falta 720p/index.m3u8'] },
    { name: 'encrypted, complete', encrypt: true, expect: ['ready', null] },
    { name: 'encrypted, wrong IV', encrypt: true, ivShift: 1, expect: ['failed', 'No se pudo descifrar 720p/seg_00001.ts'] },
    { name: 'encrypted, sent in the clear', encrypt: true, clear: true, expect: ['failed', 'No se pudo descifrar 720p/seg_00001.ts'] },
    { name: 'encrypted, the key line twice', encrypt: true, edit: (f, id) => { f[PL] = f[PL].replace('#EXTINF', `${keyLine(id)}\n#EXTINF`); }, expect: ['failed', ONE_KEY] },
    { name: 'encrypted, the key line after the first segment', encrypt: true, edit: (f, id) => { f[PL] = f[PL].replace(`${keyLine(id)}\n`, '').replace('seg_00001.ts\n', `seg_00001.ts\n${keyLine(id)}\n`); }, expect: ['failed', ONE_KEY] },
    { name: 'encrypted, an IV attribute', encrypt: true, edit: (f) => { f[PL] = f[PL].replace(/(URI="[^"]+")/, '$1,IV=0x00000000000000000000000000000001'); }, expect: ['failed', '720p/index.m3u8 trae un IV; el IV es el número de secuencia'] },
    { name: 'plain, an IV attribute on a NONE key', encrypt: false, edit: (f) => { f[PL] = f[PL].replace('#EXTINF', '#EXT-X-KEY:METHOD=NONE,IV=0x1\n#EXTINF'); }, expect: ['failed', '720p/index.m3u8 trae un IV; el IV es el número de secuencia'] },
    { name: 'plain, a segment cut short', encrypt: false, edit: (f) => { f[SEG2] = f[SEG2].subarray(0, f[SEG2].length - 1); }, expect: ['failed', '720p/seg_00002.ts no es un flujo de transporte MPEG'] },
    { name: 'plain, a packet out of sync', encrypt: false, edit: (f) => { f[SEG2] = Buffer.from(f[SEG2]); f[SEG2][188 * 3] = 0x46; }, expect: ['failed', '720p/seg_00002.ts no es un flujo de transporte MPEG'] },
    { name: 'plain, a segment that is not a stream', encrypt: false, edit: (f) => { f[SEG2] = Buffer.alloc(188 * 4, 1); }, expect: ['failed', '720p/seg_00002.ts no es un flujo de transporte MPEG'] },
    {
      name: 'plain, master names a rendition never announced',
      encrypt: false,
      edit: (f) => {
        f['master.m3u8'] += '#EXT-X-STREAM-INF:BANDWIDTH=5000000,RESOLUTION=1920x1080\n1080p/index.m3u8\n';
        for (const path of [PL, SEG1, SEG2]) f[path.replace('720p', '1080p')] = f[path];
      },
      expect: ['failed', 'master.m3u8 nombra 1080p, que no se anunció'],
    },
  ];
  const rendition = await makeHls();
  assert.match(rendition['720p/index.m3u8'], /#EXT-X-MEDIA-SEQUENCE:1\n[^]*seg_00002\.ts\n#EXT-X-ENDLIST/);
  for (const c of cases) {
    await t.test(c.name, async () => {
      const double = createServiceDouble();
      double.createApp({ slug: 'cifrada', encryptionEnabled: true }).grant('ana@mirelo.test', 'owner');
      const slug = c.encrypt ? 'cifrada' : 'radio-sur';
      const call = client(double, double.issueToken());
      const created = await call('POST', `/apps/${slug}/videos`, payload(c.encrypt ? { encrypt: true } : {}), { 'idempotency-key': c.name });
      const { id } = created.data;
      const key = c.encrypt ? Buffer.from(created.data.encryption.keyHex, 'hex') : null;
      if (c.encrypt) assert.deepEqual(created.data.encryption, { method: 'AES-128', keyHex: key.toString('hex'), keyUri: `mirelo-key://${id}`, ivMode: 'sequence' });

      const files = { ...rendition };
      if (c.encrypt) {
        files[PL] = files[PL].replace('#EXTINF', `${keyLine(id)}\n#EXTINF`);
        for (const [seq, path] of [[1, '720p/seg_00001.ts'], [2, '720p/seg_00002.ts']]) {
          if (!c.clear) files[path] = encrypt(files[path], key, seq + (c.ivShift ?? 0));
        }
      }
      c.edit?.(files, id);
      for (const [path, body] of Object.entries(files)) {
        if (path === c.skip) continue;
        const put = await call('PUT', `/apps/${slug}/videos/${id}/files/${path}`, new Uint8Array(Buffer.from(body)), { 'content-type': 'application/octet-stream' });
        assert.equal(put.status, 204, path);
        assert.match(put.headers.etag, /^"[0-9a-f]{32}"$/);
      }
      const done = await call('POST', `/apps/${slug}/videos/${id}/finalize`, {});
      assert.deepEqual([done.data.status, done.data.reason], c.expect);
      const read = await call('GET', `/apps/${slug}/videos/${id}`);
      assert.equal(read.data.status, c.expect[0]);
      assert.equal(read.data.files.length, Object.keys(files).length - (c.skip ? 1 : 0));
    });
  }
});

test('the original\'s parts, completed with their ETags, join into the source file', async () => {
  const double = createServiceDouble({ partSize: 1000 });
  const call = client(double, double.issueToken());
  const source = randomBytes(2500);
  const { data: { id, original } } = await call('POST', '/apps/radio-sur/videos', payload({ original: { bytes: source.length, name: 'a.mp4', contentType: 'video/mp4' } }));
  assert.deepEqual(original, { partSize: 1000, parts: 3 });

  const { data: { urls } } = await call('POST', `/apps/radio-sur/videos/${id}/original/parts`, { partNumbers: [3, 1, 2] });
  assert.deepEqual(urls.map((u) => u.partNumber), [3, 1, 2]);
  const done = [];
  for (const { partNumber, url, expiresAt } of urls) {
    const address = new URL(url);
    assert.equal(address.protocol, 'https:');
    assert.ok(address.hostname.endsWith('.storage.test'));
    assert.ok(address.pathname.includes('/originals/'));
    assert.ok(Date.parse(expiresAt) > Date.now() + 14 * 60_000);
    const part = source.subarray((partNumber - 1) * 1000, partNumber * 1000);
    const put = await double.handle({ method: 'PUT', url, headers: {}, body: new Uint8Array(part) });
    assert.equal(put.status, 200);
    done.push({ partNumber, etag: put.headers.etag });
  }

  const sorted = [...done].sort((a, b) => a.partNumber - b.partNumber);
  const wrongTag = sorted.map((p, i) => (i === 1 ? { ...p, etag: '"0"' } : p));
  assert.deepEqual((await call('POST', `/apps/radio-sur/videos/${id}/original/complete`, { parts: wrongTag })).data, { error: 'invalid_part' });
  assert.equal((await call('POST', `/apps/radio-sur/videos/${id}/original/complete`, { parts: done })).status, 422, 'unsorted parts are refused');
  const complete = await call('POST', `/apps/radio-sur/videos/${id}/original/complete`, { parts: sorted });
  assert.deepEqual(complete.data, { status: 'stored' });
  assert.ok(double.originalBytes(id).equals(source));
  assert.deepEqual((await call('GET', `/apps/radio-sur/videos/${id}`)).data.original, { status: 'stored' });
  assert.deepEqual((await call('POST', `/apps/radio-sur/videos/${id}/original`, { bytes: 2500, name: 'a.mp4', contentType: 'video/mp4' })).data, { error: 'original_exists' });
});

test('storage refuses an expired, tampered or abandoned part address', async (t) => {
  let now = Date.parse('2026-03-01T12:00:00Z');
  const double = createServiceDouble({ partSize: 1000, now: () => now });
  const call = client(double, double.issueToken());
  const { data: { id } } = await call('POST', '/apps/radio-sur/videos', payload({ original: { bytes: 1500, name: 'a.mp4', contentType: 'video/mp4' } }));
  const { data: { urls: [{ url }] } } = await call('POST', `/apps/radio-sur/videos/${id}/original/parts`, { partNumbers: [1] });
  const put = (address) => double.handle({ method: 'PUT', url: address, headers: {}, body: 'x'.repeat(1000) });

  const cases = [
    { name: 'valid', url, status: 200 },
    { name: 'other part number', url: url.replace('/1?', '/2?'), status: 403, code: 'SignatureDoesNotMatch' },
    { name: 'later expiry', url: url.replace(/expires=(\d+)/, (_, s) => `expires=${Number(s) + 600}`), status: 403, code: 'SignatureDoesNotMatch' },
    { name: 'bare provider domain', url: url.replace('mirelo-originals.storage.test', 'storage.test'), status: 404, code: 'NoSuchKey' },
    { name: 'expired', url, at: now + 901_000, status: 403, code: 'AccessDenied' },
    { name: 'aborted upload', url, abort: true, status: 404, code: 'NoSuchUpload' },
  ];
  for (const c of cases) {
    await t.test(c.name, async () => {
      if (c.at) now = c.at;
      if (c.abort) {
        now = Date.parse('2026-03-01T12:00:00Z');
        assert.equal((await call('POST', `/apps/radio-sur/videos/${id}/original/abort`, {})).status, 204);
      }
      const reply = await put(c.url);
      assert.equal(reply.status, c.status);
      if (c.code) {
        assert.match(reply.body, new RegExp(`<Code>${c.code}</Code>`));
        assert.equal(reply.headers.etag, undefined);
      }
    });
  }
});

test('a fault script answers the next calls of one route, then the route works again', async () => {
  const double = createServiceDouble();
  const call = client(double, double.issueToken());
  const { data: { id } } = await call('POST', '/apps/radio-sur/videos', payload());
  const route = 'PUT /apps/:slug/videos/:id/files/*';
  double.faults.script(route, [
    { status: 503, times: 2 },
    { status: 429, headers: { 'Retry-After': '3' } },
    { fault: 'reset' },
    { fault: 'reset-after-head' },
    { fault: 'malformed' },
  ], { match: '/seg_00002.ts' });

  const send = (path) => call('PUT', `/apps/radio-sur/videos/${id}/files/${path}`, new Uint8Array([0x47, 1, 2]));
  assert.equal((await send('720p/seg_00001.ts')).status, 204, 'another path is not scripted');
  assert.deepEqual((await send('720p/seg_00002.ts')).data, { error: 'server_error' });
  assert.equal((await send('720p/seg_00002.ts')).status, 503);
  const limited = await send('720p/seg_00002.ts');
  assert.deepEqual([limited.status, limited.headers['retry-after']], [429, '3']);
  await assert.rejects(send('720p/seg_00002.ts'), { code: 'ECONNRESET', phase: 'connect' });
  assert.equal(double.video(id).files.has('720p/seg_00002.ts'), false, 'a reset before the head is never processed');
  await assert.rejects(send('720p/seg_00002.ts'), { code: 'ECONNRESET', phase: 'body', status: 204 });
  assert.equal(double.video(id).files.has('720p/seg_00002.ts'), true, 'a reset after the head was processed');
  const malformed = await send('720p/seg_00002.ts');
  assert.equal(malformed.status, 200);
  assert.throws(() => JSON.parse(malformed.data));
  assert.equal(double.faults.pending(route), 0);
  assert.equal((await send('720p/seg_00002.ts')).status, 204);

  const log = double.requestsFor(route);
  assert.deepEqual(log.map((r) => [r.status, r.fault]), [
    [204, null], [503, null], [503, null], [429, null], [null, 'reset'], [204, 'reset-after-head'], [200, null], [204, null],
  ]);
  assert.equal(log[1].path, `/apps/radio-sur/videos/${id}/files/720p/seg_00002.ts`);
  assert.equal(log[1].bodyBytes, 3);
  assert.equal(log[1].headers.authorization.startsWith('Bearer '), true);
});

test('a gate holds concurrent calls so their number in flight can be asserted', async () => {
  const double = createServiceDouble();
  const call = client(double, double.issueToken());
  const { data: { id } } = await call('POST', '/apps/radio-sur/videos', payload());
  const route = 'PUT /apps/:slug/videos/:id/files/*';
  const gate = double.faults.gate(route);
  const sends = ['720p/seg_00001.ts', '720p/seg_00002.ts'].map((p) => call('PUT', `/apps/radio-sur/videos/${id}/files/${p}`, new Uint8Array([0x47])));
  await gate.waitForHeld(2);
  assert.equal(double.video(id).files.size, 0);
  gate.release();
  assert.deepEqual((await Promise.all(sends)).map((r) => r.status), [204, 204]);
  assert.equal(double.maxInFlight(route), 2);
});

test('sign-in: device code approved in the panel, browser login refused, e-mail code with a second factor', async () => {
  const double = createServiceDouble();
  const anon = client(double);
  const device = (await anon('POST', '/auth/device', { deviceName: 'Mac de Ana' })).data;
  assert.match(device.userCode, /^[A-Z]{4}-[A-Z]{4}$/);
  assert.deepEqual((await anon('POST', '/auth/token', { deviceCode: device.deviceCode })).data, { error: 'authorization_pending' });
  const page = await double.handle({ method: 'GET', url: device.verifyUrl, headers: {}, body: null });
  assert.match(page.body, /Mac de Ana/);
  await double.handle({ method: 'POST', url: 'https://mirelo.test/panel/approve', headers: { 'content-type': 'application/x-www-form-urlencoded' }, body: `code=${device.userCode}&decision=approve` });
  const session = (await anon('POST', '/auth/token', { deviceCode: device.deviceCode })).data;
  assert.equal(session.user.email, 'ana@mirelo.test');
  assert.equal(session.apps[0].slug, 'radio-sur');
  assert.equal((await client(double, session.token)('GET', '/apps')).status, 200);
  assert.deepEqual((await anon('POST', '/auth/token', { deviceCode: device.deviceCode })).data, { error: 'invalid_grant' });
  assert.equal((await client(double, session.token)('POST', '/auth/revoke', {})).status, 204);
  assert.equal((await client(double, session.token)('GET', '/apps')).status, 401);

  const browser = (await anon('POST', '/auth/browser', {})).data;
  double.denyLogin(browser.pollCode);
  assert.deepEqual((await anon('POST', '/auth/token', { pollCode: browser.pollCode })).data, { error: 'access_denied' });

  double.createUser({ email: 'beto@mirelo.test', name: 'Beto', mfaCode: '777000', apps: [{ slug: 'radio-sur', role: 'editor' }] });
  assert.equal((await anon('POST', '/auth/otp', { email: 'beto@mirelo.test' })).status, 204);
  const verify = (await anon('POST', '/auth/otp/verify', { email: 'beto@mirelo.test', code: double.otpFor('beto@mirelo.test') })).data;
  assert.equal(verify.mfaRequired, true);
  assert.deepEqual((await anon('POST', '/auth/mfa', { mfaTicket: verify.mfaTicket, code: '000000' })).data, { error: 'invalid_code' });
  const mfa = (await anon('POST', '/auth/mfa', { mfaTicket: verify.mfaTicket, code: '777000' })).data;
  assert.deepEqual(mfa.apps.map((a) => [a.slug, a.role]), [['radio-sur', 'editor']]);
});
