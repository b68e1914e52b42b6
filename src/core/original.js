// The original's backup: a multipart upload straight to object storage. The service hands out
// the part plan and signed part addresses; the host sends each byte range of the file
// (put_part); the service is then told the parts' entity tags to complete it.

import { ApiError, abortError, withRetries } from './api.js';

export const MAX_ORIGINAL_BYTES = 50 * 1024 ** 3;
// The host sends at most this much in one part.
export const MAX_PART_BYTES = 128 * 1024 * 1024;
const BATCH = 100;
// An address this close to its expiry is asked for again rather than risked.
const MARGIN_MS = 60_000;
// An expiry that cannot be read: a signed address lasts 15 minutes, so assume a little less.
const UNREADABLE_EXPIRY_MS = 14 * 60_000;

export const ORIGINAL_MESSAGES = {
  changed: 'El archivo original cambió o ya no está donde lo elegiste',
  noAddress: 'Mirelo no entregó la dirección para subir el original',
  storage: 'El almacenamiento no aceptó el respaldo del original. El video sube igual; reintenta el respaldo más tarde.',
  unconfirmed: 'Mirelo no confirmó el respaldo del original',
  gone: 'Mirelo no pudo guardar el respaldo del original. El video está bien; conserva tu archivo.',
  refused: 'Mirelo no aceptó guardar el original',
};

const TYPES = {
  mp4: 'video/mp4',
  m4v: 'video/mp4',
  mov: 'video/quicktime',
  mkv: 'video/x-matroska',
  avi: 'video/x-msvideo',
  webm: 'video/webm',
  mpg: 'video/mpeg',
  mpeg: 'video/mpeg',
  wmv: 'video/x-ms-wmv',
  mts: 'video/mp2t',
  m2ts: 'video/mp2t',
};

export function originalContentType(name) {
  const base = String(name ?? '').split(/[\\/]/).pop();
  const dot = base.lastIndexOf('.');
  if (dot < 0) return 'application/octet-stream';
  return TYPES[base.slice(dot + 1).toLowerCase()] ?? 'application/octet-stream';
}

const count = (value) => (Number.isFinite(Number(value)) ? Number(value) : 0);

export function remainingBytes(usage) {
  if (!usage || typeof usage !== 'object' || !(Number(usage.quotaBytes) > 0)) return null;
  return Math.max(0, Number(usage.quotaBytes) - count(usage.bytesStored) - count(usage.bytesOriginals));
}

// Whether the service's part plan covers exactly `bytes`: a plan that leaves bytes out (or asks
// for parts the host cannot send) would store a truncated original as complete.
export function checkPartPlan(plan, bytes) {
  const partSize = plan?.partSize;
  const parts = plan?.parts;
  if (!Number.isSafeInteger(partSize) || !Number.isSafeInteger(parts) || !Number.isSafeInteger(bytes)) return false;
  if (partSize <= 0 || partSize > MAX_PART_BYTES || parts <= 0) return false;
  return (parts - 1) * partSize < bytes && bytes <= parts * partSize;
}

const partLength = (original, n) => Math.min(original.partSize, original.bytes - (n - 1) * original.partSize);

export function originalSentBytes(original) {
  if (!original || !Array.isArray(original.done)) return 0;
  let sent = 0;
  for (const part of original.done) {
    const n = part?.partNumber;
    if (Number.isInteger(n) && n >= 1 && n <= original.parts) sent += partLength(original, n);
  }
  return sent;
}

export function expiryMs(expiresAt, now = Date.now()) {
  let ms = NaN;
  if (typeof expiresAt === 'number') ms = expiresAt < 1e12 ? expiresAt * 1000 : expiresAt;
  else if (typeof expiresAt === 'string') ms = Date.parse(expiresAt);
  return Number.isFinite(ms) ? ms : now + UNREADABLE_EXPIRY_MS;
}

function failure(message, fields = {}) {
  return Object.assign(new Error(message), fields);
}

function refusedPlan() {
  return failure(ORIGINAL_MESSAGES.refused, { restart: true });
}

// What the service or storage said, kept on the record for diagnosis.
function replyOf(err) {
  return {
    status: err instanceof ApiError ? err.status : null,
    code: (err instanceof ApiError && err.code) || err?.storageCode || null,
    message: String(err?.message ?? err),
  };
}

// The multipart upload no longer exists or was refused: only a fresh one can go on.
function restartError(err) {
  const gone = err?.uploadGone === true || (err instanceof ApiError && [404, 409, 410, 422].includes(err.status));
  if (!gone) return err;
  return failure(ORIGINAL_MESSAGES.gone, { restart: true, serverReply: err.serverReply ?? replyOf(err) });
}

// One part's retries: a storage reply says itself whether it is worth another try, and the
// service's client errors other than 429 are final.
function partRetryable(err) {
  const clientError = err instanceof ApiError && err.status >= 400 && err.status <= 499 && err.status !== 429;
  return !(err?.transient === false || clientError || err?.name === 'AbortError');
}

function retryPart(fn, { attempts = 6, baseMs = 1000, signal } = {}) {
  return withRetries(fn, { attempts, baseMs, signal, retryable: partRetryable });
}

function storageFailure(status) {
  return failure(ORIGINAL_MESSAGES.storage, {
    storageStatus: status,
    transient: status === 403 || status === 408 || status === 429 || status >= 500,
    uploadGone: status === 404,
  });
}

