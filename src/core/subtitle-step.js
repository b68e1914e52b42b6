// The hub's subtitles on this computer: the engine's status, the model download, the job's
// choice, the pipeline step between conversion and upload, and a video's local copy.

import { transcribe } from './speech.js';
import { BAD_VIDEO_ID, localSubtitlesDir } from './subtitle-sync.js';
import { SUBTITLES_PATH, checkVtt } from './vtt.js';

export const SUBTITLE_MESSAGES = {
  noAudio: 'El video no tiene audio',
  noEngine: 'Este equipo no tiene el motor de subtítulos',
  noModel: 'Falta descargar el modelo de subtítulos',
  badVideoId: BAD_VIDEO_ID,
};

const noop = () => {};

// hub: the Studio (platform, job(id), enabled(slug, flag)). hooks: { save, changed, report }.
export function createSubtitleStep(hub, hooks) {
  async function speechStatus() {
    const { platform } = hub;
    if (typeof platform?.subtitleStatus !== 'function') return { engine: false, model: false };
    const reply = await platform.subtitleStatus();
    return { engine: reply?.engine === true, model: reply?.model === true };
  }

  async function downloadModel({ signal, onProgress } = {}) {
    await hub.platform.downloadModel({ signal, onProgress });
    hooks.changed();
  }

  async function setWantsSubtitles(id, wanted) {
    const job = hub.job(id);
    if (job.status !== 'draft' && job.status !== 'cancelled') return;
    job.wantsSubtitles = Boolean(wanted);
    job.subtitlesError = null;
    const saved = hooks.save();
    hooks.changed();
    await saved;
  }

  // The size of a finished subtitles file left by an earlier run, or null. Only a file that
  // passes the service's rules counts; anything else there is removed and made again.
  async function keptBytes(outDir) {
    const { platform } = hub;
    const path = `${outDir}/${SUBTITLES_PATH}`;
    const stat = await platform.stat(path);
    if (!stat) return null;
    try {
      checkVtt(await platform.readText(path));
      return stat.size;
    } catch {
      await Promise.resolve().then(() => platform.remove(`${outDir}/subtitles`)).catch(noop);
      return null;
    }
  }

  async function ensureSubtitles(job, outDir, signal) {
    const { platform } = hub;
    job.subtitleBytes = null;
    if (!job.wantsSubtitles || !hub.enabled(job.appSlug, 'subtitlesEnabled')) return;
    const kept = await keptBytes(outDir);
    if (kept !== null) {
      job.subtitleBytes = kept;
      return;
    }

    try {
      if (job.probe?.hasAudio === false) throw new Error(SUBTITLE_MESSAGES.noAudio);
      const { engine, model } = await speechStatus();
      if (!engine) throw new Error(SUBTITLE_MESSAGES.noEngine);
      if (!model) throw new Error(SUBTITLE_MESSAGES.noModel);
      job.status = 'converting';
      // The panel shows the subtitles stage from here, while the audio is still being cut.
      hooks.report(job, { step: 'subtitles', fraction: 0 });
      hooks.changed();
      job.subtitleBytes = await transcribe({
        platform,
        input: job.sourcePath,
        probe: job.probe,
        trim: job.trim ?? null,
        outDir,
        title: job.title ?? '',
        signal,
        onProgress: (fraction) => hooks.report(job, { step: 'subtitles', fraction }),
      });
      job.subtitlesError = null;
    } catch (err) {
      job.subtitleBytes = null;
      // Never a partial file for the reuse above, nor audio left behind.
      await Promise.resolve().then(() => platform.remove(`${outDir}/subtitles`)).catch(noop);
      await Promise.resolve().then(() => platform.remove(`${outDir}/audio`)).catch(noop);
      if (signal?.aborted) throw err;
      job.subtitlesError = err?.message || String(err);
    }
    await hooks.save();
  }

  const subsDir = (videoId) => localSubtitlesDir(hub.platform, videoId);

  async function keepSubtitles(videoId, text) {
    const folder = subsDir(videoId);
    await hub.platform.mkdir(folder);
    await hub.platform.writeText(`${folder}/es.vtt`, text);
  }

  async function loadSubtitles(videoId) {
    try {
      return await hub.platform.readText(`${subsDir(videoId)}/es.vtt`);
    } catch {
      return null;
    }
  }

  return { speechStatus, downloadModel, setWantsSubtitles, ensureSubtitles, keepSubtitles, loadSubtitles };
}
