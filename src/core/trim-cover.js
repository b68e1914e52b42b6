// The hub's "Recorte y portada" section: the trim of a job, the frames the media editor shows
// and the chosen cover. Pictures live in the job's edit folder, work/<id>-edit, apart from the
// conversion folder so that a retry keeps them; the queue removes it with the job.

import { runImage } from './convert.js';
import { EDITABLE } from './job-fields.js';
import { saveAndTell } from './hooks.js';
import { checkPicture, pictureFailure, posterImageArgs } from './library.js';
import { fromSource, posterArgs, previewArgs } from './media.js';
import { normalizeTrim } from './trim.js';

const COVER_STATUSES = [...EDITABLE, 'done'];
// A frame cover stays this far before the clip's end, so there is a frame to take.
const COVER_TAIL_SEC = 0.5;
// The last frames of a file are often missing: a frame is never asked closer to the end.
const FRAME_TAIL_SEC = 0.2;

export const COVER_MESSAGES = {
  badCover: 'Portada no válida',
};

// A frame cover's time moved into the clip (the whole video without a trim), never below 0.
export function coverTimeInClip(job, atSec) {
  const from = job.trim ? job.trim.startSec : 0;
  const to = job.trim ? job.trim.endSec : job.probe.durationSec;
  return Math.max(0, Math.min(to - COVER_TAIL_SEC, Math.max(from, atSec)));
}

// The pictures the screens show for a job, by name ("cover", "poster"); undefined forgets one.
function keepImage(images, id, name, bytes) {
  const entry = images.get(id) ?? {};
  if (bytes === undefined) delete entry[name];
  else entry[name] = bytes;
  images.set(id, entry);
}

// A frame of the whole file, at most 1280 x 720, as the poster.
const frameCoverArgs = (job, atSec, output) =>
  fromSource(posterArgs({ input: job.sourcePath, output, durationSec: job.probe.durationSec, at: Math.max(0, atSec), size: job.probe }), job.probe);

// The job's folder of edits: its cover and the preview frames.
const editDirOf = (platform, id) => platform.workDir(`${id}-edit`);
const coverPathOf = (platform, id) => `${editDirOf(platform, id)}/cover.jpg`;

// Makes the cover into a fresh file and, once `accept(fresh)` agreed, copies it over
// cover.jpg: a failed run or a refused upload leaves the old picture whole. The host has no
// rename, and ffmpeg copies the JPEG stream as it is. Answers the cover's bytes, when the
// platform reads images. `explain(err)` answers what a failed run is told as.
async function makeCover(platform, id, args, accept = async () => {}, explain = async (err) => err) {
  const dir = editDirOf(platform, id);
  await platform.mkdir(dir);
  const fresh = `${dir}/cover-new.jpg`;
  try {
    await runImage(platform, args(fresh), fresh);
  } catch (err) {
    throw await explain(err);
  }
  await accept(fresh);
  const output = coverPathOf(platform, id);
  const copy = ['-hide_banner', '-nostdin', '-y', '-v', 'error', '-i', fresh, '-c', 'copy', '-frames:v', '1', output];
  await runImage(platform, copy, output);
  return typeof platform.readBytes === 'function' ? platform.readBytes(output) : undefined;
}

// A preview frame of the file of `job` (job `id`) at `atSec`, 480 pixels wide, named `name`.
async function previewFrame(platform, id, job, atSec, name) {
  const dir = editDirOf(platform, id);
  await platform.mkdir(dir);
  const at = Math.max(0, Math.min(atSec, job.probe.durationSec - FRAME_TAIL_SEC));
  const output = `${dir}/${name}.jpg`;
  const args = fromSource(previewArgs({ input: job.sourcePath, output, atSec: at, width: 480, size: job.probe }), job.probe);
  await runImage(platform, args, output);
  return platform.readBytes(output);
}

// The conversion's poster from the chosen cover, or null for the automatic one. The clip
// may have changed since the cover was chosen (a re-probe normalised the trim).
function coverArgsOf(platform, job) {
  const cover = job?.cover;
  if (cover?.type === 'frame') {
    const atSec = coverTimeInClip(job, cover.atSec);
    return (output) => frameCoverArgs(job, atSec, output);
  }
  if (cover?.type === 'image') {
    const input = coverPathOf(platform, job.id);
    return (output) => posterImageArgs(input, output, 3);
  }
  return null;
}

// hub: the Studio (platform, api, images, job(id), authorized(fn)).
// hooks: { save, changed }.
export function createTrimCover(hub, hooks) {
  const makeJobCover = (id, args, accept, explain) => makeCover(hub.platform, id, args, accept, explain);

  async function setTrim(id, trim) {
    const job = hub.job(id);
    if (!EDITABLE.includes(job.status)) return;
    job.trim = normalizeTrim(trim, job.probe.durationSec);
    const cover = job.cover;
    let moved = false;
    if (cover?.type === 'frame') {
      const atSec = coverTimeInClip(job, cover.atSec);
      moved = atSec !== cover.atSec;
      job.cover = { ...cover, atSec };
    }
    await saveAndTell(hooks);
    if (!moved) return;
    // The preview follows the cover to its new time.
    const atSec = job.cover.atSec;
    try {
      keepImage(hub.images, id, 'cover', await makeJobCover(id, (output) => frameCoverArgs(job, atSec, output)));
    } catch (err) {
      // The old frame is no longer the cover: better no preview than a wrong one.
      keepImage(hub.images, id, 'cover', undefined);
      throw err;
    } finally {
      hooks.changed();
    }
  }

  async function setCover(id, cover) {
    const job = hub.job(id);
    if (!COVER_STATUSES.includes(job.status)) return;
    const done = job.status === 'done';
    // A finished video's new cover replaces its poster on the service before it is kept.
    const upload = async (path) => {
      if (done) await hub.authorized(() => hub.api.putPoster(job.appSlug, job.videoId, path));
    };
    let next = null;
    let bytes;
    if (cover?.type === 'image') {
      await checkPicture(hub.platform, cover.path);
      const args = (output) => posterImageArgs(cover.path, output, 3);
      bytes = await makeJobCover(id, args, upload, (err) => pictureFailure(hub.platform, cover.path, err));
      next = { type: 'image' };
    } else if (cover?.type === 'frame') {
      const atSec = Math.max(0, Number(cover.atSec) || 0);
      bytes = await makeJobCover(id, (output) => frameCoverArgs(job, atSec, output), upload);
      next = { type: 'frame', atSec };
    } else if (cover) {
      throw new Error(COVER_MESSAGES.badCover);
    }
    job.cover = next;
    if (next) {
      keepImage(hub.images, id, 'cover', bytes);
      if (done) keepImage(hub.images, id, 'poster', bytes);
    } else {
      keepImage(hub.images, id, 'cover', undefined);
    }
    await saveAndTell(hooks);
  }

  return {
    setTrim,
    frame: async (id, atSec, name = 'frame') => previewFrame(hub.platform, id, hub.job(id), atSec, name),
    setCover,
    coverArgs: (job) => coverArgsOf(hub.platform, job),
    editDir: (id) => editDirOf(hub.platform, id),
  };
}
