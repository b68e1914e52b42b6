// The original's multipart backup: start, signed part addresses, complete, abort;
// and the object storage behind the addresses.
import { createHash, createHmac, randomBytes, timingSafeEqual } from 'node:crypto';
import { empty, fail, json, readJson, text } from './http.js';

export const MAX_ORIGINAL_BYTES = 50 * 1024 ** 3;
const SECRET = randomBytes(32);

/** Opens a multipart upload for the video; answers the part plan or throws an HttpError. */
export function startUpload(store, app, video, meta) {
  if (!store.enabled(app, 'originalsEnabled')) fail(403, 'originals_disabled');
  const { bytes, name, contentType } = meta ?? {};
  if (!Number.isInteger(bytes) || bytes < 1 || typeof name !== 'string' || !name || typeof contentType !== 'string') {
    fail(400, 'invalid_original');
  }
  if (bytes > MAX_ORIGINAL_BYTES) fail(413, 'original_too_large');
  if (video.original && ['uploading', 'stored'].includes(video.original.status)) fail(409, 'original_exists');
  const partSize = store.options.partSize;
  const upload = {
    id: store.nextId('mpu'),
    videoId: video.id,
    bytes,
    name,
    contentType,
    partSize,
    parts: Math.ceil(bytes / partSize),
    stored: new Map(), // partNumber -> { etag, bytes }
    status: 'uploading',
    joined: null,
  };
  store.uploads.set(upload.id, upload);
  video.original = { status: 'uploading', uploadId: upload.id };
  return { partSize: upload.partSize, parts: upload.parts };
}

const bare = (etag) => String(etag ?? '').replace(/^W\//, '').replace(/^"(.*)"$/, '$1');

function signature(uploadId, part, expires) {
  return createHmac('sha256', SECRET).update(`PUT /originals/${uploadId}/${part} ${expires}`).digest('hex').slice(0, 40);
}

function storageError(status, code, message) {
  const body = `<?xml version="1.0" encoding="UTF-8"?>\n<Error><Code>${code}</Code><Message>${message}</Message></Error>`;
  return text(status, body, 'application/xml');
}

export function register({ api, storage }, store) {
  const uploadOf = (ctx) => {
    const { app } = store.access(ctx, { write: true });
    const video = store.videoFor(app, ctx.params.id);
    return { app, video, upload: video.original && store.uploads.get(video.original.uploadId) };
  };

  api.add('POST', '/apps/:slug/videos/:id/original', (ctx) => {
    const { app, video } = uploadOf(ctx);
    return json(201, { original: startUpload(store, app, video, readJson(ctx.req)) });
  });

  api.add('POST', '/apps/:slug/videos/:id/original/parts', (ctx) => {
    const { upload } = uploadOf(ctx);
    const { partNumbers } = readJson(ctx.req);
    if (!upload || upload.status === 'aborted') fail(404, 'upload_not_found');
    if (upload.status === 'stored') fail(409, 'original_stored');
    if (!Array.isArray(partNumbers) || partNumbers.length === 0 || partNumbers.length > 100
      || partNumbers.some((n) => !Number.isInteger(n) || n < 1 || n > upload.parts)) fail(422, 'invalid_parts');
    const expires = Math.floor(store.now() / 1000) + store.options.partUrlTtlSec;
    const urls = [...new Set(partNumbers)].map((n) => ({
      partNumber: n,
      url: `https://${store.storageHost()}/originals/${upload.id}/${n}?expires=${expires}&sig=${signature(upload.id, n, expires)}`,
      expiresAt: new Date(expires * 1000).toISOString(),
    }));
    return json(200, { urls });
  });

  api.add('POST', '/apps/:slug/videos/:id/original/complete', (ctx) => {
    const { video, upload } = uploadOf(ctx);
    const { parts } = readJson(ctx.req);
    if (!upload || upload.status === 'aborted') fail(404, 'upload_not_found');
    if (upload.status === 'stored') return json(200, { status: 'stored' });
    if (!Array.isArray(parts) || parts.length !== upload.parts) fail(422, 'invalid_part');
    const chunks = [];
    for (const [index, part] of parts.entries()) {
      const stored = part && upload.stored.get(part.partNumber);
      // Ascending order, every part present, each with the entity tag storage gave it.
      if (!stored || part.partNumber !== index + 1 || bare(part.etag) !== bare(stored.etag)) fail(422, 'invalid_part');
      const expected = Math.min(upload.partSize, upload.bytes - index * upload.partSize);
      if (stored.bytes.length !== expected) fail(422, 'part_size');
      chunks.push(stored.bytes);
    }
    upload.joined = Buffer.concat(chunks);
    upload.stored.clear();
    upload.status = 'stored';
    video.original.status = 'stored';
    return json(200, { status: 'stored' });
  });

  api.add('POST', '/apps/:slug/videos/:id/original/abort', (ctx) => {
    const { video, upload } = uploadOf(ctx);
    if (upload?.status === 'stored') fail(409, 'original_stored');
    if (upload && upload.status === 'uploading') {
      upload.status = 'aborted';
      upload.stored.clear();
      video.original.status = 'aborted';
    }
    return empty(204);
  });

  storage.add('PUT', '/originals/:upload/:part', (ctx) => {
    const { upload: uploadId, part } = ctx.params;
    const expires = ctx.query.get('expires') ?? '';
    const sig = Buffer.from(ctx.query.get('sig') ?? '');
    const want = Buffer.from(signature(uploadId, part, expires));
    if (!/^\d+$/.test(expires) || sig.length !== want.length || !timingSafeEqual(sig, want)) {
      return storageError(403, 'SignatureDoesNotMatch', 'The request signature we calculated does not match the signature you provided.');
    }
    if (Number(expires) * 1000 <= store.now()) return storageError(403, 'AccessDenied', 'Request has expired');
    const upload = store.uploads.get(uploadId);
    if (!upload || upload.status !== 'uploading') return storageError(404, 'NoSuchUpload', 'The specified upload does not exist.');
    const bytes = Buffer.from(ctx.req.body);
    const etag = `"${createHash('md5').update(bytes).digest('hex')}"`;
    upload.stored.set(Number(part), { etag, bytes });
    return empty(200, { etag });
  });

  store.originalBytes = (videoId) => {
    const video = store.videos.get(videoId);
    const upload = video?.original && store.uploads.get(video.original.uploadId);
    return upload?.joined ?? null;
  };
}

