// Shared by the double's own tests: a client over the in-process way in, a shape matcher, and
// tables of requests with the status and body shape each must answer.
import assert from 'node:assert/strict';
import { API_PREFIX, createRouter } from './http.js';

export const ORIGIN = 'https://mirelo.test';
export const BASE = `${ORIGIN}${API_PREFIX}`;

/** A client over the in-process way in; JSON bodies are sent labelled, JSON replies parsed. */
export function client(double, token) {
  return async (method, path, body, headers = {}) => {
    const raw = body === undefined || body === null || typeof body === 'string' || body instanceof Uint8Array;
    const reply = await double.handle({
      method,
      url: addressOf(path),
      headers: {
        ...(token ? { authorization: `Bearer ${token}` } : {}),
        ...(raw ? {} : { 'content-type': 'application/json' }),
        ...headers,
      },
      body: body === undefined ? null : raw ? body : JSON.stringify(body),
    });
    let data = reply.body;
    try { if (data && /json/.test(reply.headers['content-type'] ?? '')) data = JSON.parse(data); } catch { /* kept as text */ }
    return { status: reply.status, data, headers: reply.headers };
  };
}

/** API paths ("/apps…", "/auth…") go under the API base, other paths to the web origin; full addresses stay. */
export function addressOf(path) {
  if (/^https:\/\//.test(path)) return path;
  return /^\/(apps|auth)(\/|$|\?)/.test(path) ? `${BASE}${path}` : `${ORIGIN}${path}`;
}

export const ISO = /^\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}(\.\d{3})?Z$/;

/**
 * `actual` has the shape `expected`: a plain object has exactly its keys, each of that shape; an
 * array its length and items; String, Number and Boolean a value of that type; a RegExp a matching
 * text; any other function is a test of the value; anything else is compared as it is.
 */
export function like(actual, expected, at = 'body') {
  if (expected === String || expected === Number || expected === Boolean) {
    assert.equal(typeof actual, expected.name.toLowerCase(), `${at} is a ${expected.name}: ${JSON.stringify(actual)}`);
  } else if (expected instanceof RegExp) {
    assert.equal(typeof actual, 'string', `${at} is a text`);
    assert.match(actual, expected, at);
  } else if (typeof expected === 'function') {
    assert.ok(expected(actual), `${at} passes ${expected.name || 'its test'}: ${String(JSON.stringify(actual)).slice(0, 200)}`);
  } else if (Array.isArray(expected)) {
    assert.ok(Array.isArray(actual), `${at} is an array`);
    assert.equal(actual.length, expected.length, `${at} has ${expected.length} items`);
    expected.forEach((item, i) => like(actual[i], item, `${at}[${i}]`));
  } else if (expected && typeof expected === 'object' && !Buffer.isBuffer(expected)) {
    assert.ok(actual && typeof actual === 'object' && !Array.isArray(actual), `${at} is an object`);
    assert.deepEqual(Object.keys(actual).sort(), Object.keys(expected).sort(), `${at} keys`);
    for (const key of Object.keys(expected)) like(actual[key], expected[key], `${at}.${key}`);
  } else {
    assert.deepEqual(actual, expected, at);
  }
}

/**
 * Runs the rows in order, one subtest each. A row: { name, req: [method, path, body?, headers?] or
 * (state) => that, token?: (state) => token (else state.token; null for none), status, body?: shape,
 * headers?: { name: shape }, then?: (reply, state) => void }.
 */
export async function runTable(t, double, state, rows) {
  for (const row of rows) {
    await t.test(row.name, async () => {
      const [method, path, body, headers] = typeof row.req === 'function' ? row.req(state) : row.req;
      const token = row.token ? row.token(state) : row.token === null ? null : state.token;
      const reply = await client(double, token)(method, path, body, headers);
      assert.equal(reply.status, row.status, `${method} ${path}: ${JSON.stringify(reply.data)?.slice(0, 300)}`);
      if ('body' in row) like(reply.data, row.body);
      for (const [name, shape] of Object.entries(row.headers ?? {})) like(reply.headers[name], shape, `header ${name}`);
      state.hits.push({ method, path: addressOf(path), status: reply.status });
      await row.then?.(reply, state);
    });
  }
}

/** The route keys one module of the double registers, by area. */
export function routesOf(module) {
  const routers = Object.fromEntries(['api', 'web', 'storage', 'control'].map((area) => [area, createRouter(area)]));
  module.register(routers, {});
  return routers;
}

/** Every route of the module answered some row of the table with a 2xx status. */
export function assertCovered(module, hits) {
  const routers = routesOf(module);
  const answered = new Set();
  for (const hit of hits) {
    if (hit.status < 200 || hit.status > 299) continue;
    const url = new URL(hit.path);
    const path = url.pathname.startsWith(`${API_PREFIX}/`) ? url.pathname.slice(API_PREFIX.length) : url.pathname;
    for (const router of Object.values(routers)) {
      const found = router.match(hit.method, path);
      if (found?.route) answered.add(found.route.key);
    }
  }
  const keys = Object.values(routers).flatMap((r) => r.routes.map((x) => x.key));
  assert.ok(keys.length > 0);
  assert.deepEqual(keys.filter((k) => !answered.has(k)), [], 'routes no row answered with success');
}

export const newState = (extra = {}) => ({ hits: [], ...extra });

export const videoPayload = (over = {}) => ({
  title: 'Entrevista', durationSec: 12, width: 1280, height: 720, sourceBytes: 4000,
  renditions: [{ name: '720p', width: 1280, height: 720, bandwidth: 2_000_000, codecs: 'avc1.64001f,mp4a.40.2', segments: 2 }],
  segmentSec: 6,
  ...over,
});

/** A video of the app made through the API (optionally marked ready at once); answers its id. */
export async function makeVideo(double, slug = 'radio-sur', { ready = false, token = double.issueToken(), ...over } = {}) {
  const reply = await client(double, token)('POST', `/apps/${slug}/videos`, videoPayload(over));
  assert.equal(reply.status, 201, JSON.stringify(reply.data));
  if (ready) double.markReady(reply.data.id);
  return reply.data.id;
}

/** The video as the list answers it; `detail` adds files and, for writers, share. */
export const VIDEO = {
  id: /^vid-/, title: String, description: String, tags: Array.isArray, status: String, reason: (v) => v === null || typeof v === 'string',
  published: Boolean, publishAt: (v) => v === null || ISO.test(v), posterUrl: (v) => v === null || /^https:\/\/mirelo\.test\/media\//.test(v),
  durationSec: Number, width: Number, height: Number, createdAt: ISO, galleryRows: Array.isArray, subtitles: Array.isArray,
  original: (v) => v === null || typeof v.status === 'string', encrypted: Boolean, hlsUrl: (v) => v === null || /\/master\.m3u8$/.test(v),
};
export const SHARE = {
  enabled: Boolean, available: true, published: Boolean, encrypted: Boolean, url: /^https:\/\/mirelo\.test\/v\/vid-/,
  embedCode: /^<iframe src="https:\/\/mirelo\.test\/embed\/vid-/, m3u8: (v) => v === null || /\/master\.m3u8$/.test(v),
};
export const VIDEO_DETAIL = { ...VIDEO, files: Array.isArray, share: SHARE };
