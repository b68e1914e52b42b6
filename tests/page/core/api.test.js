import { test } from 'node:test';
import assert from 'node:assert/strict';

import {
  ApiError,
  MESSAGES,
  contentType,
  createApi,
  galleriesUrl,
  isOffline,
  isRetryable,
  panelUrl,
  sleep,
  toApiError,
  usedToken,
  withRetries,
} from '../../../src/core/api.js';
import { UNEXPECTED } from '../../../src/core/replies.js';
import { useFakeClock } from './fake-clock.js';

const BASE = 'https://mirelo.test/api/studio/v1';
const GENERIC = 'Mirelo no pudo completar la acción. Inténtalo de nuevo en unos minutos.';
const offline = () => new Error("Sin conexión con Mirelo: Couldn't connect to server");
const server = () => new ApiError(500, '', 'falló');

// A platform whose http answers from a script and records what was asked.
function scripted(answers = [], { token = 'tok-1' } = {}) {
  const calls = [];
  const platform = {
    async http(request) {
      calls.push({ ...request, at: Date.now() });
      const next = answers.length > 1 ? answers.shift() : answers[0];
      if (next instanceof Error) throw next;
      return next ?? { status: 200, body: '{}', etag: null };
    },
    async putFile(request) {
      calls.push({ kind: 'putFile', ...request });
      return answers.shift() ?? { status: 200, body: '', etag: null };
    },
    async putBytes(request) {
      calls.push({ kind: 'putBytes', ...request });
      return answers.shift() ?? { status: 200, body: '', etag: null };
    },
  };
  const api = createApi({ platform, base: BASE, getToken: async () => token });
  return { api, calls };
}

const json = (status, value) => ({ status, body: value === undefined ? '' : JSON.stringify(value), etag: null });

test('withRetries: attempts and waits by kind of failure', async (t) => {
  const cases = [
    { name: 'a 500 is tried 6 times over 31 s', fails: [server], calls: 6, ms: 31000, status: 500 },
    { name: 'a network failure 3 times', fails: [offline], calls: 3, ms: 3000, offline: true },
    { name: 'a 404 once', fails: [() => new ApiError(404, '', 'x')], calls: 1, ms: 0, status: 404 },
    {
      name: 'three 500s then a network failure stop at once',
      fails: [server, server, server, offline],
      calls: 4,
      ms: 7000,
      offline: true,
    },
    { name: 'ten attempts cap the waits at 30 s', fails: [server], attempts: 10, calls: 10, ms: 151000, status: 500 },
    { name: 'a 429 is retried', fails: [() => new ApiError(429, '', 'x')], calls: 6, ms: 31000, status: 429 },
  ];
  for (const c of cases) {
    await t.test(c.name, async (t) => {
      const clock = useFakeClock(t);
      let calls = 0;
      const retries = [];
      const fn = async () => {
        const make = c.fails[Math.min(calls, c.fails.length - 1)];
        calls += 1;
        throw make();
      };
      const onRetry = (err, i) => retries.push(i);
      const { error } = await clock.settle(withRetries(fn, { attempts: c.attempts, onRetry }));
      assert.equal(calls, c.calls);
      assert.equal(clock.elapsed(), c.ms);
      assert.deepEqual(retries, Array.from({ length: c.calls - 1 }, (_, i) => i + 1));
      if (c.offline) assert.ok(isOffline(error));
      else assert.equal(error.status, c.status);
    });
  }
});

test('withRetries: success after failures returns the value', async (t) => {
  const clock = useFakeClock(t);
  let calls = 0;
  const fn = async () => {
    calls += 1;
    if (calls < 3) throw server();
    return 'listo';
  };
  const { value } = await clock.settle(withRetries(fn));
  assert.equal(value, 'listo');
  assert.equal(clock.elapsed(), 3000);
});

test('withRetries: an abort during a wait rejects with AbortError', async (t) => {
  const clock = useFakeClock(t);
  const controller = new AbortController();
  let calls = 0;
  const run = withRetries(
    async () => {
      calls += 1;
      throw server();
    },
    { signal: controller.signal },
  );
  await clock.flush();
  clock.tick(500);
  controller.abort();
  const { error } = await clock.settle(run);
  assert.equal(error.name, 'AbortError');
  assert.equal(error.message, 'Cancelado');
  assert.equal(calls, 1);
});

test('withRetries: a failure after the abort reports the cancellation, not its own error', async () => {
  const controller = new AbortController();
  const err = await withRetries(async () => {
    controller.abort();
    throw new ApiError(404, '', 'x');
  }, { signal: controller.signal }).catch((e) => e);
  assert.equal(err.name, 'AbortError');
});

