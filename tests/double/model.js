// The speech-model download: a small file with a known SHA-1, optionally behind
// redirects, without a stated length, missing, empty, cut short, grown to a chosen size, or
// sent slowly in chunks.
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

// The sized variant: the model's bytes repeated to `size` bytes. Up to a little past the
// host's 200 MiB cap, so both sides of the cap can be served; the last one asked is kept.
export const MAX_SIZED = 256 * 1024 * 1024;
let sized = null;
export function sizedModel(model, size) {
  if (!Number.isSafeInteger(size) || size < 1 || size > MAX_SIZED) return null;
  if (sized?.model !== model || sized.size !== size) {
    const bytes = Buffer.allocUnsafe(size).fill(model.bytes.length ? model.bytes : Buffer.from([0]));
    sized = { model, size, bytes, sha1: null };
  }
  sized.sha1 ??= createHash('sha1').update(sized.bytes).digest('hex');
  return { size, sha1: sized.sha1, path: `/models/size/${size}/ggml-base.bin`, bytes: sized.bytes };
}

export function register({ web }, store) {
  const serve = (ctx, bytes = null) => {
    // A sized body is not copied: it can be hundreds of MiB.
    const reply = bytes ? { status: 200, headers: { 'content-type': 'application/octet-stream' }, body: bytes }
      : binary(200, store.model.bytes);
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
    if (kind === 'empty' && parts.length === 2) return binary(200, Buffer.alloc(0));
    if (kind === 'truncated' && parts.length === 2) {
      // The whole length is stated, half the bytes come, then the connection breaks.
      const reply = serve(ctx);
      reply.truncateAt = Math.floor(reply.body.length / 2);
      return reply;
    }
    if (kind === 'size' && parts.length === 3 && /^[1-9][0-9]{0,9}$/.test(arg)) {
      const model = sizedModel(store.model, Number(arg));
      if (!model) fail(404, 'not_found');
      return serve(ctx, model.bytes);
    }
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
