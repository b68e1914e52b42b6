// Reply helpers and the small router shared by every area of the double.

export const API_PREFIX = '/api/studio/v1';

/** A refusal the handlers throw; the dispatcher turns it into a JSON error reply. */
export class HttpError extends Error {
  constructor(status, code, extra = {}) {
    super(code || `HTTP ${status}`);
    this.status = status;
    this.code = code;
    this.extra = extra;
  }
}

export const fail = (status, code, extra) => { throw new HttpError(status, code, extra); };

export function json(status, data, headers = {}) {
  return {
    status,
    headers: { 'content-type': 'application/json; charset=utf-8', ...headers },
    body: JSON.stringify(data),
  };
}

export function empty(status = 204, headers = {}) {
  return { status, headers: { ...headers }, body: '' };
}

export function text(status, body, type = 'text/plain; charset=utf-8', headers = {}) {
  return { status, headers: { 'content-type': type, ...headers }, body };
}

export function binary(status, bytes, type = 'application/octet-stream', headers = {}) {
  return { status, headers: { 'content-type': type, ...headers }, body: Buffer.from(bytes) };
}

/** The error body carries the code only: the page's own status messages stay in use. */
export function errorReply(err) {
  const body = { error: err.code };
  Object.assign(body, err.extra);
  return json(err.status, body);
}

export function toBuffer(body) {
  if (body == null) return Buffer.alloc(0);
  if (typeof body === 'string') return Buffer.from(body, 'utf8');
  if (Buffer.isBuffer(body)) return body;
  if (body instanceof Uint8Array) return Buffer.from(body.buffer, body.byteOffset, body.byteLength);
  if (body instanceof ArrayBuffer) return Buffer.from(body);
  throw new TypeError('request body must be a string, Uint8Array or null');
}

/** The request body as JSON; an empty body is {}, one not labelled JSON a 415, anything unreadable a 400. */
export function readJson(req) {
  if (req.body.length === 0) return {};
  if (!/^application\/json\b/i.test(req.headers['content-type'] ?? '')) fail(415, 'unsupported_media_type');
  try {
    const value = JSON.parse(req.body.toString('utf8'));
    if (value === null || typeof value !== 'object' || Array.isArray(value)) fail(400, 'invalid_json');
    return value;
  } catch (err) {
    if (err instanceof HttpError) throw err;
    return fail(400, 'invalid_json');
  }
}

/**
 * A route table: patterns like "/apps/:slug/videos/:id/files/*". Segments are
 * URI-decoded; "*" takes the rest of the path (its slashes kept).
 */
export function createRouter(area) {
  const routes = [];
  return {
    routes,
    add(method, pattern, handler) {
      routes.push({ method, pattern, key: `${method} ${pattern}`, area, handler, parts: pattern.split('/').slice(1) });
    },
    match(method, path) {
      const segments = path.split('/').slice(1);
      let allowed = false;
      for (const route of routes) {
        const params = matchParts(route.parts, segments);
        if (!params) continue;
        if (route.method === method) return { route, params };
        allowed = true;
      }
      return allowed ? { methodNotAllowed: true } : null;
    },
  };
}

function matchParts(parts, segments) {
  const params = {};
  for (let i = 0; i < parts.length; i += 1) {
    const part = parts[i];
    if (part === '*') {
      const rest = segments.slice(i);
      if (rest.length === 0 || rest.some((s) => s === '')) return null;
      try { params.rest = rest.map(decodeURIComponent).join('/'); } catch { return null; }
      return params;
    }
    if (i >= segments.length) return null;
    const seg = segments[i];
    if (part.startsWith(':')) {
      if (seg === '') return null;
      try { params[part.slice(1)] = decodeURIComponent(seg); } catch { return null; }
    } else if (part !== seg) {
      return null;
    }
  }
  return parts.length === segments.length ? params : null;
}

export function escapeHtml(value) {
  return String(value).replace(/[&<>"']/g, (c) => `&#${c.charCodeAt(0)};`);
}
