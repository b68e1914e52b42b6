// The converted files of a video: file uploads, the encryption key, and finalize,
// which checks that every file the playlists name arrived (and decrypts).
import { createDecipheriv, createHash } from 'node:crypto';
import { empty, fail, json } from './http.js';
import { encryptionBlock } from './videos.js';

const MAX_FILE = 52_428_800 + 16;
const ALLOWED = /^(master\.m3u8|poster\.jpg|thumbs\.jpg|thumbs\.vtt|subtitles\/es\.vtt|(1080p|720p|360p)\/(index\.m3u8|init\.mp4|seg_\d{5}\.(ts|m4s)))$/;

export const isAllowedPath = (path) => ALLOWED.test(path);

export function register({ api }, store) {
  api.add('PUT', '/apps/:slug/videos/:id/files/*', (ctx) => {
    const { app } = store.access(ctx, { write: true });
    const video = store.videoFor(app, ctx.params.id);
    const path = ctx.params.rest;
    if (!isAllowedPath(path)) fail(400, 'invalid_path');
    if (video.status !== 'uploading') fail(409, 'video_finalized');
    const bytes = Buffer.from(ctx.req.body);
    if (bytes.length > MAX_FILE) fail(413, 'file_too_large');
    const others = [...video.files].filter(([p]) => p !== path).reduce((n, [, f]) => n + f.bytes.length, 0);
    if (video.maxBytes > 0 && others + bytes.length > video.maxBytes) fail(413, 'video_too_large');
    const etag = `"${createHash('md5').update(bytes).digest('hex')}"`;
    video.files.set(path, { bytes, contentType: ctx.req.headers['content-type'] ?? null, etag });
    return empty(204, { etag });
  });

  api.add('GET', '/apps/:slug/videos/:id/encryption', (ctx) => {
    const { app } = store.access(ctx, { write: true });
    const video = store.videoFor(app, ctx.params.id);
    if (!video.encrypted) fail(404, 'not_encrypted');
    return json(200, { encryption: encryptionBlock(video) });
  });

  api.add('POST', '/apps/:slug/videos/:id/finalize', (ctx) => {
    const { app } = store.access(ctx, { write: true });
    const video = store.videoFor(app, ctx.params.id);
    if (video.status === 'uploading') {
      const reason = verify(video);
      video.status = reason ? 'failed' : 'ready';
      video.reason = reason;
      const subs = video.files.get('subtitles/es.vtt');
      if (!reason && subs && !video.subtitles) store.putSubtitles(video, subs.bytes.toString('utf8'));
    }
    return json(200, { status: video.status, reason: video.reason });
  });
}