test('sleep: an aborted signal rejects at once and clears the timer', async (t) => {
  const clock = useFakeClock(t);
  const controller = new AbortController();
  controller.abort();
  await assert.rejects(sleep(1000, controller.signal), { name: 'AbortError', message: 'Cancelado' });
  const later = new AbortController();
  const waiting = sleep(5000, later.signal);
  later.abort();
  await assert.rejects(waiting, { name: 'AbortError' });
  const { value } = await clock.settle(sleep(2000));
  assert.equal(value, undefined);
  assert.equal(clock.elapsed(), 2000);
});

test('toApiError: message, then status table, then reason, then the generic text', () => {
  const cases = [
    { status: 403, body: '{"error":"forbidden"}', code: 'forbidden', message: MESSAGES[403] },
    { status: 403, body: '{"error":"forbidden","message":"Solo la dueña puede"}', code: 'forbidden', message: 'Solo la dueña puede' },
    { status: 404, body: '{"reason":"gone"}', code: '', message: 'El video ya no existe en Mirelo.' },
    { status: 418, body: '{"reason":"Soy una tetera"}', code: '', message: 'Soy una tetera' },
    { status: 418, body: '<html>oops</html>', code: '', message: GENERIC },
    { status: 502, body: '', code: '', message: GENERIC },
    { status: 507, body: 'null', code: '', message: 'No queda espacio disponible para este video.' },
  ];
  for (const c of cases) {
    const err = toApiError(c.status, c.body);
    assert.ok(err instanceof ApiError && err instanceof Error);
    assert.deepEqual([err.status, err.code, err.message], [c.status, c.code, c.message], c.body);
  }
});

test('isOffline and isRetryable', () => {
  const abort = new DOMException('Cancelado', 'AbortError');
  const cases = [
    [offline(), true, true],
    [new Error('TypeError: Failed to fetch'), true, true],
    [Object.assign(new Error('x'), { network: true }), true, true],
    [new Error('algo Sin conexión después'), false, true],
    // The host's refusals of a request it never sent are no lost connection.
    [new Error('Dirección no válida'), false, true],
    [new Error('Encabezado HTTP no válido: content-length'), false, true],
    [new Error('Respuesta del servicio demasiado grande (más de 16 MiB)'), false, true],
    [new ApiError(503, '', 'Sin conexión con Mirelo'), false, true],
    [new ApiError(408, '', 'x'), false, true],
    [new ApiError(429, '', 'x'), false, true],
    [new ApiError(409, '', 'x'), false, false],
    [new ApiError(401, '', 'x'), false, false],
    [abort, false, false],
    [new SyntaxError('Unexpected token'), false, true],
    [null, false, true],
  ];
  for (const [err, off, retry] of cases) {
    assert.equal(isOffline(err), off, String(err?.message));
    assert.equal(isRetryable(err), retry, String(err?.message));
  }
});

test('waitForToken: polling rhythm and endings', async (t) => {
  const pending = json(400, { error: 'authorization_pending' });
  const session = json(200, { token: 'nuevo', user: { email: 'a@b.c' } });
  const cases = [
    {
      name: 'sleeps before each poll at the request interval',
      request: { deviceCode: 'd1', interval: 2 },
      answers: [pending, pending, session],
      at: [2000, 4000, 6000],
    },
    {
      name: 'the floor applies to a short interval, 5 s when absent',
      request: { deviceCode: 'd1' },
      min: 7000,
      answers: [pending, session],
      at: [7000, 14000],
    },
    {
      name: 'slow_down twice: polls every 12 s',
      request: { pollCode: 'p1', interval: 2 },
      answers: [json(400, { error: 'slow_down' }), json(400, { error: 'slow_down' }), pending, session],
      at: [2000, 9000, 21000, 33000],
      body: { pollCode: 'p1' },
    },
    {
      name: 'a 429 adds 5 s',
      request: { deviceCode: 'd1', interval: 1 },
      answers: [json(429, {}), session],
      at: [1000, 7000],
    },
    {
      name: 'network failures, server errors and empty successes keep the wait',
      request: { deviceCode: 'd1', interval: 1 },
      answers: [offline(), json(502, {}), json(200, {}), session],
      at: [1000, 2000, 3000, 4000],
    },
    {
      name: 'access_denied',
      request: { deviceCode: 'd1', interval: 1 },
      answers: [pending, json(400, { error: 'access_denied' })],
      at: [1000, 2000],
      error: 'Rechazaste el acceso en el panel.',
    },
    {
      name: 'expired_token stops polling',
      request: { deviceCode: 'd1', interval: 1 },
      answers: [json(400, { error: 'expired_token' })],
      at: [1000],
      error: 'La autorización venció. Inténtalo de nuevo.',
    },
    {
      name: 'the deadline',
      request: { deviceCode: 'd1', interval: 2, expiresIn: 10 },
      answers: [pending],
      at: [2000, 4000, 6000, 8000, 10000],
      error: 'La autorización venció. Inténtalo de nuevo.',
    },
    {
      name: 'a refusal that is not retryable ends the wait',
      request: { deviceCode: 'd1', interval: 1 },
      answers: [json(400, { error: 'invalid_grant', message: 'Código desconocido' })],
      at: [1000],
      error: 'Código desconocido',
    },
  ];
  for (const c of cases) {
    await t.test(c.name, async (t) => {
      const clock = useFakeClock(t);
      const start = Date.now();
      const { api, calls } = scripted([...c.answers]);
      const outcome = await clock.settle(api.waitForToken(c.request, { minIntervalMs: c.min ?? 1000 }));
      assert.deepEqual(calls.map((call) => call.at - start), c.at);
      for (const call of calls) {
        assert.equal(call.method, 'POST');
        assert.equal(call.url, `${BASE}/auth/token`);
        assert.deepEqual(Object.keys(call.headers), ['content-type']);
        assert.deepEqual(JSON.parse(call.body), c.body ?? { deviceCode: 'd1' });
      }
      if (c.error) assert.equal(outcome.error?.message, c.error);
      else assert.equal(outcome.value.token, 'nuevo');
    });
  }
});

