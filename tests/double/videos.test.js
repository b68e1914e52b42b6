import { test } from 'node:test';
import assert from 'node:assert/strict';
import { createServiceDouble } from './index.js';
import * as videos from './videos.js';
import { VIDEO, VIDEO_DETAIL, assertCovered, makeVideo, newState, runTable, videoPayload } from './table.js';

const error = (code) => ({ error: code });
const JPEG = new Uint8Array([0xff, 0xd8, 0xff, 0xe0, 1, 2, 3]);
const list = (n, nextCursor = null) => ({ videos: Array.from({ length: n }, () => VIDEO), nextCursor });
const ROWS = { 'row-1': { id: 'row-1', title: 'Destacados' }, 'row-2': { id: 'row-2', title: 'Noticias' } };

test('video routes: each request answers its status and body shape', async (t) => {
  const double = createServiceDouble({ pageSize: 2 });
  double.createUser({ email: 'vera@mirelo.test', name: 'Vera', apps: [{ slug: 'radio-sur', role: 'viewer' }] });
  double.createApp({ slug: 'cifrada', encryptionEnabled: true }).grant('ana@mirelo.test', 'owner');
  double.createApp({ slug: 'estrecha', galleryRows: [{ id: 'row-1', title: 'Única', capacity: 1 }] }).grant('ana@mirelo.test', 'owner');
  double.createApp({ slug: 'sin-galeria', galleryRows: null }).grant('ana@mirelo.test', 'owner');
  const state = newState({ token: double.issueToken(), viewer: double.issueToken('vera@mirelo.test') });
  const videoPath = (s, suffix = '') => `/apps/radio-sur/videos/${s.id}${suffix}`;
  const created = { id: /^vid-/, maxBytes: 2 ** 31 };

  const rows = [
    { name: 'an empty list', req: ['GET', '/apps/radio-sur/videos'], status: 200, body: list(0) },
    { name: 'create', req: ['POST', '/apps/radio-sur/videos', videoPayload({ tags: ['#Noticias ', 'noticias', ' Radio  en vivo'] }), { 'idempotency-key': 'k1' }], status: 201,
      body: created, then: (r, s) => { s.id = r.data.id; } },
    { name: 'create with the original', req: ['POST', '/apps/radio-sur/videos', videoPayload({ title: 'Segundo', original: { bytes: 10, name: 'a.mp4', contentType: 'video/mp4' } })], status: 201,
      body: { ...created, original: { partSize: 5 * 1024 * 1024, parts: 1 } }, then: (r, s) => { s.second = r.data.id; } },
    { name: 'asking for encryption where the app has none: no key', req: ['POST', '/apps/radio-sur/videos', videoPayload({ title: 'Tercero', encrypt: true })], status: 201, body: created },
    { name: 'create encrypted', req: ['POST', '/apps/cifrada/videos', videoPayload({ encrypt: true })], status: 201,
      body: { ...created, encryption: { method: 'AES-128', keyHex: /^[0-9a-f]{32}$/, keyUri: /^mirelo-key:\/\/vid-/, ivMode: 'sequence' } } },
    { name: 'create with a blank title', req: ['POST', '/apps/radio-sur/videos', videoPayload({ title: '  ' })], status: 422, body: error('invalid_title') },
    { name: 'create with eleven tags', req: ['POST', '/apps/radio-sur/videos', videoPayload({ tags: 'abcdefghijk'.split('') })], status: 422, body: error('too_many_tags') },
    { name: 'create without media figures', req: ['POST', '/apps/radio-sur/videos', videoPayload({ width: -1 })], status: 422, body: error('invalid_media') },
    { name: 'create with an unknown rendition', req: ['POST', '/apps/radio-sur/videos', videoPayload({ renditions: [{ name: '480p', segments: 1 }] })], status: 422, body: error('invalid_renditions') },
    { name: 'create as a viewer', token: (s) => s.viewer, req: ['POST', '/apps/radio-sur/videos', videoPayload()], status: 403, body: error('forbidden') },
    { name: 'create in an app of someone else', req: ['POST', '/apps/ajena/videos', videoPayload()], status: 404, body: error('app_not_found') },
    { name: 'the list, newest first, a page at a time', req: ['GET', '/apps/radio-sur/videos'], status: 200, body: list(2, /^[\w-]+$/),
      then: (r, s) => { assert.deepEqual(r.data.videos.map((v) => v.title), ['Tercero', 'Segundo']); s.cursor = r.data.nextCursor; } },
    { name: 'the next page', req: (s) => ['GET', `/apps/radio-sur/videos?cursor=${s.cursor}`], status: 200, body: list(1),
      then: (r, s) => assert.equal(r.data.videos[0].id, s.id) },
    { name: 'a bad cursor', req: ['GET', '/apps/radio-sur/videos?cursor=LTE'], status: 400, body: error('invalid_cursor') },
    { name: 'a bad status filter', req: ['GET', '/apps/radio-sur/videos?status=all'], status: 422, body: error('invalid_status') },
    { name: 'search by title', req: ['GET', '/apps/radio-sur/videos?q=SEGUN'], status: 200, body: list(1) },
    { name: 'filter by tag, accents and case aside', req: ['GET', '/apps/radio-sur/videos?tag=RADIO%20EN%20VIVO'], status: 200, body: list(1) },
    { name: 'the detail, for a writer', req: (s) => ['GET', videoPath(s)], status: 200,
      body: { ...VIDEO_DETAIL, status: 'uploading', files: [], tags: ['Noticias', 'Radio en vivo'], hlsUrl: null, share: { ...VIDEO_DETAIL.share, m3u8: null } } },
    { name: 'the detail, for a viewer: no share block', token: (s) => s.viewer, req: (s) => ['GET', videoPath(s)], status: 200, body: { ...VIDEO, files: [] } },
    { name: 'a video that does not exist', req: ['GET', '/apps/radio-sur/videos/vid-0'], status: 404, body: error('video_not_found') },
    { name: 'publish before ready', req: (s) => ['PATCH', videoPath(s), { published: true }], status: 409, body: error('not_ready') },
    { name: 'rows before ready', req: (s) => ['POST', videoPath(s, '/gallery-rows'), { rowIds: ['row-1'] }], status: 409, body: error('not_ready') },
    { name: 'change title, description, tags, schedule, share', req: (s) => ['PATCH', videoPath(s), { title: ' Nuevo ', description: 'd', tags: ['x'], publishAt: '2030-01-02T03:04:05.000Z', share: false }],
      status: 200, body: { ...VIDEO_DETAIL, title: 'Nuevo', description: 'd', tags: ['x'], publishAt: '2030-01-02T03:04:05Z', share: { ...VIDEO_DETAIL.share, enabled: false } },
      then: (r, s) => double.markReady(s.id) },
    { name: 'a bad schedule', req: (s) => ['PATCH', videoPath(s), { publishAt: 'mañana' }], status: 422, body: error('invalid_publish_at') },
    { name: 'a bad published value', req: (s) => ['PATCH', videoPath(s), { published: 'sí' }], status: 422, body: error('invalid_published') },
    { name: 'scheduled in the list', req: ['GET', '/apps/radio-sur/videos?status=scheduled'], status: 200, body: list(1) },
    { name: 'publish when ready: the schedule is dropped', req: (s) => ['PATCH', videoPath(s), { published: true }], status: 200,
      body: { ...VIDEO_DETAIL, status: 'ready', published: true, publishAt: null, hlsUrl: /\/media\/vid-[^/]+\/master\.m3u8$/ } },
    { name: 'a poster that is not a JPEG', req: (s) => ['PUT', videoPath(s, '/poster'), new Uint8Array([0x89, 0x50, 0x4e]), { 'content-type': 'image/png' }], status: 415, body: error('not_jpeg') },
    { name: 'the poster', req: (s) => ['PUT', videoPath(s, '/poster'), JPEG, { 'content-type': 'image/jpeg' }], status: 204, body: '' },
    { name: 'the poster served at the address the video gives', req: (s) => ['GET', `/media/${s.id}/poster.jpg`], status: 200,
      body: (b) => Buffer.isBuffer(b) && b.equals(Buffer.from(JPEG)), headers: { 'content-type': 'image/jpeg' } },
    { name: 'a media file that does not exist', req: (s) => ['GET', `/media/${s.id}/720p/seg_00009.ts`], status: 404, body: error('not_found') },
    { name: 'add to two rows', req: (s) => ['POST', videoPath(s, '/gallery-rows'), { rowIds: ['row-2', 'row-1'] }], status: 200, body: { galleryRows: [ROWS['row-2'], ROWS['row-1']] } },
    { name: 'add to an unknown row', req: (s) => ['POST', videoPath(s, '/gallery-rows'), { rowIds: ['row-9'] }], status: 422, body: error('unknown_row') },
    { name: 'add to no row', req: (s) => ['POST', videoPath(s, '/gallery-rows'), { rowIds: [] }], status: 422, body: error('invalid_rows') },
    { name: 'take out of one row', req: (s) => ['DELETE', videoPath(s, '/gallery-rows/row-2')], status: 200, body: { galleryRows: [ROWS['row-1']] } },
    { name: 'take out of an unknown row', req: (s) => ['DELETE', videoPath(s, '/gallery-rows/row-9')], status: 404, body: error('unknown_row') },
    { name: 'a full row', req: (s) => ['POST', `/apps/estrecha/videos/${s.narrow}/gallery-rows`, { rowIds: ['row-1'] }], status: 409, body: error('row_full') },
    { name: 'rows of an app without a gallery', req: (s) => ['POST', `/apps/sin-galeria/videos/${s.bare}/gallery-rows`, { rowIds: ['row-1'] }], status: 404, body: error('no_gallery') },
    { name: 'delete with the wrong confirmation', req: (s) => ['DELETE', videoPath(s, `?confirm=${s.second}`)], status: 400, body: error('confirm_mismatch') },
    { name: 'delete as a viewer', token: (s) => s.viewer, req: (s) => ['DELETE', videoPath(s, `?confirm=${s.id}`)], status: 403, body: error('forbidden') },
    { name: 'delete', req: (s) => ['DELETE', videoPath(s, `?confirm=${s.id}`)], status: 204, body: '' },
    { name: 'gone after the delete', req: (s) => ['GET', videoPath(s)], status: 404, body: error('video_not_found') },
  ];

  // The full row holds one ready video already; the app without a gallery has one ready video.
  const full = await makeVideo(double, 'estrecha', { ready: true });
  double.video(full).galleryRows.push('row-1');
  state.narrow = await makeVideo(double, 'estrecha', { ready: true });
  state.bare = await makeVideo(double, 'sin-galeria', { ready: true });
  await runTable(t, double, state, rows);
  assertCovered(videos, state.hits);
});

