// The page's one client of the Mirelo service. Every request goes through the
// platform object (the host makes the HTTP call); this module adds the bearer
// token, encodes and decodes JSON and turns failures into Spanish messages. The
// replies that screens and steps read are checked here (core/replies.js), so a
// reply of another shape fails like any other call.

import { checkReply, unexpectedReply } from './replies.js';

export const MESSAGES = {
  400: 'Mirelo no aceptó los datos. Revísalos e inténtalo de nuevo.',
  401: 'Tu sesión venció o fue revocada. Vuelve a iniciar sesión.',
  402: 'No te alcanza el saldo o el pack. Revísalo en Biblioteca.',
  403: 'No tienes permiso para hacer eso en esta app.',
  404: 'El video ya no existe en Mirelo.',
  409: 'Mirelo no permite esa acción en este momento.',
  412: 'Alguien cambió estos subtítulos.',
  413: 'El archivo es demasiado grande para Mirelo.',
  429: 'Demasiados intentos. Espera un momento y vuelve a probar.',
  507: 'No queda espacio disponible para este video.',
};

const GENERIC = 'Mirelo no pudo completar la acción. Inténtalo de nuevo en unos minutos.';
const DENIED = 'Rechazaste el acceso en el panel.';
const EXPIRED = 'La autorización venció. Inténtalo de nuevo.';
const OFFLINE = /^Sin conexión|fetch failed|Failed to fetch|Load failed/;

export class ApiError extends Error {
  constructor(status, code, message) {
    super(message);
    this.name = 'ApiError';
    this.status = status;
    this.code = code ?? '';
  }
}

export function abortError() {
  return new DOMException('Cancelado', 'AbortError');
}

function parseObject(text) {
  try {
    const value = JSON.parse(text);
    return value && typeof value === 'object' ? value : {};
  } catch {
    return {};
  }
}

const filled = (value) => (typeof value === 'string' && value !== '' ? value : null);

export function toApiError(status, body) {
  const data = parseObject(body);
  const code = typeof data.error === 'string' ? data.error : '';
  const message = filled(data.message) ?? MESSAGES[status] ?? filled(data.reason) ?? GENERIC;
  return new ApiError(status, code, message);
}

// The token an authenticated call carried when it failed (null: it had none).
// Kept beside the error, not on it, so the token never travels with an error
// that a screen may show or copy.
const usedTokens = new WeakMap();

export function usedToken(err) {
  return err && typeof err === 'object' ? usedTokens.get(err) : undefined;
}

function refused(err, token) {
  usedTokens.set(err, token ?? null);
  return err;
}

export function isOffline(err) {
  if (!err || err.name === 'AbortError' || err instanceof ApiError) return false;
  return err.network === true || OFFLINE.test(String(err.message ?? ''));
}

export function isRetryable(err) {
  if (err?.name === 'AbortError') return false;
  if (!(err instanceof ApiError)) return true;
  return err.status >= 500 || err.status === 429 || err.status === 408;
}

export function sleep(ms, signal) {
  return new Promise((resolve, reject) => {
    if (signal?.aborted) {
      reject(abortError());
      return;
    }
    const onAbort = () => {
      clearTimeout(timer);
      reject(abortError());
    };
    const timer = setTimeout(() => {
      signal?.removeEventListener('abort', onAbort);
      resolve();
    }, ms);
    signal?.addEventListener('abort', onAbort, { once: true });
  });
}

// `retryable` decides whether a failure is worth another try (by default the service's rule).
export async function withRetries(fn, { attempts = 6, baseMs = 1000, signal, onRetry, retryable = isRetryable } = {}) {
  for (let attempt = 1; ; attempt += 1) {
    try {
      return await fn();
    } catch (err) {
      if (signal?.aborted) throw abortError();
      // A lost network is left to the caller's own offline wait after three tries.
      const limit = isOffline(err) ? Math.min(attempts, 3) : attempts;
      if (attempt >= limit || !retryable(err)) throw err;
      onRetry?.(err, attempt);
      await sleep(Math.min(30000, baseMs * 2 ** (attempt - 1)), signal);
    }
  }
}

export function contentType(path) {
  const name = String(path);
  if (name.endsWith('.m3u8')) return 'application/vnd.apple.mpegurl';
  if (name.endsWith('.ts')) return 'video/mp2t';
  if (name.endsWith('.jpg')) return 'image/jpeg';
  if (name.endsWith('.vtt')) return 'text/vtt';
  if (name.endsWith('.mp4') || name.endsWith('.m4s')) return 'video/mp4';
  return 'application/octet-stream';
}

const enc = encodeURIComponent;

export function panelUrl(base, slug, videoId) {
  return `${new URL(base).origin}/admin/${enc(slug)}#/videoteca?video=${enc(videoId)}`;
}

export function galleriesUrl(base, slug) {
  return `${new URL(base).origin}/admin/${enc(slug)}#/galeria-tv`;
}

