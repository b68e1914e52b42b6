// The hub's subtitles on the service: reading them for the editor, saving and removing them with
// a guard against overwriting someone else's change. The service's entity tag, or a comparison
// of texts when the tag is unknown, is the only protection against a parallel writer.
import { ApiError, MESSAGES } from './api.js';
import { isVideoId } from './replies.js';
import { checkVtt } from './vtt.js';

const NO_BASE = Object.freeze({ text: null, etag: null });

// Recognised by its code alone, whether raised here or answered by the service.
export const conflict = () => new ApiError(412, 'changed', MESSAGES[412]);
export const isConflict = (err) => err?.code === 'changed';

export const BAD_VIDEO_ID = 'Video no válido';

// The folder of a video's local copy inside the work folder. The id is the service's: only a
// plain word may become part of a path there.
export function localSubtitlesDir(platform, videoId) {
  if (!isVideoId(videoId)) throw new Error(BAD_VIDEO_ID);
  return platform.workDir(`subs-${videoId}`);
}

// hub: the Studio (api, authorized, platform, loadSubtitles). hooks: { keepSubtitles }.
export function createSubtitleSync(hub, hooks) {
  const read = (slug, videoId) => hub.authorized(() => hub.api.getSubtitles(slug, videoId));

  // What the editor saw when the caller gives nothing: the local copy, tag unknown.
  const seenBase = async (videoId, base) => base ?? { text: await hub.loadSubtitles(videoId), etag: null };

  async function openSubtitles(slug, videoId) {
    let current;
    try {
      current = await read(slug, videoId);
    } catch (err) {
      if (err?.status === 401) throw err;
      const text = await hub.loadSubtitles(videoId);
      return { text, source: 'offline', base: { text, etag: null }, error: err?.message || String(err) };
    }
    if (!current) {
      return { text: await hub.loadSubtitles(videoId), source: 'local', base: { ...NO_BASE }, error: null };
    }
    try {
      await hooks.keepSubtitles(videoId, current.text);
    } catch {
      // The copy only serves when the service cannot be read; the service's text is shown anyway.
    }
    return { text: current.text, source: 'server', base: { text: current.text, etag: current.etag ?? null }, error: null };
  }

  // The "if-match" value for a write (null: send none); throws the conflict.
  async function subtitlesMatch(slug, videoId, base, force) {
    if (!force && base?.etag) return base.etag;
    const current = await read(slug, videoId);
    if (!force && current && current.text !== (base?.text ?? null)) throw conflict();
    return current?.etag ?? null;
  }

  async function saveSubtitles(slug, videoId, text, { base, force = false } = {}) {
    checkVtt(text);
    const seen = await seenBase(videoId, base);
    const ifMatch = await subtitlesMatch(slug, videoId, seen, force);
    const video = await hub.authorized(() => hub.api.putSubtitles(slug, videoId, text, { ifMatch }));
    try {
      await hooks.keepSubtitles(videoId, text);
    } catch {
      // The service has the text: reporting a failure would lose the new base and make the
      // next save look like a conflict. The copy is written again on the next open.
    }
    // The PUT's reply carries no tag: read it back, any failure counting as nothing.
    let etag = null;
    try {
      const after = await hub.api.getSubtitles(slug, videoId);
      if (after && after.text === text) etag = after.etag ?? null;
    } catch {
      // Without a tag the next write compares texts.
    }
    return { video, base: { text, etag } };
  }

  async function removeSubtitles(slug, videoId, { base, force = false } = {}) {
    const seen = await seenBase(videoId, base);
    // A conditional DELETE alone is not relied on: the current version is read first.
    const current = await read(slug, videoId);
    let video = null;
    // Already gone: nothing to delete on the service (a DELETE would answer 404).
    if (current) {
      const changed = seen.etag ? current.etag !== seen.etag : current.text !== seen.text;
      if (changed && !force) throw conflict();
      video = await hub.authorized(() =>
        hub.api.deleteSubtitles(slug, videoId, { ifMatch: current.etag ?? null }),
      );
    }
    await hub.platform.remove(localSubtitlesDir(hub.platform, videoId));
    return video;
  }

  return { openSubtitles, saveSubtitles, removeSubtitles };
}