test('waitForToken: a cancel during the sleep ends the wait', async (t) => {
  const clock = useFakeClock(t);
  const { api, calls } = scripted([json(400, { error: 'authorization_pending' })]);
  const controller = new AbortController();
  const waiting = api.waitForToken({ deviceCode: 'd1', interval: 5 }, { signal: controller.signal });
  await clock.flush();
  clock.tick(3000);
  controller.abort();
  const { error } = await clock.settle(waiting);
  assert.equal(error.name, 'AbortError');
  assert.equal(calls.length, 0);
});

test('endpoints: method, address, headers in order and body', async (t) => {
  const enc = 'mi%20app';
  const v = `/apps/${enc}/videos/v%2F1`;
  const cases = [
    ['startDeviceLogin', (api) => api.startDeviceLogin('Mac de Ana'), 'POST', '/auth/device', { deviceName: 'Mac de Ana' }, 'anon'],
    ['startDeviceLogin without a name', (api) => api.startDeviceLogin(undefined), 'POST', '/auth/device', {}, 'anon'],
    ['startBrowserLogin', (api) => api.startBrowserLogin('PC'), 'POST', '/auth/browser', { deviceName: 'PC' }, 'anon'],
    ['sendCode', (api) => api.sendCode('a@b.c'), 'POST', '/auth/otp', { email: 'a@b.c' }, 'anon'],
    ['verifyCode', (api) => api.verifyCode('a@b.c', '123456', 'PC'), 'POST', '/auth/otp/verify', { email: 'a@b.c', code: '123456', deviceName: 'PC' }, 'anon'],
    ['verifyMfa', (api) => api.verifyMfa('t1', '999'), 'POST', '/auth/mfa', { mfaTicket: 't1', code: '999' }, 'anon'],
    ['revoke', (api) => api.revoke(), 'POST', '/auth/revoke', {}],
    ['apps', (api) => api.apps(), 'GET', '/apps'],
    ['getVideo', (api) => api.getVideo('mi app', 'v/1'), 'GET', v],
    ['deleteVideo', (api) => api.deleteVideo('mi app', 'v/1'), 'DELETE', `${v}?confirm=v%2F1`],
    ['updateVideo', (api) => api.updateVideo('mi app', 'v/1', { title: 'T' }), 'PATCH', v, { title: 'T' }],
    ['originalStart', (api) => api.originalStart('mi app', 'v/1', { bytes: 9, name: 'a.mp4', contentType: 'video/mp4' }), 'POST', `${v}/original`, { bytes: 9, name: 'a.mp4', contentType: 'video/mp4' }],
    ['originalParts', (api) => api.originalParts('mi app', 'v/1', [1, 2]), 'POST', `${v}/original/parts`, { partNumbers: [1, 2] }],
    ['originalComplete', (api) => api.originalComplete('mi app', 'v/1', [{ partNumber: 1, etag: '"e"' }]), 'POST', `${v}/original/complete`, { parts: [{ partNumber: 1, etag: '"e"' }] }],
    ['originalAbort', (api) => api.originalAbort('mi app', 'v/1'), 'POST', `${v}/original/abort`, {}],
    ['galleryRows', (api) => api.galleryRows('mi app'), 'GET', `/apps/${enc}/gallery-rows`],
    ['addToGalleryRows', (api) => api.addToGalleryRows('mi app', 'v/1', ['r1']), 'POST', `${v}/gallery-rows`, { rowIds: ['r1'] }],
    ['removeFromGalleryRow', (api) => api.removeFromGalleryRow('mi app', 'v/1', 'r/2'), 'DELETE', `${v}/gallery-rows/r%2F2`],
    ['deleteSubtitles', (api) => api.deleteSubtitles('mi app', 'v/1', { ifMatch: '"e1"' }), 'DELETE', `${v}/subtitles/es`, undefined, ['authorization', 'if-match']],
    ['stats', (api) => api.stats('mi app', 'v/1', 30), 'GET', `${v}/stats?days=30`],
    ['templates', (api) => api.templates('mi app'), 'GET', `/apps/${enc}/templates`],
    ['createTemplate', (api) => api.createTemplate('mi app', { name: 'N' }), 'POST', `/apps/${enc}/templates`, { name: 'N' }],
    ['updateTemplate', (api) => api.updateTemplate('mi app', 't/1', { name: 'N' }), 'PATCH', `/apps/${enc}/templates/t%2F1`, { name: 'N' }],
    ['deleteTemplate', (api) => api.deleteTemplate('mi app', 't/1'), 'DELETE', `/apps/${enc}/templates/t%2F1`],
    ['tags', (api) => api.tags('mi app'), 'GET', `/apps/${enc}/tags`],
    ['appStats', (api) => api.appStats('mi app', 7), 'GET', `/apps/${enc}/stats?days=7`],
    ['usage', (api) => api.usage('mi app'), 'GET', `/apps/${enc}/usage`],
    ['videoKey', (api) => api.videoKey('mi app', 'v/1'), 'GET', `${v}/encryption`],
    ['finalize', (api) => api.finalize('mi app', 'v/1'), 'POST', `${v}/finalize`, {}],
    ['createVideo', (api) => api.createVideo('mi app', { title: 'T' }, 'k-1'), 'POST', `/apps/${enc}/videos`, { title: 'T' }, ['authorization', 'idempotency-key', 'content-type']],
    ['listVideos with filters', (api) => api.listVideos('mi app', { q: 'a b', tag: '', status: 'ready' }), 'GET', `/apps/${enc}/videos?status=ready&q=a+b`],
    ['listVideos without filters', (api) => api.listVideos('mi app'), 'GET', `/apps/${enc}/videos`],
  ];
  // The replies that are checked need their fields; every other call is answered with {}.
  const replies = { getVideo: { id: 'v1', title: 'T' }, createVideo: { id: 'v1' } };
  for (const [name, invoke, method, path, body, headerKeys] of cases) {
    await t.test(name, async () => {
      const { api, calls } = scripted([json(200, replies[name] ?? {})]);
      await invoke(api);
      assert.equal(calls.length, 1);
      const [call] = calls;
      assert.equal(call.method, method);
      assert.equal(call.url, BASE + path);
      const anonymous = headerKeys === 'anon';
      const keys = Array.isArray(headerKeys)
        ? headerKeys
        : [...(anonymous ? [] : ['authorization']), ...(body === undefined ? [] : ['content-type'])];
      assert.deepEqual(Object.keys(call.headers), keys);
      if (!anonymous) assert.equal(call.headers.authorization, 'Bearer tok-1');
      if (body === undefined) assert.equal(call.body, null);
      else {
        assert.equal(call.headers['content-type'], 'application/json');
        assert.deepEqual(JSON.parse(call.body), body);
      }
    });
  }
});