function videosPath(slug, id) {
  const path = `/apps/${enc(slug)}/videos`;
  return id === undefined || id === null || id === '' ? path : `${path}/${enc(id)}`;
}

const ok = (status) => status >= 200 && status < 300;

// An empty body is an empty object; a body that is not JSON is a reply gone wrong.
function parsed(body) {
  if (!body) return {};
  try {
    return JSON.parse(body);
  } catch {
    throw unexpectedReply();
  }
}

// The requests' plumbing: the bearer header (a missing token fails like a refused one without
// asking the service), JSON calls with or without a session, uploads through the host's file and
// byte commands, and direct calls that read the reply themselves.
function createTransport({ platform, base, getToken }) {
  async function authHeader() {
    const token = await getToken();
    if (!token) throw refused(new ApiError(401, 'no_token', MESSAGES[401]), null);
    return { token, headers: { authorization: `Bearer ${token}` } };
  }

  async function call(method, path, { body, anonymous = false, extra = {} } = {}) {
    let token = null;
    let headers = {};
    if (!anonymous) ({ token, headers } = await authHeader());
    Object.assign(headers, extra);
    if (body !== undefined) headers['content-type'] = 'application/json';
    const reply = await platform.http({
      method,
      url: base + path,
      headers,
      body: body === undefined ? null : JSON.stringify(body),
    });
    if (!ok(reply.status)) {
      const err = toApiError(reply.status, reply.body);
      throw anonymous ? err : refused(err, token);
    }
    return { status: reply.status, data: parsed(reply.body) };
  }

  const data = async (...args) => (await call(...args)).data;
  return {
    platform,
    base,
    data,
    checked: async (kind, ...args) => checkReply(kind, await data(...args)),
    nothing: async (...args) => {
      await call(...args);
    },
    anonymous: (path, body) => data('POST', path, { body, anonymous: true }),
    async upload(send, contentTypeText) {
      const { token, headers } = await authHeader();
      headers['content-type'] = contentTypeText;
      const reply = await send(headers);
      if (!ok(reply.status)) throw refused(toApiError(reply.status, reply.body), token);
    },
    async direct(method, path, extra, body) {
      const { token, headers } = await authHeader();
      Object.assign(headers, extra);
      const reply = await platform.http({ method, url: base + path, headers, body: body ?? null });
      return { token, reply };
    },
  };
}

// Polls for the token of a sign-in started elsewhere until it comes, is refused or expires.
async function waitForToken(t, request, { signal, minIntervalMs = 1000 } = {}) {
  let interval = Math.max(minIntervalMs, (request.interval ?? 5) * 1000);
  const deadline = Date.now() + (request.expiresIn ?? 600) * 1000;
  const body = request.pollCode ? { pollCode: request.pollCode } : { deviceCode: request.deviceCode };
  while (Date.now() < deadline) {
    await sleep(interval, signal);
    try {
      const reply = await t.anonymous('/auth/token', body);
      if (reply && reply.token) return reply;
    } catch (err) {
      const code = err?.code ?? '';
      if (code === 'slow_down' || err?.status === 429) interval += 5000;
      else if (code === 'access_denied') throw new Error(DENIED);
      else if (code === 'expired_token') break;
      else if (code !== 'authorization_pending' && !isRetryable(err)) throw err;
    }
  }
  throw new Error(EXPIRED);
}

// Signing in and out.
function sessionCalls(t) {
  return {
    startDeviceLogin: (deviceName) => t.anonymous('/auth/device', { deviceName }),
    startBrowserLogin: (deviceName) => t.anonymous('/auth/browser', { deviceName }),
    sendCode: async (email) => {
      await t.anonymous('/auth/otp', { email });
    },
    verifyCode: (email, code, deviceName) => t.anonymous('/auth/otp/verify', { email, code, deviceName }),
    verifyMfa: (mfaTicket, code) => t.anonymous('/auth/mfa', { mfaTicket, code }),
    revoke: () => t.nothing('POST', '/auth/revoke', { body: {} }),
    waitForToken: (request, options) => waitForToken(t, request, options),
    apps: () => t.data('GET', '/apps'),
  };
}

