// The service double: one in-memory Mirelo service answering the studio API, the web
// panel, object storage and the model download, in process or over loopback HTTPS.
import { setTimeout as sleep } from 'node:timers/promises';
import { API_PREFIX, HttpError, createRouter, errorReply, json, text, toBuffer } from './http.js';
import { createStore, seed } from './store.js';
import { createFaults } from './faults.js';
import { defaultModelBytes, describeModel } from './model.js';
import * as auth from './auth.js';
import * as videos from './videos.js';
import * as uploads from './uploads.js';
import * as originals from './originals.js';
import * as subtitles from './subtitles.js';
import * as catalog from './catalog.js';
import * as account from './account.js';
import * as model from './model.js';
import * as controls from './controls.js';
import { startServer } from './server.js';

const DEFAULTS = {
  domain: 'mirelo.test',
  storageDomain: 'storage.test',
  now: () => Date.now(),
  seed: true,
  partSize: 5 * 1024 * 1024,
  partUrlTtlSec: 900,
  pollInterval: 1,
  loginExpiresIn: 600,
  enforcePollInterval: false,
  tokenTtlSec: 30 * 24 * 3600,
  otpCode: '123456',
  mfaTicketTtlSec: 300,
  pageSize: 24,
  posterUrlTtlSec: 3600,
  mediaHost: null,
  templateLimit: 50,
  model: null,
  controls: false,
};
const LOGGED_BODY = 64 * 1024;

