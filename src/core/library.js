// The library: access to the chosen app's videos on the service, the poster replacement and
// the mapping of a service video to a list row. Each screen that needs it makes its own access
// object; it keeps nothing itself and goes through the hub's session rules (a 401 ends it).

import { duration } from './clock-text.js';
import { runTool } from './convert.js';
import { isDiskFull } from './job-fields.js';
import {
  MAX_PICTURE_PIXELS, NOT_A_FILE, NOT_PICTURE, PICTURE_KIND_ARGS, PICTURE_SIZE_ARGS, PICTURE_TOO_BIG, imageGuard,
} from './media.js';
import { baseName } from './queue.js';
import { scheduleLabel } from './schedule.js';

export { usageSummary, usageDetails, panelLinks, TOPUPS, topupLabel } from './usage-summary.js';

export const MAX_POSTER_BYTES = 2 * 1024 * 1024;
export const POSTER_QUALITIES = [3, 8, 16];
export const POSTER_DIR = 'portadas';
export const POSTER_TOO_BIG = 'No se pudo dejar la portada bajo 2 MB';
export const BLANK_TITLE = 'Escribe un título';

// One frame of a picked image as a poster: at most 1280 x 720, aspect kept, even sides,
// full-range 4:2:0 JPEG.
// Only that one file is read, as one picture: an "image" that is really a playlist, or a name
// that reads as a numbered sequence or a pattern, would bring in other files.
export function posterImageArgs(input, output, quality) {
  return [
    '-hide_banner', '-nostdin', '-y', '-v', 'error', ...imageGuard(), '-i', input, '-frames:v', '1',
    '-vf', "scale='min(1280,iw)':'min(720,ih)':force_original_aspect_ratio=decrease:force_divisible_by=2,format=yuvj420p",
    '-q:v', String(quality), output,
  ];
}

// The first stream of an ffprobe reply, or null when it gave none.
function firstStream(reply) {
  try {
    return reply.code === 0 ? JSON.parse(reply.stdout)?.streams?.[0] ?? null : null;
  } catch {
    return null;
  }
}

/**
 * Refuses a picked picture that ffmpeg could not make a cover of, before ffmpeg decodes it. A
 * FIFO, device or folder is refused before any program opens it (opening a FIFO waits for a
 * writer that never comes). ffprobe then reads the size under the decode's own guard: its
 * decoder stops at the header of a picture past the pixel bound, leaving the size unknown. A
 * stream without a size is such a picture when its bytes read as one; otherwise the file only
 * has a picture's name.
 */
export async function checkPicture(platform, path) {
  const stat = await platform.stat(path);
  if (!stat) throw new Error(`No se encontró ${baseName(path)}`);
  if (stat.regular === false) throw new Error(NOT_A_FILE);
  const stream = firstStream(await platform.run('ffprobe', PICTURE_SIZE_ARGS(path), {}));
  if (!stream?.codec_name) throw new Error(NOT_PICTURE);
  const pixels = Number(stream.width) * Number(stream.height);
  if (pixels > 0) {
    if (pixels > MAX_PICTURE_PIXELS) throw new Error(PICTURE_TOO_BIG);
    return;
  }
  const kind = firstStream(await platform.run('ffprobe', PICTURE_KIND_ARGS(path), {}));
  throw new Error(kind?.codec_name ? PICTURE_TOO_BIG : NOT_PICTURE);
}

/**
 * What a person is told when ffmpeg could not make a cover of a picked picture that passed the
 * check: the check run again names what the file is now (swapped since, or refused by the
 * decoder's pixel bound); a picture it still takes is one ffmpeg cannot decode. A full disk and
 * a cancel are what they are.
 */
export async function pictureFailure(platform, path, err) {
  if (err?.name === 'AbortError' || isDiskFull(err)) return err;
  try {
    await checkPicture(platform, path);
  } catch (refusal) {
    return refusal;
  }
  return new Error(NOT_PICTURE, { cause: err });
}

/** The status-pill kind of a service video. */
export function statusOf(video) {
  if (video?.status === 'failed') return 'error';
  if (video?.status !== 'ready') return 'processing';
  if (video.published) return 'published';
  return video.publishAt ? 'scheduled' : 'hidden';
}