// A video: made, read, changed and deleted; its files, poster and key; its original's backup.
function videoCalls(t) {
  const { platform, base } = t;
  const filesUrl = (slug, id, path) => `${base}${videosPath(slug, id)}/files/${path}`;
  return {
    createVideo: (slug, payload, idempotencyKey) =>
      t.checked('created', 'POST', videosPath(slug), { body: payload, extra: { 'idempotency-key': idempotencyKey } }),
    getVideo: (slug, id) => t.checked('video', 'GET', videosPath(slug, id)),
    deleteVideo: (slug, id) => t.nothing('DELETE', `${videosPath(slug, id)}?confirm=${enc(id)}`),
    updateVideo: (slug, id, changes) => t.data('PATCH', videosPath(slug, id), { body: changes }),
    putPoster: (slug, id, filePath) =>
      t.upload(
        (headers) => platform.putFile({ url: `${base}${videosPath(slug, id)}/poster`, filePath, headers }),
        'image/jpeg',
      ),
    putFile: (slug, id, path, filePath, signal) =>
      t.upload((headers) => platform.putFile({ url: filesUrl(slug, id, path), filePath, headers, signal }), contentType(path)),
    putBytes: (slug, id, path, bytes, signal) =>
      t.upload((headers) => platform.putBytes({ url: filesUrl(slug, id, path), bytes, headers, signal }), contentType(path)),
    videoKey: (slug, id) => t.data('GET', `${videosPath(slug, id)}/encryption`),
    finalize: (slug, id) => t.data('POST', `${videosPath(slug, id)}/finalize`, { body: {} }),

    originalStart: (slug, id, meta) => t.data('POST', `${videosPath(slug, id)}/original`, { body: meta }),
    originalParts: (slug, id, partNumbers) =>
      t.data('POST', `${videosPath(slug, id)}/original/parts`, { body: { partNumbers } }),
    originalComplete: (slug, id, parts) =>
      t.data('POST', `${videosPath(slug, id)}/original/complete`, { body: { parts } }),
    originalAbort: (slug, id) => t.nothing('POST', `${videosPath(slug, id)}/original/abort`, { body: {} }),

    listVideos: async (slug, { status, q, tag, cursor } = {}) => {
      const query = new URLSearchParams();
      for (const [key, value] of Object.entries({ status, q, tag, cursor })) {
        if (value !== undefined && value !== null && value !== '') query.append(key, value);
      }
      const text = query.toString();
      const reply = await t.checked('list', 'GET', text ? `${videosPath(slug)}?${text}` : videosPath(slug));
      return { videos: reply.videos ?? [], nextCursor: reply.nextCursor ?? null };
    },
  };
}

// A video's subtitles, read and written with their etag.
function subtitleCalls(t) {
  const subtitles = (slug, id) => `${videosPath(slug, id)}/subtitles/es`;
  const ifMatch = (value) => (value ? { 'if-match': value } : {});
  return {
    getSubtitles: async (slug, id) => {
      const { token, reply } = await t.direct('GET', subtitles(slug, id), {});
      if (reply.status === 404) return null;
      if (!ok(reply.status)) throw refused(toApiError(reply.status, reply.body), token);
      return { text: reply.body, etag: reply.etag ?? null };
    },
    putSubtitles: async (slug, id, text, { ifMatch: tag } = {}) => {
      const extra = { 'content-type': 'text/vtt', ...ifMatch(tag) };
      const { token, reply } = await t.direct('PUT', subtitles(slug, id), extra, text);
      if (!ok(reply.status)) throw refused(toApiError(reply.status, reply.body), token);
      return parsed(reply.body);
    },
    deleteSubtitles: (slug, id, { ifMatch: tag } = {}) =>
      t.data('DELETE', subtitles(slug, id), { extra: ifMatch(tag) }),
  };
}

// What an app has: gallery rows, templates, tags, statistics and usage.
function appCalls(t) {
  const template = (slug, id) => `/apps/${enc(slug)}/templates${id === undefined ? '' : `/${enc(id)}`}`;
  return {
    galleryRows: (slug) => t.checked('rows', 'GET', `/apps/${enc(slug)}/gallery-rows`),
    addToGalleryRows: (slug, id, rowIds) =>
      t.checked('placed', 'POST', `${videosPath(slug, id)}/gallery-rows`, { body: { rowIds } }),
    removeFromGalleryRow: (slug, id, rowId) =>
      t.checked('placed', 'DELETE', `${videosPath(slug, id)}/gallery-rows/${enc(rowId)}`),
    stats: (slug, id, days) => t.checked('stats', 'GET', `${videosPath(slug, id)}/stats?days=${days}`),
    templates: (slug) => t.checked('templates', 'GET', template(slug)),
    createTemplate: (slug, payload) => t.data('POST', template(slug), { body: payload }),
    updateTemplate: (slug, id, payload) => t.data('PATCH', template(slug, id), { body: payload }),
    deleteTemplate: (slug, id) => t.nothing('DELETE', template(slug, id)),
    tags: (slug) => t.checked('tags', 'GET', `/apps/${enc(slug)}/tags`),
    appStats: (slug, days) => t.checked('stats', 'GET', `/apps/${enc(slug)}/stats?days=${days}`),
    usage: (slug) => t.checked('usage', 'GET', `/apps/${enc(slug)}/usage`),
  };
}

// The service's client: every request the page makes to it, over the platform's http and upload
// commands, with the session's token from `getToken`.
export function createApi({ platform, base, getToken }) {
  const t = createTransport({ platform, base, getToken });
  return { ...sessionCalls(t), ...videoCalls(t), ...subtitleCalls(t), ...appCalls(t) };
}