export function createServiceDouble(opts = {}) {
  const options = { ...DEFAULTS, ...opts };
  const store = createStore(options);
  store.model = describeModel(options.model ? Buffer.from(options.model) : defaultModelBytes());
  const routers = {
    api: createRouter('api'),
    web: createRouter('web'),
    storage: createRouter('storage'),
    control: createRouter('control'),
  };
  for (const area of [auth, videos, uploads, originals, subtitles, catalog, account, model]) area.register(routers, store);
  if (options.seed) seed(store);

  const faults = createFaults();
  const requests = [];
  const active = new Map(); // route key -> count
  let inFlight = 0;
  let closed;
  const closing = new Promise((resolve) => { closed = resolve; });
  let server = null;
  let cut = false;
  let restoreTimer = null;

  const double = {
    options,
    faults,
    requests,
    get model() { return store.model; },
    get seedUser() { return store.seedUser; },
    get seedApp() { return store.seedApp; },
    get sessionFlags() { return store.sessionFlags; },
    get logins() { return store.logins; },
    routes: Object.values(routers).filter((r) => r !== routers.control).flatMap((r) => r.routes.map((x) => x.key)),

    createUser: store.createUser,
    createApp: store.createApp,
    grant: store.grant,
    issueToken: store.issueToken,
    revokeToken: (token) => { const t = store.tokens.get(token); if (t) t.revoked = true; },
    expireToken: (token) => { const t = store.tokens.get(token); if (t) t.expiresAt = store.now(); },
    approveLogin: (code, o) => store.approveLogin(code, o),
    denyLogin: (code) => store.denyLogin(code),
    expireLogin: (code) => store.expireLogin(code),
    otpFor: (email) => store.otpFor(email),
    video: (id) => store.videos.get(id) ?? null,
    videos: (slug) => [...store.videos.values()].filter((v) => !slug || v.slug === slug),
    removeVideo: (id) => store.removeVideo(id),
    cleanUpUnfinished: () => store.cleanUpUnfinished(),
    seedVideos: (slug, list) => store.seedVideos(slug, list),
    markReady: (id) => store.markReady(id),
    markFailed: (id, reason) => store.markFailed(id, reason),
    originalBytes: (id) => store.originalBytes(id),
    setSubtitles: (id, vtt) => store.setSubtitles(id, vtt),
    recordViews: (entry) => store.recordViews(entry),
    setUsage: (slug, usage) => store.setUsage(slug, usage),
    setModel: (bytes) => store.setModel(bytes),

    clearRequests() { requests.length = 0; },
    requestsFor(key) { return requests.filter((r) => r.route === key); },
    maxInFlight(key) {
      return requests.filter((r) => key === undefined || r.route === key)
        .reduce((n, r) => Math.max(n, key === undefined ? r.inFlight : r.inFlightRoute), 0);
    },

    /** In-process way in: a request object in, a reply object out; network faults reject. */
    async handle(input) {
      // A cut network reaches nothing but the controls, and nothing is logged.
      if (cut && areaOf(normalize(input, options), options) !== 'control') throw networkError('refuse');
      const call = begin(input);
      if (call.control) {
        const reply = await run(call.found, call.req);
        reply.afterSent?.();
        return toReply(reply);
      }
      try {
        const { step } = call;
        // No socket here: the body's slow arrival is played as time, the break inside it as an error.
        if (step?.readBps) await pause(call.req.body.length / step.readBps);
        const body = step?.fault === 'reset-in-body' ? call.req.body.subarray(0, step.afterBytes) : call.req.body;
        const { reply, fault } = await complete(call, body);
        if (fault === 'stall-after-head') {
          await closing;
          throw networkError('reset-after-head', reply);
        }
        if (fault) throw networkError(fault, reply);
        if (reply.truncateAt != null) throw networkError('reset-after-head', reply);
        if (step?.replyBps) await pause(Buffer.byteLength(reply.body ?? '') / step.replyBps);
        return toReply(reply);
      } finally {
        finish(call);
      }
    },

    /** Loopback HTTPS on 127.0.0.1 with a throw-away certificate authority. */
    async listen({ port = 0 } = {}) {
      if (server) throw new Error('the double is already listening');
      server = await startServer({ begin, complete, finish, run, port, closing });
      store.port = server.port;
      const origin = store.origin();
      return {
        port: server.port,
        origin,
        apiBase: `${origin}${API_PREFIX}`,
        storageDomain: options.storageDomain,
        mediaOrigin: store.mediaOrigin(),
        caPem: server.caPem,
        caFile: server.caFile,
        certFile: server.certFile,
        close: () => double.close(),
      };
    },

    /**
     * The network goes (connections refused, open ones broken) until restoreNetwork(), or for
     * `ms` milliseconds when given.
     */
    cutNetwork(ms) {
      if (ms !== undefined && !(Number.isFinite(ms) && ms > 0)) throw new TypeError('ms must be a positive number of milliseconds');
      clearTimeout(restoreTimer);
      restoreTimer = null;
      cut = true;
      server?.cutNetwork();
      if (ms !== undefined) restoreTimer = setTimeout(() => { double.restoreNetwork().catch(() => {}); }, ms);
    },

    async restoreNetwork() {
      clearTimeout(restoreTimer);
      restoreTimer = null;
      if (!cut) return;
      cut = false;
      await server?.restoreNetwork();
    },

    get networkCut() { return cut; },

    async close() {
      clearTimeout(restoreTimer);
      closed();
      faults.releaseAll();
      if (server) {
        const s = server;
        server = null;
        await s.close();
      }
    },
  };
  store.double = double;
  controls.register(routers, store);

  const pause = (seconds) => Promise.race([sleep(seconds * 1000), closing]);

  /**
   * A request whose head has arrived: it is logged and counted in flight from now on, while its
   * body may still be on its way, and its fault step (if any) is chosen.
   */
  function begin(input) {
    const req = normalize(input, options);
    const area = areaOf(req, options);
    if (area === 'control') {
      const found = options.controls ? routers.control.match(req.method, req.routePath) : null;
      return { control: true, req, found };
    }
    const found = routers[area].match(req.method, req.routePath);
    const routeKey = found?.route?.key ?? '*';
    const entry = {
      seq: requests.length + 1,
      method: req.method,
      url: req.url,
      host: req.host,
      path: req.routePath,
      query: Object.fromEntries(req.query),
      route: routeKey,
      params: found?.params ?? {},
      headers: { ...req.headers },
      bodyBytes: 0,
      bodyText: null,
      start: Date.now(),
      end: null,
      inFlight: ++inFlight,
      inFlightRoute: (active.get(routeKey) ?? 0) + 1,
      status: null,
      fault: null,
      connection: req.connection,
    };
    active.set(routeKey, entry.inFlightRoute);
    requests.push(entry);
    return { req, found, routeKey, entry, step: faults.take(routeKey, req), done: false };
  }

  function received(call, body) {
    const { req, entry } = call;
    req.body = body;
    entry.bodyBytes = body.length;
    entry.bodyText = body.length <= LOGGED_BODY && isText(req.headers['content-type']) ? body.toString('utf8') : null;
  }

  /** The whole body is in: answer as the step says. */
  async function complete(call, body) {
    received(call, body);
    const { req, found, routeKey, entry, step } = call;
    await faults.pass(routeKey, req);
    if (step?.delayMs) await Promise.race([sleep(step.delayMs), closing]);
    const result = await answer(step, found, req);
    entry.status = (result.reply ?? result.processed)?.status ?? null;
    entry.fault = result.fault ?? null;
    return result;
  }

  /** The exchange is over (reply sent, or connection broken): it leaves the in-flight count. */
  function finish(call) {
    if (call.control || call.done) return;
    call.done = true;
    call.entry.end = Date.now();
    inFlight -= 1;
    active.set(call.routeKey, active.get(call.routeKey) - 1);
  }

  async function answer(step, found, req) {
    if (!step || step.pass) return { reply: await run(found, req) };
    if ('status' in step) return { reply: scripted(step) };
    switch (step.fault) {
      case 'refuse':
      case 'reset':
      case 'reset-in-body':
        return { fault: step.fault };
      case 'drop-reply':
        // Processed, so the log shows the status that never reached the client.
        return { fault: 'reset', processed: await run(found, req) };
      case 'reset-after-head':
      case 'stall-after-head':
      case 'endless-body': {
        const reply = await run(found, req);
        if (step.status) reply.status = step.status;
        return { reply, fault: step.fault };
      }
      case 'malformed':
        return { reply: text(200, '{"status": "ready", "id": ', 'application/json; charset=utf-8') };
      case 'hang':
        await closing;
        return { fault: 'reset' };
      default:
        throw new Error(`unknown fault ${step.fault}`);
    }
  }

  async function run(found, req) {
    if (!found && req.area === 'control') return json(404, { error: 'not_found' });
    if (!found) return req.area === 'storage' ? storageMissing() : json(404, { error: 'not_found' });
    if (found.methodNotAllowed) return json(405, { error: 'method_not_allowed' });
    try {
      const reply = await found.route.handler({ req, params: found.params, query: req.query, store });
      reply.headers = lowerKeys(reply.headers ?? {});
      return reply;
    } catch (err) {
      if (err instanceof HttpError) return errorReply(err);
      process.stderr.write(`service double: ${req.method} ${req.url}: ${err.stack}\n`);
      return json(500, { error: 'internal', detail: String(err.message) });
    }
  }

  return double;
}

