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

export function createApi({ platform, base, getToken }) {
  // Bearer header first; a missing token fails like a refused one without asking the service.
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
  const checked = async (kind, ...args) => checkReply(kind, await data(...args));
  const nothing = async (...args) => {
    await call(...args);
  };
  const anonymous = (path, body) => data('POST', path, { body, anonymous: true });

  // The uploads go through the host's file and byte commands and check the status here.
  async function upload(send, contentTypeText) {
    const { token, headers } = await authHeader();
    headers['content-type'] = contentTypeText;
    const reply = await send(headers);
    if (!ok(reply.status)) throw refused(toApiError(reply.status, reply.body), token);
  }

  async function direct(method, path, extra, body) {
    const { token, headers } = await authHeader();
    Object.assign(headers, extra);
    const reply = await platform.http({ method, url: base + path, headers, body: body ?? null });
    return { token, reply };
  }

  async function waitForToken(request, { signal, minIntervalMs = 1000 } = {}) {
    let interval = Math.max(minIntervalMs, (request.interval ?? 5) * 1000);
    const deadline = Date.now() + (request.expiresIn ?? 600) * 1000;
    const body = request.pollCode ? { pollCode: request.pollCode } : { deviceCode: request.deviceCode };
    while (Date.now() < deadline) {
      await sleep(interval, signal);
      try {
        const reply = await anonymous('/auth/token', body);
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

  const template = (slug, id) => `/apps/${enc(slug)}/templates${id === undefined ? '' : `/${enc(id)}`}`;
  const subtitles = (slug, id) => `${videosPath(slug, id)}/subtitles/es`;
  const ifMatch = (value) => (value ? { 'if-match': value } : {});

  return {
    startDeviceLogin: (deviceName) => anonymous('/auth/device', { deviceName }),
    startBrowserLogin: (deviceName) => anonymous('/auth/browser', { deviceName }),
    sendCode: async (email) => {
      await anonymous('/auth/otp', { email });
    },
    verifyCode: (email, code, deviceName) => anonymous('/auth/otp/verify', { email, code, deviceName }),
    verifyMfa: (mfaTicket, code) => anonymous('/auth/mfa', { mfaTicket, code }),
    revoke: () => nothing('POST', '/auth/revoke', { body: {} }),
    waitForToken,
    apps: () => data('GET', '/apps'),

    createVideo: (slug, payload, idempotencyKey) =>
      checked('created', 'POST', videosPath(slug), { body: payload, extra: { 'idempotency-key': idempotencyKey } }),
    getVideo: (slug, id) => checked('video', 'GET', videosPath(slug, id)),
    deleteVideo: (slug, id) => nothing('DELETE', `${videosPath(slug, id)}?confirm=${enc(id)}`),
    updateVideo: (slug, id, changes) => data('PATCH', videosPath(slug, id), { body: changes }),
    putPoster: (slug, id, filePath) =>
      upload(
        (headers) => platform.putFile({ url: `${base}${videosPath(slug, id)}/poster`, filePath, headers }),
        'image/jpeg',
      ),

    originalStart: (slug, id, meta) => data('POST', `${videosPath(slug, id)}/original`, { body: meta }),
    originalParts: (slug, id, partNumbers) =>
      data('POST', `${videosPath(slug, id)}/original/parts`, { body: { partNumbers } }),
    originalComplete: (slug, id, parts) =>
      data('POST', `${videosPath(slug, id)}/original/complete`, { body: { parts } }),
    originalAbort: (slug, id) => nothing('POST', `${videosPath(slug, id)}/original/abort`, { body: {} }),

    galleryRows: (slug) => checked('rows', 'GET', `/apps/${enc(slug)}/gallery-rows`),
    addToGalleryRows: (slug, id, rowIds) =>
      checked('placed', 'POST', `${videosPath(slug, id)}/gallery-rows`, { body: { rowIds } }),
    removeFromGalleryRow: (slug, id, rowId) =>
      checked('placed', 'DELETE', `${videosPath(slug, id)}/gallery-rows/${enc(rowId)}`),

    getSubtitles: async (slug, id) => {
      const { token, reply } = await direct('GET', subtitles(slug, id), {});
      if (reply.status === 404) return null;
      if (!ok(reply.status)) throw refused(toApiError(reply.status, reply.body), token);
      return { text: reply.body, etag: reply.etag ?? null };
    },
    putSubtitles: async (slug, id, text, { ifMatch: tag } = {}) => {
      const extra = { 'content-type': 'text/vtt', ...ifMatch(tag) };
      const { token, reply } = await direct('PUT', subtitles(slug, id), extra, text);
      if (!ok(reply.status)) throw refused(toApiError(reply.status, reply.body), token);
      return parsed(reply.body);
    },
    deleteSubtitles: (slug, id, { ifMatch: tag } = {}) =>
      data('DELETE', subtitles(slug, id), { extra: ifMatch(tag) }),

    stats: (slug, id, days) => checked('stats', 'GET', `${videosPath(slug, id)}/stats?days=${days}`),
    templates: (slug) => checked('templates', 'GET', template(slug)),
    createTemplate: (slug, payload) => data('POST', template(slug), { body: payload }),
    updateTemplate: (slug, id, payload) => data('PATCH', template(slug, id), { body: payload }),
    deleteTemplate: (slug, id) => nothing('DELETE', template(slug, id)),
    tags: (slug) => checked('tags', 'GET', `/apps/${enc(slug)}/tags`),
    appStats: (slug, days) => checked('stats', 'GET', `/apps/${enc(slug)}/stats?days=${days}`),
    usage: (slug) => checked('usage', 'GET', `/apps/${enc(slug)}/usage`),

    putFile: (slug, id, path, filePath, signal) =>
      upload(
        (headers) => platform.putFile({ url: `${base}${videosPath(slug, id)}/files/${path}`, filePath, headers, signal }),
        contentType(path),
      ),
    putBytes: (slug, id, path, bytes, signal) =>
      upload(
        (headers) => platform.putBytes({ url: `${base}${videosPath(slug, id)}/files/${path}`, bytes, headers, signal }),
        contentType(path),
      ),
    videoKey: (slug, id) => data('GET', `${videosPath(slug, id)}/encryption`),
    finalize: (slug, id) => data('POST', `${videosPath(slug, id)}/finalize`, { body: {} }),

    listVideos: async (slug, { status, q, tag, cursor } = {}) => {
      const query = new URLSearchParams();
      for (const [key, value] of Object.entries({ status, q, tag, cursor })) {
        if (value !== undefined && value !== null && value !== '') query.append(key, value);
      }
      const text = query.toString();
      const reply = await checked('list', 'GET', text ? `${videosPath(slug)}?${text}` : videosPath(slug));
      return { videos: reply.videos ?? [], nextCursor: reply.nextCursor ?? null };
    },
  };
}