test('replies: empty body, parse errors, lists and subtitles', async () => {
  let { api } = scripted([{ status: 204, body: '', etag: null }]);
  assert.deepEqual(await api.updateVideo('s', 'v', { title: 'T' }), {});

  // A body that is not JSON fails in Spanish, and is worth another try.
  ({ api } = scripted([{ status: 200, body: 'no es json', etag: null }]));
  const parse = await api.apps().catch((e) => e);
  assert.equal(parse.message, UNEXPECTED);
  assert.ok(isRetryable(parse));

  ({ api } = scripted([json(200, { videos: [{ id: 'v1', title: 'Uno' }] })]));
  assert.deepEqual(await api.listVideos('s'), { videos: [{ id: 'v1', title: 'Uno' }], nextCursor: null });

  let calls;
  ({ api, calls } = scripted([json(404, { error: 'not_found' }), { status: 200, body: 'WEBVTT\n', etag: '"e7"' }]));
  assert.equal(await api.getSubtitles('s', 'v'), null);
  assert.deepEqual(await api.getSubtitles('s', 'v'), { text: 'WEBVTT\n', etag: '"e7"' });
  assert.deepEqual(Object.keys(calls[0].headers), ['authorization']);

  ({ api, calls } = scripted([json(412, {}), json(200, { id: 'v' })]));
  const conflict = await api.putSubtitles('s', 'v', 'WEBVTT\n', { ifMatch: '"e1"' }).catch((e) => e);
  assert.equal(conflict.message, 'Alguien cambió estos subtítulos.');
  assert.deepEqual(await api.putSubtitles('s', 'v', 'WEBVTT\n'), { id: 'v' });
  assert.deepEqual(calls[0].headers, { authorization: 'Bearer tok-1', 'content-type': 'text/vtt', 'if-match': '"e1"' });
  assert.deepEqual(Object.keys(calls[1].headers), ['authorization', 'content-type']);
  assert.equal(calls[1].body, 'WEBVTT\n');
});

