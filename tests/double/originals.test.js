import { test } from 'node:test';
import assert from 'node:assert/strict';
import { randomBytes } from 'node:crypto';
import { createServiceDouble } from './index.js';
import * as originals from './originals.js';
import { ISO, assertCovered, makeVideo, newState, runTable } from './table.js';

const error = (code) => ({ error: code });
const ETAG = /^"[0-9a-f]{32}"$/;
const PART_URL = /^https:\/\/mirelo-originals\.storage\.test\/originals\/mpu-[\w]+\/[1-3]\?expires=\d+&sig=[0-9a-f]{40}$/;
const META = { bytes: 2500, name: 'entrevista.mov', contentType: 'video/quicktime' };
const xml = (code) => new RegExp(`^<\\?xml[^]*<Error><Code>${code}</Code><Message>[^<]+</Message></Error>$`);

test('original backup and storage routes: each request answers its status and body shape', async (t) => {
  const double = createServiceDouble({ partSize: 1000 });
  double.createApp({ slug: 'sin-respaldo', originalsEnabled: false }).grant('ana@mirelo.test', 'owner');
  const state = newState({ token: double.issueToken() });
  state.id = await makeVideo(double);
  state.other = await makeVideo(double);
  state.closed = await makeVideo(double, 'sin-respaldo');
  const source = randomBytes(2500);
  const path = (s, suffix, id = s.id) => `/apps/radio-sur/videos/${id}/original${suffix}`;
  const part = (n, bytes = source.subarray((n - 1) * 1000, n * 1000)) => (s) => ['PUT', s.urls[n], new Uint8Array(bytes)];
  const keepTag = (n) => (r, s) => { s.tags[n] = r.headers.etag; };
  const done = (s) => [1, 2, 3].map((n) => ({ partNumber: n, etag: s.tags[n] }));

  const rows = [
    { name: 'start', req: (s) => ['POST', path(s, ''), META], status: 201, body: { original: { partSize: 1000, parts: 3 } } },
    { name: 'start again while it uploads', req: (s) => ['POST', path(s, ''), META], status: 409, body: error('original_exists') },
    { name: 'start without a name', req: (s) => ['POST', path(s, '', s.other), { ...META, name: '' }], status: 400, body: error('invalid_original') },
    { name: 'start with a file over 50 GiB', req: (s) => ['POST', path(s, '', s.other), { ...META, bytes: 50 * 1024 ** 3 + 1 }], status: 413, body: error('original_too_large') },
    { name: 'start where the app keeps no originals', req: (s) => ['POST', `/apps/sin-respaldo/videos/${s.closed}/original`, META], status: 403, body: error('originals_disabled') },
    { name: 'part addresses', req: (s) => ['POST', path(s, '/parts'), { partNumbers: [3, 1, 2, 1] }], status: 200,
      body: { urls: Array(3).fill({ partNumber: Number, url: PART_URL, expiresAt: ISO }) },
      then: (r, s) => {
        assert.deepEqual(r.data.urls.map((u) => u.partNumber), [3, 1, 2]);
        s.urls = Object.fromEntries(r.data.urls.map((u) => [u.partNumber, u.url]));
        s.tags = {};
      } },
    { name: 'addresses of a part beyond the plan', req: (s) => ['POST', path(s, '/parts'), { partNumbers: [4] }], status: 422, body: error('invalid_parts') },
    { name: 'addresses of no part', req: (s) => ['POST', path(s, '/parts'), { partNumbers: [] }], status: 422, body: error('invalid_parts') },
    { name: 'addresses without an upload', req: (s) => ['POST', path(s, '/parts', s.other), { partNumbers: [1] }], status: 404, body: error('upload_not_found') },
    { name: 'part 1, short', req: part(1, source.subarray(0, 999)), status: 200, body: '', headers: { etag: ETAG }, then: keepTag(1) },
    { name: 'part 2', req: part(2), status: 200, body: '', headers: { etag: ETAG }, then: keepTag(2) },
    { name: 'part 3', req: part(3), status: 200, body: '', headers: { etag: ETAG }, then: keepTag(3) },
    { name: 'a part address with another signature', req: (s) => ['PUT', s.urls[1].replace(/sig=(\w)/, (m, c) => `sig=${c === '0' ? '1' : '0'}`), new Uint8Array(1)], status: 403, body: xml('SignatureDoesNotMatch') },
    { name: 'a storage path that is no part', req: (s) => ['PUT', s.urls[1].replace('/originals/', '/otros/'), new Uint8Array(1)], status: 404, body: xml('NoSuchKey') },
    { name: 'complete with a short part', req: (s) => ['POST', path(s, '/complete'), { parts: done(s) }], status: 422, body: error('part_size') },
    { name: 'part 1 again, whole', req: part(1), status: 200, headers: { etag: ETAG }, then: keepTag(1) },
    { name: 'complete with a wrong tag', req: (s) => ['POST', path(s, '/complete'), { parts: done(s).map((p, i) => (i ? p : { ...p, etag: '"0"' })) }], status: 422, body: error('invalid_part') },
    { name: 'complete with a part missing', req: (s) => ['POST', path(s, '/complete'), { parts: done(s).slice(1) }], status: 422, body: error('invalid_part') },
    { name: 'complete with tags unquoted', req: (s) => ['POST', path(s, '/complete'), { parts: done(s).map((p) => ({ ...p, etag: p.etag.replaceAll('"', '') })) }], status: 200,
      body: { status: 'stored' }, then: (r, s) => assert.ok(double.originalBytes(s.id).equals(source)) },
    { name: 'complete again', req: (s) => ['POST', path(s, '/complete'), { parts: [] }], status: 200, body: { status: 'stored' } },
    { name: 'addresses after it is stored', req: (s) => ['POST', path(s, '/parts'), { partNumbers: [1] }], status: 409, body: error('original_stored') },
    { name: 'abort after it is stored', req: (s) => ['POST', path(s, '/abort'), {}], status: 409, body: error('original_stored') },
    { name: 'start again after it is stored', req: (s) => ['POST', path(s, ''), META], status: 409, body: error('original_exists') },
    { name: 'a stored part address no longer takes bytes', req: part(2), status: 404, body: xml('NoSuchUpload') },
    { name: 'start another', req: (s) => ['POST', path(s, '', s.other), META], status: 201, body: { original: { partSize: 1000, parts: 3 } } },
    { name: 'abort it', req: (s) => ['POST', path(s, '/abort', s.other), {}], status: 204, body: '' },
    { name: 'abort twice', req: (s) => ['POST', path(s, '/abort', s.other), {}], status: 204 },
    { name: 'complete an aborted upload', req: (s) => ['POST', path(s, '/complete', s.other), { parts: [] }], status: 404, body: error('upload_not_found') },
    { name: 'the video tells the backup\'s state', req: (s) => ['GET', `/apps/radio-sur/videos/${s.other}`], status: 200,
      body: (v) => v.original?.status === 'aborted' },
  ];
  await runTable(t, double, state, rows);
  assertCovered(originals, state.hits);
});
