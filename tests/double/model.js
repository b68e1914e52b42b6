// The speech-model download: a small file with a known SHA-1, optionally behind
// redirects, without a stated length, missing, or sent slowly in chunks.
import { createHash } from 'node:crypto';
import { binary, fail, json } from './http.js';

export const MODEL_PATH = '/models/ggml-base.bin';

/** Fixed bytes, the same in every run: a SHA-256 counter stream. */
export function defaultModelBytes(size = 96 * 1024) {
  const out = Buffer.alloc(size);
  for (let offset = 0, n = 0; offset < size; n += 1) {
    offset += createHash('sha256').update(`ggml-base ${n}`).digest().copy(out, offset);
  }
  return out;
}

export function describeModel(bytes) {
  return { bytes, size: bytes.length, sha1: createHash('sha1').update(bytes).digest('hex'), path: MODEL_PATH };
}

export function register({ web }, store) {
  const serve = (ctx, extra = {}) => {
    const reply = binary(200, store.model.bytes, 'application/octet-stream', extra);
    const chunk = Number(ctx.query.get('chunk'));
    if (Number.isInteger(chunk) && chunk > 0) {
      reply.chunks = { size: chunk, pauseMs: Math.max(0, Number(ctx.query.get('pauseMs')) || 0) };
    }
    return reply;
  };
  const search = (ctx) => (ctx.query.toString() ? `?${ctx.query}` : '');

  web.add('GET', '/models/*', (ctx) => {
    const parts = ctx.params.rest.split('/');
    if (parts.at(-1) !== 'ggml-base.bin') fail(404, 'not_found');
    const [kind, arg] = parts;
    if (parts.length === 1) return serve(ctx);
    if (kind === 'nolength' && parts.length === 2) {
      const reply = serve(ctx);
      reply.noLength = true;
      return reply;
    }
    if (kind === 'missing' && parts.length === 2) return json(404, { error: 'not_found' });
    if (kind === 'redirect' && parts.length === 3 && /^[1-9]$/.test(arg)) {
      const n = Number(arg);
      const next = n > 1 ? `/models/redirect/${n - 1}/ggml-base.bin` : MODEL_PATH;
      return { status: 302, headers: { location: `${store.origin()}${next}${search(ctx)}` }, body: '' };
    }
    if (kind === 'http-redirect' && parts.length === 2) {
      return { status: 302, headers: { location: `${store.origin().replace(/^https:/, 'http:')}${MODEL_PATH}` }, body: '' };
    }
    return fail(404, 'not_found');
  });

  store.setModel = (bytes) => { store.model = describeModel(Buffer.from(bytes)); return store.model; };
}
