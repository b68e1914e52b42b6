import { test } from 'node:test';
import { createHash } from 'node:crypto';
import assert from 'node:assert/strict';
import { createServiceDouble } from './index.js';
import * as controls from './controls.js';
import { ISO, assertCovered, client, makeVideo, newState, runTable } from './table.js';

const error = (code) => ({ error: code });
const failed = { error: 'control_failed', message: String };
const LOGGED = {
  seq: Number, method: String, url: String, host: String, path: String, query: Object, route: String, params: Object, headers: Object,
  bodyBytes: Number, start: Number, end: (v) => v === null || typeof v === 'number', inFlight: Number, inFlightRoute: Number,
  status: (v) => v === null || typeof v === 'number', fault: (v) => v === null || typeof v === 'string',
  connection: (v) => v === null || Number.isInteger(v),
};

test('the test controls answer only when turned on', async () => {
  const reply = await client(createServiceDouble())('GET', '/__double/model');
  assert.deepEqual([reply.status, reply.data], [404, error('not_found')]);
});

test('control routes: each request answers its status and body shape, and acts on the double', async (t) => {
  const double = createServiceDouble({ controls: true });
  const state = newState({ token: null });
  const api = (path, token, body) => client(double, token)(body ? 'POST' : 'GET', path, body);
  state.id = await makeVideo(double, 'radio-sur', { ready: true });
  state.unfinished = await makeVideo(double);
  const device = (await api('/auth/device', null, {})).data;
  const browser = (await api('/auth/browser', null, {})).data;

  const rows = [
    { name: 'add a user', req: ['POST', '/__double/users', { email: 'Cami@mirelo.test', name: 'Cami', apps: [{ slug: 'radio-sur', role: 'editor' }] }], status: 200,
      body: { id: /^usr-/, email: 'cami@mirelo.test' } },
    { name: 'add an app', req: ['POST', '/__double/apps', { slug: 'nueva', name: 'Nueva', role: 'viewer', liveEnabled: true }], status: 200, body: { slug: 'nueva' } },
    { name: 'an app without a slug', req: ['POST', '/__double/apps', {}], status: 400, body: failed },
    { name: 'a token', req: ['POST', '/__double/token', { email: 'cami@mirelo.test' }], status: 200, body: { token: /^tok_/ },
      then: async (r, s) => {
        s.cami = r.data.token;
        assert.deepEqual((await api('/apps', s.cami)).data.apps.map((a) => [a.slug, a.role]), [['radio-sur', 'editor'], ['nueva', 'viewer']]);
      } },
    { name: 'a token of an unknown user', req: ['POST', '/__double/token', { email: 'nadie@mirelo.test' }], status: 400, body: failed },
    { name: 'session flags', req: ['POST', '/__double/session-flags', { statsEnabled: false }], status: 204, body: '',
      then: async (r, s) => assert.equal((await api('/apps', s.cami)).data.statsEnabled, false) },
    { name: 'revoke a token', req: (s) => ['POST', '/__double/revoke-token', { token: s.cami }], status: 204,
      then: async (r, s) => assert.equal((await api('/apps', s.cami)).status, 401) },
    { name: 'approve a device sign-in', req: ['POST', '/__double/approve', { code: device.userCode, email: 'cami@mirelo.test' }], status: 204,
      then: async () => assert.equal((await api('/auth/token', null, { deviceCode: device.deviceCode })).data.user.email, 'cami@mirelo.test') },
    { name: 'refuse a browser sign-in', req: ['POST', '/__double/approve', { code: browser.pollCode, deny: true }], status: 204,
      then: async () => assert.deepEqual((await api('/auth/token', null, { pollCode: browser.pollCode })).data, error('access_denied')) },
    { name: 'approve an unknown code', req: ['POST', '/__double/approve', { code: 'BBBB-BBBB' }], status: 400, body: failed },
    { name: 'expire a sign-in', req: () => ['POST', '/__double/expire-login', { code: state.late.pollCode }], status: 204,
      then: async () => assert.deepEqual((await api('/auth/token', null, { pollCode: state.late.pollCode })).data, error('expired_token')) },
    { name: 'the e-mail code sent', req: () => ['GET', '/__double/otp?email=ANA@mirelo.test'], status: 200, body: { code: '123456' } },
    { name: 'no e-mail code sent', req: ['GET', '/__double/otp?email=cami@mirelo.test'], status: 200, body: { code: null } },
    { name: 'script a fault', req: ['POST', '/__double/faults', { route: 'GET /apps', steps: [{ status: 503 }, { status: 502 }] }], status: 204,
      then: async () => assert.equal((await api('/apps', double.issueToken())).status, 503) },
    { name: 'a bad fault step', req: ['POST', '/__double/faults', { route: 'GET /apps', steps: [{ fault: 'nope' }] }], status: 400, body: failed },
    { name: 'clear the faults', req: ['POST', '/__double/faults/clear', { route: 'GET /apps' }], status: 204,
      then: async () => assert.equal((await api('/apps', double.issueToken())).status, 200) },
    { name: 'the request log, without bodies', req: ['GET', '/__double/requests'], status: 200,
      body: (log) => Array.isArray(log) && log.length > 0 && log.every((entry) => { try { return likeShape(entry); } catch { return false; } }) },
    { name: 'clear the log', req: ['POST', '/__double/requests/clear'], status: 204, then: () => assert.equal(double.requests.length, 0) },
    { name: 'a video\'s record', req: (s) => ['GET', `/__double/videos/${s.id}`], status: 200,
      body: { id: /^vid-/, slug: 'radio-sur', status: 'ready', reason: null, encrypted: false, published: false, publishAt: null, files: [], original: null, subtitles: null } },
    { name: 'someone else\'s subtitles', req: (s) => ['POST', '/__double/subtitles', { id: s.id, text: 'WEBVTT\n' }], status: 200, body: { etag: /^"[0-9a-f]{16}-\d+"$/ },
      then: (r, s) => assert.equal(double.video(s.id).subtitles.text, 'WEBVTT\n') },
    { name: 'views', req: (s) => ['POST', '/__double/views', { videoId: s.id, views: 3, minutes: 5, device: 'tv' }], status: 204,
      then: async () => assert.equal((await api('/apps/radio-sur/usage', double.issueToken())).data.minutesDeliveredMonth, 5) },
    { name: 'the usage fields of an app', req: ['POST', '/__double/usage', { slug: 'radio-sur', usage: { wallet: { balanceClp: 700 } } }], status: 204,
      then: async () => assert.deepEqual((await api('/apps/radio-sur/usage', double.issueToken())).data.wallet, { balanceClp: 700 }) },
    { name: 'the usage fields of an unknown app', req: ['POST', '/__double/usage', { slug: 'ajena', usage: {} }], status: 400, body: failed },
    { name: 'the model', req: ['GET', '/__double/model'], status: 200, body: { size: 96 * 1024, sha1: /^[0-9a-f]{40}$/, path: '/models/ggml-base.bin' } },
    { name: 'the model at a size', req: ['GET', '/__double/model?size=1000'], status: 200,
      body: { size: 1000, sha1: (v) => v === createHash('sha1').update(double.model.bytes.subarray(0, 1000)).digest('hex'), path: '/models/size/1000/ggml-base.bin' } },
    { name: 'the model at no size', req: ['GET', '/__double/model?size=0'], status: 404, body: error('not_found') },
    { name: 'the clean-up of unfinished videos', req: ['POST', '/__double/clean-up'], status: 200, body: (b) => JSON.stringify(b) === JSON.stringify({ removed: [state.unfinished] }) },
    { name: 'seed finished videos with a poster', req: ['POST', '/__double/seed-videos', { slug: 'radio-sur', videos: [
      { title: 'Sembrado', published: true, posterBase64: Buffer.from([0xff, 0xd8, 0xff]).toString('base64') }, { title: 'Oculto' }] }], status: 200,
      body: { ids: (ids) => Array.isArray(ids) && ids.length === 2 && ids.every((id) => /^vid-/.test(id)) },
      then: (r) => {
        const [shown, hidden] = r.data.ids.map((id) => double.video(id));
        assert.deepEqual([shown.status, shown.published, [...shown.poster]], ['ready', true, [0xff, 0xd8, 0xff]]);
        assert.deepEqual([hidden.title, hidden.published, hidden.poster], ['Oculto', false, null]);
      } },
    { name: 'seed into an unknown app', req: ['POST', '/__double/seed-videos', { slug: 'nada', videos: [{ title: 'x' }] }], status: 400, body: failed },
    { name: 'a cut without a length', req: ['POST', '/__double/cut', {}], status: 400, body: failed },
    { name: 'cut the network for a moment', req: ['POST', '/__double/cut', { ms: 150 }], status: 204,
      then: async () => {
        await assert.rejects(api('/apps', double.issueToken()), { code: 'ECONNREFUSED' });
        await new Promise((resolve) => setTimeout(resolve, 200));
        assert.equal((await api('/apps', double.issueToken())).status, 200);
      } },
    { name: 'remove a video', req: (s) => ['POST', '/__double/remove-video', { id: s.id }], status: 200, body: { removed: true } },
    { name: 'remove it again', req: (s) => ['POST', '/__double/remove-video', { id: s.id }], status: 200, body: { removed: false } },
    { name: 'the record of a removed video', req: (s) => ['GET', `/__double/videos/${s.id}`], status: 404, body: error('video_not_found') },
    { name: 'an unknown control', req: ['POST', '/__double/nothing', {}], status: 404, body: error('not_found') },
  ];
  state.late = (await api('/auth/browser', null, {})).data;
  await api('/auth/otp', null, { email: 'ana@mirelo.test' });
  await runTable(t, double, state, rows);
  assertCovered(controls, state.hits);
});

function likeShape(entry) {
  assert.deepEqual(Object.keys(entry).sort(), Object.keys(LOGGED).sort());
  for (const [key, shape] of Object.entries(LOGGED)) {
    if (shape === Number || shape === String) assert.equal(typeof entry[key], shape.name.toLowerCase(), key);
    else if (shape === Object) assert.equal(typeof entry[key], 'object', key);
    else assert.ok(shape(entry[key]), key);
  }
  assert.ok(ISO.test(new Date(entry.start).toISOString()));
  return true;
}
