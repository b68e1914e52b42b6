// The hub's upload step for one job: creates or resumes the service video, sends the job's
// files (core/upload.js) and finalizes, keeping the job record in step.

import { ApiError, MESSAGES } from './api.js';
import { saveSoonOf } from './hooks.js';
import { ORIGINAL_MESSAGES, checkPartPlan, originalContentType } from './original.js';
import { clipProbe } from './trim.js';
import { finalize, upload as uploadFiles } from './upload.js';

export const SUBTITLES_FILE = 'subtitles/es.vtt';
const noop = () => {};

// The job's backup record as the create reply leaves it.
export function backupRecord(videoId, bytes, plan) {
  // A plan that does not cover the file exactly would store a cut original as whole.
  if (checkPartPlan(plan, bytes)) {
    return { videoId, bytes, partSize: plan.partSize, parts: plan.parts, done: [], status: 'waiting', error: null };
  }
  return { videoId, bytes, done: [], status: 'failed', restart: true, error: ORIGINAL_MESSAGES.refused };
}

// What the create request carries, fixed when its idempotency key is made: a repeated request
// (lost reply, failure, restart) must send the same body to get the same video, so later edits
// go to the service afterwards through the details autosave.
function createSent(hub, job) {
  const kept = job.createSent;
  if (kept && kept.key === job.createKey) return { sent: kept, fresh: false };
  const slug = job.appSlug;
  const backup = Boolean(job.keepOriginal) && hub.originalsEnabled(slug);
  const sent = {
    key: job.createKey,
    detailsRev: job.detailsRev ?? 0,
    title: String(job.title ?? '').trim() || job.fileName,
    description: job.description ?? '',
    tags: hub.tagsEnabled(slug) && Array.isArray(job.tags) ? [...job.tags] : [],
    encrypt: hub.enabled(slug, 'encryptionEnabled'),
    original: backup
      ? { bytes: job.sourceBytes, name: job.fileName, contentType: originalContentType(job.fileName) }
      : null,
  };
  return { sent, fresh: true };
}

// What uploadFiles is given for the job: its files and the body decided for the create
// (`sent`, none once the video exists), and what a made video and each step of progress change.
function filesUpload(hub, hooks, job, { sent, outDir, signal }) {
  const files = [...job.conversion.files];
  if (job.subtitleBytes) files.push({ path: SUBTITLES_FILE, size: job.subtitleBytes });
  const { renditions, segmentSec } = job.conversion;
  return {
    api: hub.api,
    platform: hub.platform,
    slug: job.appSlug,
    meta: {
      probe: clipProbe(job),
      sourceBytes: job.sourceBytes,
      title: sent?.title ?? job.title,
      description: sent?.description ?? job.description,
      tags: sent?.tags ?? [],
    },
    outDir,
    conversion: { renditions, files, segmentSec },
    remote: job.remote,
    idempotencyKey: job.createKey,
    signal,
    encrypt: Boolean(sent?.encrypt),
    retry: hub.retry,
    original: sent?.original ?? null,
    onRemote: async (record, reply) => {
      job.remote = record;
      job.encrypted = record.encrypted === true;
      job.sentRev = sent.detailsRev;
      job.publishAt = null;
      const mode = job.publishPlan?.mode;
      job.publishPending = Boolean(mode) && mode !== 'hidden';
      job.original = sent.original ? backupRecord(record.id, sent.original.bytes, reply?.original) : null;
      await hooks.save();
    },
    onProgress: (progress) => {
      hub.waiting.delete(job.id);
      job.outputBytes = progress.totalBytes;
      if (progress.speedBps !== null && progress.speedBps !== undefined) hub.rates.upload = progress.speedBps;
      hooks.report(job, progress);
    },
  };
}

// hub: the Studio. hooks: { save, saveSoon, changed, report, abandonRemote, stopOriginal, image };
// without saveSoon, what may wait is saved at once.
export function createUploadStep(hub, hooks) {
  const saveSoon = saveSoonOf(hooks);

  async function attempt(job, outDir, signal) {
    if (job.status !== 'uploading') hub.progress.delete(job.id);
    job.status = 'uploading';
    if (!job.createKey) job.createKey = crypto.randomUUID();
    // Left to wait: a restart queues an active job whatever status it finds, and the key
    // reaches the disk with the create's body below, before the request that uses it.
    saveSoon();
    hooks.changed();

    if (!hub.images.get(job.id)?.poster) await hooks.image(job, 'poster', `${outDir}/poster.jpg`);
    // Encryption is switched on at the service: ask for the flags again before a video is made.
    if (!job.remote) await hub.refreshApps();
    // A session refused there took the apps' flags with it: a create decided now would go out
    // unencrypted and without its backup, and its key would keep that body for good.
    if (!job.remote && !hub.signedIn) throw new ApiError(401, 'invalid_token', MESSAGES[401]);

    let sent = null;
    if (!job.remote) {
      const made = createSent(hub, job);
      sent = made.sent;
      if (made.fresh) {
        job.createSent = sent;
        await hooks.save();
      }
    }

    const result = await uploadFiles(filesUpload(hub, hooks, job, { sent, outDir, signal }));

    job.remote = result.encrypted ? { id: result.id, maxBytes: result.maxBytes, encrypted: true } : { id: result.id, maxBytes: result.maxBytes };
    // A schedule goes out as soon as the video exists, and so does what was typed meanwhile.
    Promise.resolve().then(() => hub.applyPublish(job.id)).catch(noop);
    Promise.resolve().then(() => hub.flushDetails(job.id)).catch(noop);

    if (job.original?.status === 'waiting') {
      job.original.status = 'pending';
      // Left to wait: a restart finds the job unfinished and runs this step again.
      saveSoon();
      hub.pumpOriginals();
    }
    if (result.ready) return;

    job.status = 'finalizing';
    hub.progress.delete(job.id);
    // Left to wait: after a restart the job is queued again all the same, and finalizing a
    // video twice is harmless.
    saveSoon();
    hooks.changed();
    await finalize({ api: hub.api, slug: job.appSlug, id: job.remote.id, signal, retry: hub.retry });
    hub.waiting.delete(job.id);
  }

  async function upload(job, outDir, signal) {
    // A video the service rejected is never resumed: a new one is made.
    if (job.remote?.rejected) await hooks.abandonRemote(job);
    for (let round = 1; ; round += 1) {
      try {
        await attempt(job, outDir, signal);
        return;
      } catch (err) {
        // The service deletes unfinished videos after 48 hours: make it again, once.
        if (err?.status !== 404 || !job.remote || round > 1 || signal?.aborted) throw err;
        await hooks.stopOriginal(job);
        job.original = null;
        job.remote = null;
        job.createKey = null;
        job.createSent = null;
      }
    }
  }

  return { upload };
}