// The parts' signed addresses, asked for in batches (the part wanted first, then those still to
// send) one request at a time, and kept until shortly before they expire.
function partAddresses({ api, slug, videoId, left }) {
  const cache = new Map();
  let chain = Promise.resolve();
  const fresh = (n) => {
    const entry = cache.get(n);
    return entry && entry.expiresMs - Date.now() > MARGIN_MS ? entry.url : null;
  };
  function get(n) {
    const next = chain.then(async () => {
      const known = fresh(n);
      if (known) return known;
      const numbers = [n, ...left.filter((m) => m !== n)].slice(0, BATCH);
      const reply = await api.originalParts(slug, videoId, numbers);
      const now = Date.now();
      for (const item of Array.isArray(reply?.urls) ? reply.urls : []) {
        if (Number.isInteger(item?.partNumber) && typeof item.url === 'string') {
          cache.set(item.partNumber, { url: item.url, expiresMs: expiryMs(item.expiresAt, now) });
        }
      }
      const url = cache.get(n)?.url;
      if (!url) throw failure(ORIGINAL_MESSAGES.noAddress);
      return url;
    });
    chain = next.catch(() => {});
    return next;
  }
  return { get, forget: (n) => cache.delete(n) };
}

export async function uploadOriginal({
  api,
  platform,
  slug,
  videoId,
  sourcePath,
  original,
  signal,
  concurrency = 3,
  retry = {},
  onPart = () => {},
  onParts = () => {},
  onProgress = () => {},
}) {
  if (signal?.aborted) throw abortError();
  if (!checkPartPlan(original, original.bytes)) throw refusedPlan();
  if (!Array.isArray(original.done)) original.done = [];
  const finished = new Set(original.done.map((part) => part?.partNumber));
  const left = [];
  for (let n = 1; n <= original.parts; n += 1) if (!finished.has(n)) left.push(n);

  const started = Date.now();
  let sentNow = 0;
  const report = () => {
    const sent = originalSentBytes(original);
    const elapsed = (Date.now() - started) / 1000;
    const speedBps = sentNow > 0 && elapsed > 0 ? sentNow / elapsed : null;
    onProgress({
      fraction: original.bytes > 0 ? sent / original.bytes : 0,
      sentBytes: sent,
      totalBytes: original.bytes,
      speedBps,
      partsDone: original.done.length,
      parts: original.parts,
      etaSec: speedBps !== null && elapsed > 2 ? (original.bytes - sent) / speedBps : null,
    });
  };

  const local = new AbortController();
  const tie = () => local.abort(signal.reason);
  signal?.addEventListener('abort', tie, { once: true });

  const addresses = partAddresses({ api, slug, videoId, left });

  const sendPart = async (n) => {
    const url = await addresses.get(n);
    const reply = await platform.putPart({
      url,
      filePath: sourcePath,
      offset: (n - 1) * original.partSize,
      length: partLength(original, n),
      signal: local.signal,
    });
    const status = Number(reply?.status);
    if (!(status >= 200 && status <= 299) || typeof reply?.etag !== 'string' || reply.etag === '') {
      addresses.forget(n);
      throw storageFailure(status);
    }
    return reply.etag;
  };

  let noted = null;
  const worker = async () => {
    while (left.length > 0 && !local.signal.aborted) {
      const n = left.shift();
      try {
        const etag = await retryPart(() => sendPart(n), { ...retry, signal: local.signal });
        original.done.push({ partNumber: n, etag });
        sentNow += partLength(original, n);
        await onPart();
        report();
      } catch (err) {
        if (!(err?.name === 'AbortError' && local.signal.aborted) && noted === null) {
          noted = err;
          local.abort('failed');
        }
        return;
      }
    }
  };

  try {
    report();
    const workers = [];
    for (let i = 0; i < Math.max(1, concurrency); i += 1) workers.push(worker());
    await Promise.all(workers);
  } finally {
    signal?.removeEventListener('abort', tie);
  }
  if (signal?.aborted) throw abortError();
  if (noted) throw restartError(noted);

  // Every part is kept before the upload is completed: the caller may have kept only some.
  await onParts();
  const parts = [...original.done].sort((a, b) => a.partNumber - b.partNumber);
  let reply;
  try {
    reply = await withRetries(() => api.originalComplete(slug, videoId, parts), { ...retry, signal });
  } catch (err) {
    throw restartError(err);
  }
  if (reply?.status !== 'stored') throw failure(ORIGINAL_MESSAGES.unconfirmed);
  return reply;
}

export async function restartOriginal({ api, slug, videoId, original, meta, signal, retry = {} }) {
  const start = () => withRetries(() => api.originalStart(slug, videoId, meta), { ...retry, signal });
  let reply;
  try {
    try {
      reply = await start();
    } catch (err) {
      if (err?.code !== 'original_exists') throw err;
      const video = await api.getVideo(slug, videoId);
      if (video?.original?.status === 'stored') return 'stored';
      // A half-done upload holds the place: drop it, then start again. Its own failure shows
      // in the start that follows.
      await api.originalAbort(slug, videoId).catch(() => {});
      reply = await start();
    }
  } catch (err) {
    // The video is gone, the app may not keep originals, or the file is too large.
    if (err instanceof ApiError && [403, 404, 413].includes(err.status)) err.permanent = true;
    throw err;
  }
  const plan = reply?.original;
  if (!checkPartPlan(plan, original.bytes)) throw refusedPlan();
  original.partSize = plan.partSize;
  original.parts = plan.parts;
  original.done = [];
  original.restart = false;
  return 'uploading';
}