test('seeded videos are listed newest first, filtered like uploads, with poster addresses that expire after an hour', async () => {
  let clock = Date.parse('2026-03-10T12:00:00Z');
  const double = createServiceDouble({ now: () => clock });
  const token = double.issueToken();
  const get = async (url) => double.handle({ method: 'GET', url, headers: { authorization: `Bearer ${token}` }, body: null });
  const jpeg = Buffer.from([0xff, 0xd8, 0xff, 0xd9]);
  const ids = double.seedVideos('radio-sur', [
    { title: 'Culto del domingo', published: true, tags: ['culto'], poster: jpeg, durationSec: 3605, createdAt: '2026-03-01T15:00:00Z' },
    { title: 'Estudio programado', publishAt: '2026-03-20T22:00:00Z' },
    { title: 'Falló', status: 'failed', reason: 'Falta 720p/seg_00002.ts' },
  ]);
  assert.throws(() => double.seedVideos('nada', [{ title: 'x' }]), /unknown app/);
  assert.throws(() => double.seedVideos('radio-sur', [{ title: 'x', status: 'raro' }]), /unknown status/);

  const listed = async (query = '') => JSON.parse((await get(`/api/studio/v1/apps/radio-sur/videos${query}`)).body).videos;
  assert.deepEqual((await listed()).map((v) => [v.id, v.status]), [[ids[2], 'failed'], [ids[1], 'ready'], [ids[0], 'ready']]);
  assert.deepEqual((await listed('?status=scheduled')).map((v) => v.title), ['Estudio programado']);
  assert.deepEqual((await listed('?tag=CULTO')).map((v) => v.title), ['Culto del domingo']);
  assert.deepEqual((await listed('?q=falló')).map((v) => v.reason), ['Falta 720p/seg_00002.ts']);

  const [first] = await listed('?status=published');
  assert.deepEqual([first.durationSec, first.createdAt, first.published], [3605, '2026-03-01T15:00:00Z', true]);
  const expires = Date.parse('2026-03-10T13:00:00Z') / 1000;
  assert.equal(first.posterUrl, `https://mirelo.test/media/${ids[0]}/poster.jpg?v=1&expires=${expires}`);
  assert.equal((await listed('?status=hidden')).length, 0);

  const fetchPoster = async () => get(first.posterUrl);
  const fresh = await fetchPoster();
  assert.deepEqual([fresh.status, Buffer.compare(fresh.body, jpeg)], [200, 0]);
  clock += 3599_000;
  assert.equal((await fetchPoster()).status, 200);
  clock += 1000;
  const stale = await fetchPoster();
  assert.deepEqual([stale.status, JSON.parse(stale.body)], [403, { error: 'expired' }]);
  // A new list gives a new address that works again.
  const [again] = await listed('?status=published');
  assert.equal((await get(again.posterUrl)).status, 200);
});

