// The HLS upload protocol: create the service video (or pick up the one made before), send every
// file two at a time with the master playlist last, and ask the service to finalize. What the
// service already holds is asked for, never assumed, so any run can be resumed.

import { abortError, withRetries } from './api.js';
import { parseEncryption, protectFiles } from './encryption.js';
import { uploadOrder, validateFiles } from './hls.js';

export const UPLOAD_MESSAGES = {
  noKey: 'Mirelo no entregó la clave para cifrar. No se subió nada; reintenta.',
  unconfirmed: 'Mirelo no confirmó el video. Reintenta en un momento.',
  rejected: (reason) => `Mirelo rechazó el video: ${reason}`,
};

const MASTER = 'master.m3u8';

export function rejected(reason) {
  const text = typeof reason === 'string' && reason.trim() ? reason : 'sin detalle';
  const err = new Error(UPLOAD_MESSAGES.rejected(text));
  err.code = 'rejected';
  return err;
}

// The create request's body; the member order is the service's.
export function createBody(meta, conversion, { encrypt = false, original = null } = {}) {
  const body = { title: meta.title };
  if (meta.description) body.description = meta.description;
  if (Array.isArray(meta.tags) && meta.tags.length) body.tags = [...meta.tags];
  body.durationSec = Math.floor(Number(meta.probe.durationSec) + 0.5);
  body.width = meta.probe.width;
  body.height = meta.probe.height;
  body.sourceBytes = meta.sourceBytes;
  body.renditions = conversion.renditions.map(({ name, width, height, bandwidth, codecs, segments }) => ({
    name,
    width,
    height,
    bandwidth,
    codecs,
    segments,
  }));
  body.segmentSec = conversion.segmentSec;
  if (original) body.original = original;
  if (encrypt) body.encrypt = true;
  return body;
}

// One progress record. The estimate waits for two seconds of sending so a first quick file does
// not promise too much.
export function uploadProgress({ sent, sentNow, total, elapsedSec, filesDone, filesTotal }) {
  return {
    fraction: total > 0 ? sent / total : 0,
    sentBytes: sent,
    totalBytes: total,
    etaSec: sentNow > 0 && elapsedSec > 2 ? ((total - sent) * elapsedSec) / sentNow : null,
    filesDone,
    filesTotal,
    speedBps: sentNow > 0 && elapsedSec > 0 ? sentNow / elapsedSec : null,
  };
}

const remoteRecord = ({ id, maxBytes, encrypted }) => (encrypted ? { id, maxBytes, encrypted: true } : { id, maxBytes });

// The service's side of the run: the video made now, or the one a past run made (with its key,
// and the files that already arrived). `ready` is the reply when there is nothing left to send.
async function openRemote({ api, slug, remote, retried, meta, conversion, encrypt, original, idempotencyKey }) {
  const listed = new Map();
  if (remote) {
    const video = await retried(() => api.getVideo(slug, remote.id));
    if (video?.status === 'failed') throw rejected(video.reason);
    if (video?.status === 'ready') return { ready: { ...remoteRecord(remote), ready: true } };
    for (const file of Array.isArray(video?.files) ? video.files : []) listed.set(file.path, file.bytes);
    let encryption = null;
    if (remote.encrypted) {
      // The same key as before, so what already arrived stays valid.
      const reply = await retried(() => api.videoKey(slug, remote.id));
      encryption = parseEncryption(reply?.encryption, remote.id);
    }
    return { record: remoteRecord(remote), created: null, encryption, listed };
  }
  const body = createBody(meta, conversion, { encrypt, original });
  const created = await retried(() => api.createVideo(slug, body, idempotencyKey));
  const record = { id: created.id, maxBytes: created.maxBytes };
  if (encrypt && !created.encryption) throw new Error(UPLOAD_MESSAGES.noKey);
  // A replayed create answers as the first one did: its key decides, not this run's wish.
  let encryption = null;
  if (created.encryption) {
    encryption = parseEncryption(created.encryption, created.id);
    record.encrypted = true;
  }
  return { record, created, encryption, listed };
}

export async function upload({
  api,
  platform,
  slug,
  meta,
  outDir,
  conversion,
  remote = null,
  idempotencyKey,
  signal,
  encrypt = false,
  concurrency = 2,
  retry = {},
  original = null,
  onRemote,
  onProgress,
}) {
  // One controller for the caller's abort and for a worker's final failure: either one cancels
  // every request in flight.
  const local = new AbortController();
  const onAbort = () => local.abort();
  if (signal?.aborted) local.abort();
  else signal?.addEventListener('abort', onAbort, { once: true });
  // Nothing new starts once the run is stopped.
  const retried = (fn) =>
    withRetries(
      () => {
        if (local.signal.aborted) throw abortError();
        return fn();
      },
      { ...retry, signal: local.signal },
    );
  let encryption = null;

  try {
    const opened = await openRemote({ api, slug, remote, retried, meta, conversion, encrypt, original, idempotencyKey });
    if (opened.ready) return opened.ready;
    const { record, created, listed } = opened;
    encryption = opened.encryption;

    const protection = encryption
      ? await protectFiles({ platform, outDir, files: conversion.files, renditions: conversion.renditions, encryption })
      : null;
    if (created) await onRemote?.(record, created);
    const files = protection ? protection.files : conversion.files.map((file) => ({ ...file }));
    const total = validateFiles(files, record.maxBytes, { encrypted: Boolean(encryption) });

    const done = new Set(files.filter(({ path, size }) => listed.get(path) === size).map(({ path }) => path));
    let sent = files.filter(({ path }) => done.has(path)).reduce((sum, { size }) => sum + size, 0);
    let sentNow = 0;
    const started = Date.now();
    const report = () =>
      onProgress?.(
        uploadProgress({
          sent,
          sentNow,
          total,
          elapsedSec: (Date.now() - started) / 1000,
          filesDone: done.size,
          filesTotal: files.length,
        }),
      );
    report();

    const order = uploadOrder(files.filter(({ path }) => !done.has(path)));
    const others = order.filter(({ path }) => path !== MASTER);
    const last = order.filter(({ path }) => path === MASTER);
    let failure = null;

    async function send({ path }) {
      const bytes = protection ? await protection.body(path) : null;
      if (bytes) return api.putBytes(slug, record.id, path, bytes, local.signal);
      return api.putFile(slug, record.id, path, `${outDir}/${path}`, local.signal);
    }

    async function worker(list) {
      while (list.length && !local.signal.aborted) {
        const file = list.shift();
        try {
          await retried(() => send(file));
        } catch (err) {
          if (!(err?.name === 'AbortError' && local.signal.aborted)) failure ??= err;
          local.abort();
          return;
        }
        done.add(file.path);
        sent += file.size;
        sentNow += file.size;
        report();
      }
    }

    await Promise.all(Array.from({ length: Math.max(1, concurrency) }, () => worker(others)));
    await worker(last);
    if (signal?.aborted) throw abortError();
    if (failure) throw failure;
    if (local.signal.aborted) throw abortError();
    return record;
  } finally {
    signal?.removeEventListener('abort', onAbort);
    encryption?.key.fill(0);
  }
}

// Resolves when the service confirms the video.
export async function finalize({ api, slug, id, signal, retry = {} }) {
  const reply = await withRetries(() => api.finalize(slug, id), { ...retry, signal });
  if (signal?.aborted) throw abortError();
  if (reply?.status === 'failed') throw rejected(reply.reason);
  if (reply?.status !== 'ready') throw new Error(UPLOAD_MESSAGES.unconfirmed);
}