test('uploads: content type, address and status check', async () => {
  const { api, calls } = scripted([
    { status: 200, body: '', etag: null },
    { status: 413, body: '{"error":"too_large"}', etag: null },
    { status: 201, body: '', etag: null },
  ]);
  const signal = new AbortController().signal;
  await api.putFile('s', 'v1', '720p/seg_00001.ts', '/w/job/720p/seg_00001.ts', signal);
  const err = await api.putBytes('s', 'v1', 'master.m3u8', new Uint8Array([1]), signal).catch((e) => e);
  await api.putPoster('s', 'v1', '/w/job/poster.jpg');
  assert.equal(calls[0].url, `${BASE}/apps/s/videos/v1/files/720p/seg_00001.ts`);
  assert.deepEqual(calls[0].headers, { authorization: 'Bearer tok-1', 'content-type': 'video/mp2t' });
  assert.equal(calls[0].signal, signal);
  assert.deepEqual([err.status, err.code, err.message], [413, 'too_large', 'El archivo es demasiado grande para Mirelo.']);
  assert.equal(calls[1].headers['content-type'], 'application/vnd.apple.mpegurl');
  assert.equal(calls[2].url, `${BASE}/apps/s/videos/v1/poster`);
  assert.deepEqual(calls[2].headers, { authorization: 'Bearer tok-1', 'content-type': 'image/jpeg' });
});

test('a missing token fails as a 401 without a request; refusals remember their token', async () => {
  const { api, calls } = scripted([json(200, {})], { token: null });
  for (const call of [() => api.apps(), () => api.putFile('s', 'v', 'a.ts', '/w/a.ts'), () => api.getSubtitles('s', 'v')]) {
    const err = await call().catch((e) => e);
    assert.deepEqual([err.status, err.code, err.message], [401, 'no_token', MESSAGES[401]]);
    assert.equal(usedToken(err), null);
  }
  assert.equal(calls.length, 0);

  const refused = scripted([json(401, { error: 'invalid_token' })], { token: 'viejo' });
  const err = await refused.api.apps().catch((e) => e);
  assert.equal(usedToken(err), 'viejo');
  assert.equal(JSON.stringify(err).includes('viejo'), false);
  const anonymous = await refused.api.sendCode('a@b.c').catch((e) => e);
  assert.equal(usedToken(anonymous), undefined);
});

test('native errors pass through unchanged', async () => {
  const { api } = scripted([new Error('Dirección no permitida')]);
  await assert.rejects(api.apps(), { message: 'Dirección no permitida' });
});

test('contentType, panelUrl and galleriesUrl', () => {
  const types = [
    ['a/master.m3u8', 'application/vnd.apple.mpegurl'],
    ['720p/seg_00001.ts', 'video/mp2t'],
    ['poster.jpg', 'image/jpeg'],
    ['subs/es.vtt', 'text/vtt'],
    ['init.mp4', 'video/mp4'],
    ['chunk.m4s', 'video/mp4'],
    ['cover.jpeg', 'application/octet-stream'],
    ['m3u8', 'application/octet-stream'],
  ];
  for (const [path, type] of types) assert.equal(contentType(path), type, path);
  assert.equal(
    panelUrl('https://mirelo.test:8443/api/studio/v1', 'radio sur', 'v/1'),
    'https://mirelo.test:8443/admin/radio%20sur#/videoteca?video=v%2F1',
  );
  assert.equal(galleriesUrl(BASE, 'radio-sur'), 'https://mirelo.test/admin/radio-sur#/galeria-tv');
});
