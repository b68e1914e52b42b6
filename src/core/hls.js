// The HLS rendition set as files: which paths may be uploaded, the reading of a media playlist,
// the measured bandwidth, the CODECS text, the master playlist and the thumbnail map that the
// page writes itself, the check of the file set, and the one size formatter of the pipeline.

import { MAX_FILE_BYTES } from './ladder.js';

const GIB = 1024 ** 3;
const MIB = 1024 ** 2;
// AES-128 with PKCS#7 padding makes a segment up to one block longer.
const AES_BLOCK = 16;

export function formatBytes(n) {
  if (!(n > 0)) return '0 MB';
  if (n >= GIB) return `${(n / GIB).toFixed(1).replace('.', ',')} GB`;
  return `${Math.max(1, Math.round(n / MIB))} MB`;
}

const RUNG = '(?:1080p|720p|360p)';
const ALLOWED = new RegExp(
  `^(?:master\\.m3u8|poster\\.jpg|thumbs\\.jpg|thumbs\\.vtt|subtitles/es\\.vtt|${RUNG}/index\\.m3u8|${RUNG}/init\\.mp4|${RUNG}/seg_\\d{5}\\.(?:ts|m4s))$`,
);
const SEGMENT = /\/seg_\d{5}\.(?:ts|m4s)$/;

export function isAllowedPath(path) {
  return typeof path === 'string' && ALLOWED.test(path);
}

export function parseMediaPlaylist(text) {
  const lines = String(text)
    .split(/\r?\n/)
    .map((line) => line.trim())
    .filter(Boolean);
  if (lines[0] !== '#EXTM3U') throw new Error('Playlist sin #EXTM3U');
  const segments = [];
  let pending = null;
  for (const line of lines) {
    if (line.startsWith('#EXTINF:')) pending = parseFloat(line.slice('#EXTINF:'.length));
    else if (line.startsWith('#')) continue;
    else {
      if (pending === null) throw new Error(`Segmento sin #EXTINF: ${line}`);
      segments.push({ uri: line, duration: pending });
      pending = null;
    }
  }
  if (!segments.length) throw new Error('Playlist sin segmentos');
  return { segments, ended: lines.includes('#EXT-X-ENDLIST') };
}

// A short segment (the last one, usually) counts in the average but would inflate the peak.
export function measureBandwidth(segments, sizes) {
  const sizeOf = (uri) => (sizes instanceof Map ? sizes.get(uri) : sizes?.[uri]);
  let bytes = 0;
  let seconds = 0;
  let peak = 0;
  for (const { uri, duration } of segments) {
    const size = sizeOf(uri);
    if (!(size > 0)) throw new Error(`Falta el segmento ${uri}`);
    bytes += size;
    seconds += duration;
    if (duration >= 1) peak = Math.max(peak, (size * 8) / duration);
  }
  const average = seconds > 0 ? (bytes * 8) / seconds : 0;
  return { peak: Math.ceil(Math.max(peak, average)), average: Math.ceil(average), bytes };
}

const PROFILES = { High: '6400', Main: '4d40' };

// `level` is ten times the H.264 level, as ffprobe reads it.
export function codecString(profile, level) {
  if (!Object.hasOwn(PROFILES, profile)) throw new Error(`El codificador generó un perfil no permitido (${profile})`);
  if (level > 42) throw new Error(`El codificador generó un nivel no permitido (${level / 10})`);
  return `avc1.${PROFILES[profile]}${Number(level).toString(16).padStart(2, '0')},mp4a.40.2`;
}

// Players start with the first variant.
const MASTER_ORDER = ['720p', '1080p', '360p'];
const masterRank = (name) => {
  const rank = MASTER_ORDER.indexOf(name);
  return rank < 0 ? MASTER_ORDER.length : rank;
};

export function buildMaster(renditions, fps) {
  const lines = ['#EXTM3U', '#EXT-X-VERSION:3', '#EXT-X-INDEPENDENT-SEGMENTS'];
  const sorted = [...renditions].sort((a, b) => masterRank(a.name) - masterRank(b.name));
  for (const r of sorted) {
    const attributes = [
      `BANDWIDTH=${r.bandwidth}`,
      `AVERAGE-BANDWIDTH=${r.averageBandwidth}`,
      `RESOLUTION=${r.width}x${r.height}`,
      `CODECS="${r.codecs}"`,
      `FRAME-RATE=${Number(fps).toFixed(3)}`,
    ];
    lines.push(`#EXT-X-STREAM-INF:${attributes.join(',')}`, `${r.name}/index.m3u8`);
  }
  return `${lines.join('\n')}\n`;
}

function vttTime(sec) {
  const ms = Math.round(sec * 1000);
  const pad = (n, width = 2) => String(n).padStart(width, '0');
  const hours = Math.floor(ms / 3600000);
  const minutes = Math.floor(ms / 60000) % 60;
  const seconds = Math.floor(ms / 1000) % 60;
  return `${pad(hours)}:${pad(minutes)}:${pad(seconds)}.${pad(ms % 1000, 3)}`;
}

export function buildThumbsVtt(plan, durationSec) {
  const { interval, count, columns, thumbW, thumbH } = plan;
  const lines = ['WEBVTT', ''];
  for (let i = 0; i < count; i += 1) {
    const start = i * interval;
    const end = Math.min(durationSec, (i + 1) * interval);
    if (!(end > start)) break;
    const x = (i % columns) * thumbW;
    const y = Math.floor(i / columns) * thumbH;
    lines.push(`${vttTime(start)} --> ${vttTime(end)}`, `thumbs.jpg#xywh=${x},${y},${thumbW},${thumbH}`, '');
  }
  return lines.join('\n');
}

// `encrypted`: the sizes are those sent, so a segment may be one AES block over the file limit
// (the host's body limit allows exactly that); a plain set keeps the limit exactly.
export function validateFiles(files, maxBytes, { encrypted = false } = {}) {
  let total = 0;
  for (const { path, size } of files) {
    if (!isAllowedPath(path)) throw new Error(`Ruta no permitida: ${path}`);
    if (!(size > 0)) throw new Error(`Archivo vacío: ${path}`);
    const limit = encrypted && SEGMENT.test(path) ? MAX_FILE_BYTES + AES_BLOCK : MAX_FILE_BYTES;
    if (size > limit) throw new Error(`${path} supera los 50 MB`);
    total += size;
  }
  if (maxBytes && total > maxBytes) {
    throw new Error(`El video convertido pesa ${formatBytes(total)} y tu límite es ${formatBytes(maxBytes)}`);
  }
  return total;
}

// Segments and subtitles first, then the media playlists, then poster and thumbnails; the master
// playlist last, once everything it names is on the service.
function sendGroup(path) {
  if (path === 'master.m3u8') return 3;
  if (path.endsWith('index.m3u8')) return 1;
  if (path.startsWith('poster') || path.startsWith('thumbs')) return 2;
  return 0;
}

export function uploadOrder(files) {
  return [...files].sort((a, b) => sendGroup(a.path) - sendGroup(b.path) || a.path.localeCompare(b.path));
}