/**
 * What the share tab shows of a video: the service's own share record (sent only with the
 * detail, to an owner or editor) wins over the list fields. The addresses are only ever the
 * service's; none is built here.
 */
export function shareData(video) {
  const share = video?.share && typeof video.share === 'object' ? video.share : null;
  const published = share && 'published' in share
    ? Boolean(share.published)
    : video?.status === 'ready' && Boolean(video?.published);
  const encrypted = Boolean(share && 'encrypted' in share ? share.encrypted : video?.encrypted);
  const enabled = share && 'enabled' in share ? Boolean(share.enabled) : true;
  const open = published && enabled;
  let m3u8 = null;
  if (published && !encrypted) m3u8 = (share ? share.m3u8 : video?.hlsUrl) || null;
  return {
    published,
    encrypted,
    enabled,
    complete: Boolean(share),
    switchable: Boolean(share) && share.available !== false,
    url: open ? share?.url || null : null,
    embedCode: open ? share?.embedCode || null : null,
    m3u8,
  };
}

/** The list row of a service video; a schedule is told on the app's clock (`zone`). */
export function videoRow(video, zone) {
  let meta = '';
  if (video.publishAt && !video.published) {
    meta = `Se publica ${scheduleLabel(video.publishAt, zone)}`;
  } else if (video.createdAt) {
    const made = new Date(video.createdAt);
    // The creation date is the computer's: it says when, not when on the app's clock.
    if (!Number.isNaN(made.getTime())) meta = made.toLocaleDateString('es-CL', { day: 'numeric', month: 'short' });
  }
  return {
    id: video.id,
    title: video.title,
    meta,
    duration: duration(video.durationSec ?? 0),
    src: video.posterUrl || undefined,
    status: statusOf(video),
  };
}

/**
 * Replaces a video's poster with any image file: the first of the qualities 3, 8, 16 whose
 * JPEG is at most 2 MB goes up. The work folder is removed however it ends; failing to remove
 * it changes nothing of the outcome (the poster is already on the service, or the real error
 * is the one to report).
 */
export async function setPoster(hub, slug, id, imagePath) {
  const { platform } = hub;
  const dir = platform.workDir(POSTER_DIR);
  try {
    await platform.mkdir(dir);
    await checkPicture(platform, imagePath);
    const output = `${dir}/${crypto.randomUUID()}.jpg`;
    let fits = false;
    for (const quality of POSTER_QUALITIES) {
      try {
        await runTool(platform, 'ffmpeg', posterImageArgs(imagePath, output, quality));
      } catch (err) {
        throw await pictureFailure(platform, imagePath, err);
      }
      const stat = await platform.stat(output);
      if (stat && stat.size <= MAX_POSTER_BYTES) {
        fits = true;
        break;
      }
    }
    if (!fits) throw new Error(POSTER_TOO_BIG);
    await hub.authorized(() => hub.api.putPoster(slug, id, output));
  } finally {
    try {
      await platform.remove(dir);
    } catch {
      // Only leftovers in the work folder; the next replacement starts by making it again.
    }
  }
}

/** The library access object of the hub `studio`. */
export function createLibrary(studio) {
  const call = (fn) => studio.authorized(fn);
  return {
    list: async (slug, filters = {}) => {
      const reply = await call(() => studio.api.listVideos(slug, filters));
      return { videos: reply?.videos ?? [], nextCursor: reply?.nextCursor ?? null };
    },
    usage: (slug) => call(() => studio.api.usage(slug)),
    appStats: (slug, days) => call(() => studio.api.appStats(slug, days)),
    get: async (slug, id, known = {}) => {
      const { files, ...video } = await call(() => studio.api.getVideo(slug, id));
      return { ...known, ...video };
    },
    update: async (slug, id, changes) => {
      if (changes && 'title' in changes && changes.title !== undefined && !String(changes.title).trim()) {
        throw new Error(BLANK_TITLE);
      }
      return call(() => studio.api.updateVideo(slug, id, changes));
    },
    remove: (slug, id) => call(() => studio.api.deleteVideo(slug, id)),
    setPoster: (slug, id, imagePath) => setPoster(studio, slug, id, imagePath),
  };
}