function scripted(step) {
  const headers = lowerKeys(step.headers ?? {});
  if (step.body !== undefined) return { status: step.status, headers: { 'content-type': 'text/plain; charset=utf-8', ...headers }, body: step.body };
  if (step.json !== undefined) return json(step.status, step.json, headers);
  if (step.error !== undefined || step.status >= 400) {
    const body = { error: step.error ?? defaultCode(step.status) };
    if (step.message) body.message = step.message;
    return json(step.status, body, headers);
  }
  return { status: step.status, headers, body: '' };
}

function defaultCode(status) {
  return { 401: 'invalid_token', 404: 'not_found', 409: 'conflict', 422: 'invalid', 429: 'rate_limited' }[status]
    ?? (status >= 500 ? 'server_error' : 'error');
}

function toReply(reply) {
  return { status: reply.status, headers: reply.headers, body: reply.body };
}

function storageMissing() {
  return text(404, '<?xml version="1.0" encoding="UTF-8"?>\n<Error><Code>NoSuchKey</Code><Message>The specified key does not exist.</Message></Error>', 'application/xml');
}

function networkError(fault, reply) {
  const code = fault === 'refuse' ? 'ECONNREFUSED' : 'ECONNRESET';
  const err = new Error(fault === 'refuse' ? 'connect ECONNREFUSED 127.0.0.1' : 'socket hang up');
  err.code = code;
  err.phase = { 'reset-after-head': 'body', 'endless-body': 'body', 'reset-in-body': 'send' }[fault] ?? 'connect';
  if (reply) err.status = reply.status;
  return err;
}

function lowerKeys(headers) {
  return Object.fromEntries(Object.entries(headers).map(([k, v]) => [k.toLowerCase(), Array.isArray(v) ? v.join(', ') : String(v)]));
}

function isText(type = '') {
  return /^(text\/|application\/(json|x-www-form-urlencoded|vnd\.apple\.mpegurl))/i.test(type);
}

function normalize(input, options) {
  if (!input || typeof input.url !== 'string') throw new TypeError('handle({ method, url, headers, body })');
  const headers = lowerKeys(input.headers ?? {});
  const absolute = /^https?:\/\//i.test(input.url);
  const url = new URL(input.url, `https://${headers.host || options.domain}`);
  const host = (absolute ? url.hostname : (headers.host || options.domain).replace(/:\d+$/, '')).toLowerCase();
  const path = url.pathname;
  return {
    method: String(input.method || 'GET').toUpperCase(),
    url: input.url,
    host,
    path,
    routePath: path,
    query: url.searchParams,
    target: `${path}${url.search}`,
    headers,
    body: toBuffer(input.body),
    connection: Number.isInteger(input.connection) ? input.connection : null,
  };
}

function areaOf(req, options) {
  let area = 'web';
  if (req.host === options.storageDomain || req.host.endsWith(`.${options.storageDomain}`)) {
    area = 'storage';
    // The bare provider domain holds no bucket.
    if (req.host === options.storageDomain) req.routePath = '/-';
  } else if (req.path.startsWith(`${API_PREFIX}/`)) {
    area = 'api';
    req.routePath = req.path.slice(API_PREFIX.length);
  } else if (req.path.startsWith('/__double/')) {
    area = 'control';
  }
  req.area = area;
  return area;
}
