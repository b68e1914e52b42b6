// Videos: create (with an idempotency key), read, list, change, delete, poster,
// gallery-row membership, and the media addresses the replies point to.
import { randomBytes } from 'node:crypto';
import { binary, empty, fail, json, readJson } from './http.js';
import { WRITER_ROLES } from './store.js';
import { startUpload } from './originals.js';

export const MAX_TITLE = 120;
export const MAX_DESCRIPTION = 2000;
export const MAX_TAGS = 10;
const RUNGS = ['1080p', '720p', '360p'];
const LIST_STATUSES = ['published', 'hidden', 'scheduled', 'uploading', 'failed'];

/** The service's tag rule: blanks folded, leading "#" dropped, 30 characters. */
export function cleanTag(value) {
  let tag = String(value ?? '').replace(/\s+/g, ' ').trim();
  tag = tag.replace(/^(#\s*)+/, '');
  return tag.slice(0, 30).trim();
}

function cleanTags(tags) {
  if (!Array.isArray(tags) || tags.some((t) => typeof t !== 'string')) fail(422, 'invalid_tags');
  const out = [];
  for (const raw of tags) {
    const tag = cleanTag(raw);
    if (tag && !out.some((t) => t.localeCompare(tag, 'es', { sensitivity: 'accent' }) === 0)) out.push(tag);
  }
  if (out.length > MAX_TAGS) fail(422, 'too_many_tags');
  return out;
}

function checkTitle(title) {
  if (typeof title !== 'string' || !title.trim() || title.length > MAX_TITLE) fail(422, 'invalid_title');
  return title.trim();
}

function checkDescription(description) {
  if (typeof description !== 'string' || description.length > MAX_DESCRIPTION) fail(422, 'invalid_description');
  return description;
}

export function videoJson(store, video, { detail = false, role = null } = {}) {
  const app = store.apps.get(video.slug);
  const origin = store.origin();
  const rows = app.galleryRows ?? [];
  const hasPoster = Boolean(video.poster || video.files.has('poster.jpg'));
  const out = {
    id: video.id,
    title: video.title,
    description: video.description,
    tags: [...video.tags],
    status: video.status,
    reason: video.reason,
    published: video.published,
    publishAt: video.publishAt,
    posterUrl: hasPoster ? posterUrl(store, video) : null,
    durationSec: video.durationSec,
    width: video.width,
    height: video.height,
    createdAt: video.createdAt,
    galleryRows: video.galleryRows.map((id) => rows.find((r) => r.id === id)).filter(Boolean)
      .map(({ id, title }) => ({ id, title })),
    subtitles: video.subtitles ? ['es'] : [],
    original: video.original ? { status: video.original.status } : null,
    encrypted: video.encrypted,
    hlsUrl: video.status === 'ready' ? `${store.mediaOrigin()}/media/${video.id}/master.m3u8` : null,
  };
  if (detail) {
    out.files = [...video.files].map(([path, f]) => ({ path, bytes: f.bytes.length }));
    // A service that has not made the video's links yet sends no share block.
    if (WRITER_ROLES.includes(role) && video.shareLinks !== 'none') {
      out.share = {
        enabled: video.shareEnabled,
        available: video.shareLinks !== 'unavailable',
        published: video.published,
        encrypted: video.encrypted,
        url: `${origin}/v/${video.id}`,
        embedCode: `<iframe src="${origin}/embed/${video.id}" allowfullscreen></iframe>`,
        m3u8: video.encrypted ? null : out.hlsUrl,
      };
    }
  }
  return out;
}

function listStatus(video) {
  if (video.status === 'failed') return 'failed';
  if (video.status !== 'ready') return 'uploading';
  if (video.published) return 'published';
  return video.publishAt ? 'scheduled' : 'hidden';
}

export function register({ api, web }, store) {
  const access = (ctx, { write = false } = {}) => {
    const { user } = store.userOf(ctx.req);
    const { app, role } = store.appFor(user, ctx.params.slug, { write });
    return { user, app, role };
  };
  store.access = access;

  api.add('GET', '/apps/:slug/videos', (ctx) => {
    const { app } = access(ctx);
    const status = ctx.query.get('status') ?? '';
    if (status && !LIST_STATUSES.includes(status)) fail(422, 'invalid_status');
    const q = (ctx.query.get('q') ?? '').trim().toLocaleLowerCase('es');
    const tag = (ctx.query.get('tag') ?? '').trim();
    const all = [...store.videos.values()]
      .filter((v) => v.slug === app.slug)
      .filter((v) => !status || listStatus(v) === status)
      .filter((v) => !q || v.title.toLocaleLowerCase('es').includes(q))
      .filter((v) => !tag || v.tags.some((t) => t.localeCompare(tag, 'es', { sensitivity: 'accent' }) === 0))
      .sort((a, b) => b.order - a.order);
    const cursor = ctx.query.get('cursor');
    const start = cursor ? Number(Buffer.from(cursor, 'base64url').toString()) : 0;
    if (!Number.isInteger(start) || start < 0) fail(400, 'invalid_cursor');
    const page = all.slice(start, start + store.options.pageSize);
    const next = start + page.length < all.length ? Buffer.from(String(start + page.length)).toString('base64url') : null;
    return json(200, { videos: page.map((v) => videoJson(store, v)), nextCursor: next });
  });

  api.add('POST', '/apps/:slug/videos', (ctx) => {
    const { user, app } = access(ctx, { write: true });
    const key = ctx.req.headers['idempotency-key'];
    const memo = key ? `${user.email} ${app.slug} ${key}` : null;
    const body = readJson(ctx.req);
    // A key names one request: the same body replays its reply, another body is refused.
    const fingerprint = canonical(body);
    const earlier = memo && store.idempotency.get(memo);
    if (earlier) {
      if (earlier.fingerprint !== fingerprint) fail(422, 'idempotency_mismatch');
      return structuredClone(earlier.reply);
    }
    const reply = createVideo(store, app, user, body);
    if (memo) store.idempotency.set(memo, { fingerprint, reply: structuredClone(reply) });
    return reply;
  });

  api.add('GET', '/apps/:slug/videos/:id', (ctx) => {
    const { app, role } = access(ctx);
    return json(200, videoJson(store, store.videoFor(app, ctx.params.id), { detail: true, role }));
  });

  api.add('PATCH', '/apps/:slug/videos/:id', (ctx) => {
    const { app, role } = access(ctx, { write: true });
    const video = store.videoFor(app, ctx.params.id);
    const body = readJson(ctx.req);
    const next = {};
    if ('title' in body) next.title = checkTitle(body.title);
    if ('description' in body) next.description = checkDescription(body.description);
    if ('tags' in body) next.tags = cleanTags(body.tags);
    if ('published' in body) {
      if (typeof body.published !== 'boolean') fail(422, 'invalid_published');
      if (body.published && video.status !== 'ready') fail(409, 'not_ready');
      next.published = body.published;
      if (body.published) next.publishAt = null;
    }
    if ('publishAt' in body) {
      const at = body.publishAt;
      if (at !== null && (typeof at !== 'string' || Number.isNaN(Date.parse(at)))) fail(422, 'invalid_publish_at');
      next.publishAt = at === null ? null : new Date(at).toISOString().replace('.000Z', 'Z');
    }
    if ('share' in body) {
      if (typeof body.share !== 'boolean') fail(422, 'invalid_share');
      next.shareEnabled = body.share;
    }
    Object.assign(video, next);
    return json(200, videoJson(store, video, { detail: true, role }));
  });

  api.add('DELETE', '/apps/:slug/videos/:id', (ctx) => {
    const { app } = access(ctx, { write: true });
    const video = store.videoFor(app, ctx.params.id);
    if (ctx.query.get('confirm') !== video.id) fail(400, 'confirm_mismatch');
    store.removeVideo(video.id);
    return empty(204);
  });

  api.add('PUT', '/apps/:slug/videos/:id/poster', (ctx) => {
    const { app } = access(ctx, { write: true });
    const video = store.videoFor(app, ctx.params.id);
    const bytes = ctx.req.body;
    if (bytes.length < 3 || bytes[0] !== 0xff || bytes[1] !== 0xd8) fail(415, 'not_jpeg');
    video.poster = Buffer.from(bytes);
    video.posterRev += 1;
    return empty(204);
  });

  api.add('POST', '/apps/:slug/videos/:id/gallery-rows', (ctx) => {
    const { app } = access(ctx, { write: true });
    const video = store.videoFor(app, ctx.params.id);
    if (!app.galleryRows) fail(404, 'no_gallery');
    const { rowIds } = readJson(ctx.req);
    if (!Array.isArray(rowIds) || rowIds.length === 0) fail(422, 'invalid_rows');
    const rows = rowIds.map((id) => app.galleryRows.find((r) => r.id === id) ?? fail(422, 'unknown_row'));
    if (video.status !== 'ready') fail(409, 'not_ready');
    for (const row of rows) {
      if (video.galleryRows.includes(row.id)) continue;
      const used = [...store.videos.values()].filter((v) => v.slug === app.slug && v.galleryRows.includes(row.id)).length;
      if (used >= row.capacity) fail(409, 'row_full');
    }
    for (const row of rows) if (!video.galleryRows.includes(row.id)) video.galleryRows.push(row.id);
    return json(200, { galleryRows: videoJson(store, video).galleryRows });
  });

  api.add('DELETE', '/apps/:slug/videos/:id/gallery-rows/:rowId', (ctx) => {
    const { app } = access(ctx, { write: true });
    const video = store.videoFor(app, ctx.params.id);
    if (!app.galleryRows) fail(404, 'no_gallery');
    if (!app.galleryRows.some((r) => r.id === ctx.params.rowId)) fail(404, 'unknown_row');
    video.galleryRows = video.galleryRows.filter((id) => id !== ctx.params.rowId);
    return json(200, { galleryRows: videoJson(store, video).galleryRows });
  });

  // What the replies' addresses point to: poster and the stored files. A poster address
  // stops working once its `expires` (unix seconds) has passed, as the service's do.
  web.add('GET', '/media/:id/*', (ctx) => {
    const video = store.videos.get(ctx.params.id);
    const path = ctx.params.rest;
    if (path === 'poster.jpg' && ctx.query.has('expires') && Number(ctx.query.get('expires')) * 1000 <= store.now()) {
      fail(403, 'expired');
    }
    if (video && path === 'poster.jpg' && video.poster) return binary(200, video.poster, 'image/jpeg');
    const file = video?.files.get(path);
    if (!file) fail(404, 'not_found');
    return binary(200, file.bytes, file.contentType || 'application/octet-stream');
  });

  store.removeVideo = (id) => {
    const video = store.videos.get(id);
    if (!video) return false;
    if (video.original?.uploadId) {
      const upload = store.uploads.get(video.original.uploadId);
      if (upload && upload.status === 'uploading') upload.status = 'aborted';
    }
    store.videos.delete(id);
    return true;
  };
  store.cleanUpUnfinished = () => {
    const gone = [...store.videos.values()].filter((v) => v.status !== 'ready').map((v) => v.id);
    gone.forEach(store.removeVideo);
    return gone;
  };
  store.seedVideos = (slug, list) => seedVideos(store, slug, list);
  store.markReady = (id) => { Object.assign(requireVideo(store, id), { status: 'ready', reason: null }); };
  store.markFailed = (id, reason = null) => { Object.assign(requireVideo(store, id), { status: 'failed', reason }); };
}

/** JSON text with the keys of every object sorted: the same data gives the same text. */
function canonical(value) {
  if (Array.isArray(value)) return `[${value.map(canonical).join(',')}]`;
  if (value && typeof value === 'object') {
    return `{${Object.keys(value).sort().map((k) => `${JSON.stringify(k)}:${canonical(value[k])}`).join(',')}}`;
  }
  return JSON.stringify(value);
}

// The poster's address, good for `posterUrlTtlSec` from the reply that gives it.
function posterUrl(store, video) {
  const expires = Math.floor(store.now() / 1000) + store.options.posterUrlTtlSec;
  return `${store.mediaOrigin()}/media/${video.id}/poster.jpg?v=${video.posterRev}&expires=${expires}`;
}

const SEED_STATUSES = ['ready', 'failed', 'uploading', 'processing'];

/**
 * Finished (or otherwise settled) videos put straight into an app, newest last in `list`
 * so the service lists them in the given order reversed, as it lists uploads. Each entry:
 * `title` (required), `status` ("ready"), `reason`, `published`, `publishAt`, `tags`,
 * `durationSec`, `createdAt` (ISO), `poster` (JPEG bytes), `encrypted`, `galleryRows` (row ids),
 * `original` (the backup's status, e.g. "stored"), `share` (false: sharing switched off) and
 * `shareLinks` ("none": the detail has no share block yet; "unavailable": the switch cannot
 * be used). Answers the new ids in order.
 */
function seedVideos(store, slug, list) {
  const app = store.apps.get(slug);
  if (!app) throw new Error(`unknown app ${slug}`);
  return list.map((entry) => {
    const status = entry.status ?? 'ready';
    if (!SEED_STATUSES.includes(status)) throw new Error(`unknown status ${status}`);
    const id = store.nextId('vid');
    const poster = entry.poster ? Buffer.from(entry.poster) : null;
    store.videos.set(id, {
      id,
      slug,
      owner: store.seedUser?.email ?? null,
      order: store.seq,
      title: checkTitle(entry.title),
      description: entry.description ?? '',
      tags: entry.tags ? cleanTags(entry.tags) : [],
      status,
      reason: entry.reason ?? null,
      published: status === 'ready' && Boolean(entry.published),
      publishAt: entry.publishAt ?? null,
      durationSec: entry.durationSec ?? 60,
      width: 1280,
      height: 720,
      sourceBytes: 0,
      renditions: [],
      segmentSec: null,
      createdAt: entry.createdAt ?? new Date(store.now()).toISOString(),
      galleryRows: [...(entry.galleryRows ?? [])],
      subtitles: null,
      original: entry.original ? { status: entry.original } : null,
      encrypted: Boolean(entry.encrypted),
      key: entry.encrypted ? randomBytes(16) : null,
      files: new Map(),
      poster,
      posterRev: 1,
      shareEnabled: entry.share !== false,
      shareLinks: entry.shareLinks ?? null,
      maxBytes: app.maxBytes,
    });
    return id;
  });
}

function requireVideo(store, id) {
  const video = store.videos.get(id);
  if (!video) throw new Error(`unknown video ${id}`);
  return video;
}

function createVideo(store, app, user, body) {
  const title = checkTitle(body.title);
  const description = body.description === undefined ? '' : checkDescription(body.description);
  const tags = body.tags === undefined ? [] : cleanTags(body.tags);
  const nonNegInt = (v) => Number.isInteger(v) && v >= 0;
  if (!nonNegInt(body.durationSec) || !nonNegInt(body.width) || !nonNegInt(body.height)
    || !nonNegInt(body.sourceBytes)) fail(422, 'invalid_media');
  const { renditions } = body;
  if (!Array.isArray(renditions) || renditions.length === 0
    || renditions.some((r) => !r || !RUNGS.includes(r.name) || !Number.isInteger(r.segments) || r.segments < 1)
    || new Set(renditions.map((r) => r.name)).size !== renditions.length) fail(422, 'invalid_renditions');

  const id = store.nextId('vid');
  const video = {
    id,
    slug: app.slug,
    owner: user.email,
    order: store.seq,
    title,
    description,
    tags,
    status: 'uploading',
    reason: null,
    published: false,
    publishAt: null,
    durationSec: body.durationSec,
    width: body.width,
    height: body.height,
    sourceBytes: body.sourceBytes,
    renditions: renditions.map(({ name, width, height, bandwidth, codecs, segments }) => ({ name, width, height, bandwidth, codecs, segments })),
    segmentSec: body.segmentSec ?? null,
    createdAt: new Date(store.now()).toISOString(),
    galleryRows: [],
    subtitles: null,
    original: null,
    encrypted: false,
    key: null,
    files: new Map(),
    poster: null,
    posterRev: 1,
    shareEnabled: true,
    maxBytes: app.maxBytes,
  };
  store.videos.set(id, video);

  const reply = { id, maxBytes: app.maxBytes };
  // The key is handed out only when the app encrypts: otherwise the reply has none.
  if (body.encrypt === true && app.flags.encryptionEnabled === true) {
    video.encrypted = true;
    video.key = randomBytes(16);
    reply.encryption = encryptionBlock(video);
  }
  if (body.original && typeof body.original === 'object') {
    try {
      reply.original = startUpload(store, app, video, body.original);
    } catch {
      // No part plan in the reply: the page records the backup as refused.
    }
  }
  return json(201, reply);
}

export function encryptionBlock(video) {
  return { method: 'AES-128', keyHex: video.key.toString('hex'), keyUri: `mirelo-key://${video.id}`, ivMode: 'sequence' };
}
