// The hub's conversion step: whether a job's conversion is reused, resumed or made again, the
// checks before it runs (the source file, the free disk), and the record of the result in the
// job. The run itself is `convert` of core/convert.js.

import { collectFiles, convert, probeFile } from './convert.js';
import { formatBytes } from './hls.js';
import { saveSoonOf } from './hooks.js';
import { DISK_FULL, isDiskFull } from './job-fields.js';
import { MAX_FILE_BYTES } from './ladder.js';
import { NOT_A_FILE } from './media.js';
import { clipDuration, clipProbe, normalizeTrim } from './trim.js';

export const CONVERSION_MESSAGES = {
  sourceGone: 'El archivo original ya no está donde lo elegiste',
  sourceChanged: 'El archivo original cambió o desapareció durante la conversión',
  noSpace: (bytes) => `${DISK_FULL}: se necesitan cerca de ${formatBytes(bytes)}`,
};

// Less room than the largest file a rendition may write: a failed run most likely ran out.
const LOW_SPACE_BYTES = MAX_FILE_BYTES;

// Room for the renditions at about 9 Mbit per second of clip, all rungs together.
export const neededBytes = (clipSec) => (clipSec * 9000000) / 8;

// Reads a picture the conversion made into the interface's images; one that cannot be read
// only leaves the interface without it.
async function readPicture(hub, job, kind, path) {
  const { platform } = hub;
  if (typeof platform.readBytes !== 'function') return;
  let bytes;
  try {
    bytes = await platform.readBytes(path);
  } catch {
    return;
  }
  hub.images.set(job.id, { ...(hub.images.get(job.id) ?? {}), [kind]: bytes });
  hub.onChange({ type: 'progress', id: job.id });
}

// Every file of the finished set still there with the size it had.
async function filesIntact(platform, job, outDir) {
  try {
    const files = await collectFiles(platform, outDir, job.conversion.renditions);
    const sizes = new Map(files.map(({ path, size }) => [path, size]));
    return job.conversion.files.every(({ path, size }) => sizes.get(path) === size);
  } catch {
    return false;
  }
}

// ffmpeg's own words rarely name the cause a person can act on: a source that was replaced or
// cut while it was read, or a disk that filled up (the playlist then comes out empty).
async function explain(platform, job, err, signal, clipSec) {
  if (signal?.aborted || err?.name === 'AbortError') return err;
  const stat = await Promise.resolve().then(() => platform.stat(job.sourcePath)).catch(() => null);
  if (!stat || stat.regular === false || stat.size !== job.sourceBytes || stat.mtimeMs !== job.sourceMtime) {
    return new Error(CONVERSION_MESSAGES.sourceChanged, { cause: err });
  }
  if (typeof platform.freeBytes === 'function') {
    const free = await Promise.resolve().then(() => platform.freeBytes()).catch(() => null);
    if (isDiskFull(err) || (typeof free === 'number' && free < LOW_SPACE_BYTES)) {
      return new Error(CONVERSION_MESSAGES.noSpace(neededBytes(clipSec)), { cause: err });
    }
  }
  return err;
}

// hub: the Studio (platform, settings, images, rates, previewMs, onChange).
// hooks: { save, saveSoon, changed, report(job, progress), abandonRemote(job), coverArgs(job) };
//        without saveSoon, what may wait is saved at once.
export function createConversion(hub, hooks) {
  const saveSoon = saveSoonOf(hooks);

  async function ensureConverted(job, outDir, signal) {
    const { platform } = hub;
    if (job.conversion && (await filesIntact(platform, job, outDir))) return;

    const stat = await platform.stat(job.sourcePath);
    if (!stat) throw new Error(CONVERSION_MESSAGES.sourceGone);
    if (stat.regular === false) throw new Error(NOT_A_FILE);
    if (stat.size !== job.sourceBytes || stat.mtimeMs !== job.sourceMtime) {
      // Another file under the same name: nothing made from the old one is of use.
      job.probe = await probeFile(platform, job.sourcePath, signal);
      job.trim = normalizeTrim(job.trim, job.probe.durationSec);
      job.sourceBytes = stat.size;
      job.sourceMtime = stat.mtimeMs;
      job.renditions = [];
    }

    // Another conversion is another video: subtitles and the service's copy start over.
    // Dropping a video the service had is kept before the run; a restart requeues an active
    // job whatever status it reads, so a fresh job's new status need not be.
    const dropsRemote = Boolean(job.remote || job.original || job.createKey);
    job.conversion = null;
    await platform.remove(`${outDir}/subtitles`);
    await hooks.abandonRemote(job);
    job.status = 'converting';
    hub.images.delete(job.id);
    if (dropsRemote) {
      const saved = hooks.save();
      hooks.changed();
      await saved;
    } else {
      saveSoon();
      hooks.changed();
    }

    const clipSec = clipDuration(job);
    if (typeof platform.freeBytes === 'function') {
      const free = await platform.freeBytes();
      const needed = neededBytes(clipSec);
      if (typeof free === 'number' && free < needed) throw new Error(CONVERSION_MESSAGES.noSpace(needed));
    }

    if (!Array.isArray(job.renditions)) job.renditions = [];
    // A half-made video keeps the quality it was started with.
    const resumed = job.renditions.length > 0;
    if (!resumed) job.maxQuality = hub.settings.maxQuality;
    const started = Date.now();

    let result;
    try {
      result = await convert({
        platform,
        input: job.sourcePath,
        outDir,
        probe: clipProbe(job),
        trim: job.trim,
        poster: hooks.coverArgs(job),
        done: job.renditions,
        maxQuality: job.maxQuality,
        signal,
        previewMs: hub.previewMs,
        onProgress: (progress) => hooks.report(job, progress),
        onImage: (kind, path) => readPicture(hub, job, kind, path),
        onRendition: (record) => {
          job.renditions = [...job.renditions.filter((kept) => kept?.name !== record.name), record];
          // Lost to a kill, a rendition is only made again.
          saveSoon();
        },
      });
    } catch (err) {
      throw await explain(platform, job, err, signal, clipSec);
    }

    // Only a whole run tells how fast this computer converts.
    if (!resumed) hub.rates.convert = clipSec / Math.max(0.5, (Date.now() - started) / 1000);
    job.conversion = result;
    // The next step's first write carries it; a kill before then converts again.
    saveSoon();
  }

  return {
    ensureConverted,
    filesIntact: (job, outDir) => filesIntact(hub.platform, job, outDir),
    image: (job, kind, path) => readPicture(hub, job, kind, path),
  };
}