test('seeded share settings: the detail\'s share block follows the switch, encryption and the links the service has', async () => {
  const double = createServiceDouble();
  const token = double.issueToken();
  const call = async (method, url, body) => {
    const reply = await double.handle({
      method, url: `/api/studio/v1/apps/radio-sur/videos/${url}`, headers: { authorization: `Bearer ${token}`, ...(body ? { 'content-type': 'application/json' } : {}) },
      body: body ? Buffer.from(JSON.stringify(body)) : null,
    });
    return JSON.parse(reply.body);
  };
  const [open, off, locked, none, unavailable] = double.seedVideos('radio-sur', [
    { title: 'Abierto', published: true, original: 'stored', galleryRows: ['row-1'] },
    { title: 'Apagado', published: true, share: false },
    { title: 'Cifrado', published: true, encrypted: true },
    { title: 'Sin enlaces', published: true, shareLinks: 'none' },
    { title: 'Sin interruptor', published: true, shareLinks: 'unavailable' },
  ]);
  const first = await call('GET', open);
  assert.deepEqual([first.original, first.galleryRows, first.encrypted], [{ status: 'stored' }, [ROWS['row-1']], false]);
  assert.deepEqual(first.share, {
    enabled: true, available: true, published: true, encrypted: false,
    url: `https://mirelo.test/v/${open}`, embedCode: `<iframe src="https://mirelo.test/embed/${open}" allowfullscreen></iframe>`,
    m3u8: `https://mirelo.test/media/${open}/master.m3u8`,
  });
  assert.equal((await call('GET', off)).share.enabled, false);
  assert.deepEqual([(await call('GET', locked)).encrypted, (await call('GET', locked)).share.m3u8], [true, null]);
  assert.equal('share' in (await call('GET', none)), false);
  assert.equal((await call('GET', unavailable)).share.available, false);
  // The switch is the video's own: turning it on again answers the whole block.
  assert.equal((await call('PATCH', off, { share: true })).share.enabled, true);
  assert.equal(double.video(off).shareEnabled, true);
});