/** Why the file set cannot play, or null when it can. */
export function verify(video) {
  const read = (path) => video.files.get(path)?.bytes;
  const master = read('master.m3u8');
  if (!master) return 'Falta master.m3u8';
  const variants = uriLines(master.toString('utf8'));
  if (variants.length === 0) return 'master.m3u8 no nombra ninguna calidad';
  const names = [];
  for (const uri of variants) {
    const m = /^(1080p|720p|360p)\/index\.m3u8$/.exec(uri);
    if (!m) return `master.m3u8 nombra una ruta no permitida: ${uri}`;
    names.push(m[1]);
  }
  for (const name of names) {
    if (!video.renditions.some((r) => r.name === name)) return `master.m3u8 nombra ${name}, que no se anunció`;
  }
  for (const r of video.renditions) if (!names.includes(r.name)) return `master.m3u8 no nombra ${r.name}`;

  for (const name of names) {
    const playlistPath = `${name}/index.m3u8`;
    const playlist = read(playlistPath);
    if (!playlist) return `Falta ${playlistPath}`;
    const textOf = playlist.toString('utf8');
    const segments = uriLines(textOf);
    const declared = video.renditions.find((r) => r.name === name)?.segments;
    if (declared !== undefined && segments.length !== declared) {
      return `${playlistPath} tiene ${segments.length} segmentos y se anunciaron ${declared}`;
    }
    const lines = textOf.split(/\r?\n/).map((l) => l.trim());
    const keyLines = lines.filter((l) => l.startsWith('#EXT-X-KEY:'));
    const keyLine = keyLines[0];
    // The IV is the media sequence number; a written IV would make players disagree with it.
    if (keyLines.some((l) => /[:,]IV=/i.test(l))) return `${playlistPath} trae un IV; el IV es el número de secuencia`;
    if (video.encrypted) {
      const firstSegment = lines.findIndex((l) => l.startsWith('#EXTINF:') || (l && !l.startsWith('#')));
      if (keyLines.length !== 1 || firstSegment < 0 || lines.indexOf(keyLine) > firstSegment) {
        return `${playlistPath} debe llevar una sola línea de clave, antes del primer segmento`;
      }
      if (!(keyLine.includes('METHOD=AES-128') && keyLine.includes(`URI="mirelo-key://${video.id}"`))) {
        return `${playlistPath} no lleva la clave del video`;
      }
    }
    if (!video.encrypted && keyLines.some((l) => !l.includes('METHOD=NONE'))) return `${playlistPath} pide una clave que Mirelo no entregó`;
    const seqMatch = /^#EXT-X-MEDIA-SEQUENCE:(\d+)/m.exec(textOf);
    const first = seqMatch ? Number(seqMatch[1]) : 0;
    for (const [index, uri] of segments.entries()) {
      const path = `${name}/${uri}`;
      const bytes = read(path);
      if (!bytes) return `Falta ${path}`;
      if (video.encrypted && !decrypts(bytes, video.key, first + index, path.endsWith('.ts'))) return `No se pudo descifrar ${path}`;
      if (!video.encrypted && path.endsWith('.ts') && !isTransportStream(bytes)) return `${path} no es un flujo de transporte MPEG`;
    }
  }
  return null;
}

function uriLines(textOf) {
  return textOf.split(/\r?\n/).map((l) => l.trim()).filter((l) => l && !l.startsWith('#'));
}

/** AES-128-CBC with the media sequence number as the IV and PKCS#7 padding; a .ts segment starts with a TS sync byte. */
export function decrypts(bytes, key, sequence, transportStream = true) {
  if (bytes.length === 0 || bytes.length % 16 !== 0) return false;
  const iv = Buffer.alloc(16);
  iv.writeBigUInt64BE(BigInt(sequence), 8);
  try {
    const decipher = createDecipheriv('aes-128-cbc', key, iv);
    const plain = Buffer.concat([decipher.update(bytes), decipher.final()]);
    return plain.length > 0 && (!transportStream || (isTransportStream(plain) && firstTableIntact(plain)));
  } catch {
    return false;
  }
}

/** Whole 188-byte packets, each starting with the sync byte. */
export function isTransportStream(bytes) {
  if (bytes.length === 0 || bytes.length % 188 !== 0) return false;
  for (let at = 0; at < bytes.length; at += 188) if (bytes[at] !== 0x47) return false;
  return true;
}

// A wrong IV garbles only the first 16 bytes, which in a muxer's segment hold the
// first table (PAT or SDT): its CRC tells a wrong IV apart from the right one.
function firstTableIntact(ts) {
  if (ts.length < 188 || !(ts[1] & 0x40)) return true;
  const pid = ((ts[1] & 0x1f) << 8) | ts[2];
  const expectedTable = { 0x0000: 0x00, 0x0011: 0x42 }[pid];
  if (expectedTable === undefined) return true;
  const control = (ts[3] >> 4) & 3;
  let at = control === 3 ? 5 + ts[4] : 4;
  if (control === 2 || at >= 188) return true;
  at += 1 + ts[at];
  if (at + 3 > 188 || ts[at] !== expectedTable || !(ts[at + 1] & 0x80)) return false;
  const end = at + 3 + (((ts[at + 1] & 0x0f) << 8) | ts[at + 2]);
  return end <= 188 && crc32Mpeg(ts.subarray(at, end)) === 0;
}

function crc32Mpeg(bytes) {
  let crc = 0xffffffff;
  for (const byte of bytes) {
    crc ^= byte << 24;
    for (let i = 0; i < 8; i += 1) crc = crc & 0x80000000 ? (crc << 1) ^ 0x04c11db7 : crc << 1;
  }
  return crc >>> 0;
}
