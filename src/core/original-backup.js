// The hub's backups of originals: the offer beside a draft, the runner that sends one backup at
// a time beside the queue (core/original.js), retrying, giving up and stopping.

import { MAX_ORIGINAL_BYTES, ORIGINAL_MESSAGES, originalContentType, remainingBytes, restartOriginal, uploadOriginal } from './original.js';

const noop = () => {};
// Finished parts are written at most this often while a backup runs, and all of them before it
// is completed: the whole document is written each time, and a restart only sends again the
// parts that were not.
export const PART_SAVE_MS = 2000;
// Backups that will still take space in the app's storage.
const STORING = ['pending', 'uploading'];

// Whether a job's original will take space in the app's storage.
function willStore(job) {
  if (job.original) return STORING.includes(job.original.status);
  return job.keepOriginal === true && job.status !== 'done';
}

// The offer beside a draft: the original's size against the app's room, less what the other
// jobs of the app will store.
function offerFor(hub, job) {
  const bytes = Number(job.sourceBytes) || 0;
  let remaining = remainingBytes(hub.usages.get(job.appSlug));
  if (remaining !== null) {
    for (const other of hub.state.jobs) {
      if (other && other !== job && other.appSlug === job.appSlug && willStore(other)) {
        remaining -= Number(other.sourceBytes) || 0;
      }
    }
    remaining = Math.max(0, remaining);
  }
  const tooBig = bytes > MAX_ORIGINAL_BYTES;
  const noSpace = remaining !== null && bytes > remaining;
  return { bytes, remaining, tooBig, noSpace, allowed: !tooBig && !noSpace };
}

// One backup run; settles the record however it ends.
async function sendBackup(hub, hooks, job, signal) {
  const original = job.original;
  const key = `original:${job.id}`;
  // Finished parts are kept at most every PART_SAVE_MS from the start: a kill costs a few parts.
  let partSavedAt = Date.now();
  original.status = 'uploading';
  original.error = null;
  hooks.changed();
  try {
    const stat = await hub.platform.stat(job.sourcePath).catch(() => null);
    if (!stat || stat.size !== original.bytes || stat.mtimeMs !== job.sourceMtime) {
      throw Object.assign(new Error(ORIGINAL_MESSAGES.changed), { permanent: true });
    }
    const common = { api: hub.api, slug: job.appSlug, videoId: original.videoId, signal, retry: hub.retry };
    await hooks.whileOffline(key, signal, async () => {
      if (original.restart) {
        const meta = { bytes: original.bytes, name: job.fileName, contentType: originalContentType(job.fileName) };
        if ((await restartOriginal({ ...common, original, meta })) === 'stored') return;
        await hooks.save();
      }
      await uploadOriginal({
        ...common,
        platform: hub.platform,
        sourcePath: job.sourcePath,
        original,
        onPart: () => {
          if (Date.now() - partSavedAt < PART_SAVE_MS) return undefined;
          partSavedAt = Date.now();
          return hooks.save();
        },
        onParts: () => hooks.save(),
        onProgress: (progress) => {
          hub.waiting.delete(key);
          hub.originalProgress.set(job.id, progress);
          hub.onChange({ type: 'progress', id: job.id });
        },
      });
    });
    original.status = 'stored';
    original.done = [];
    hub.usages.delete(job.appSlug);
    if (job.status === 'done' && !hub.running) {
      hooks.notify('Original guardado', `El respaldo de «${job.title}» quedó listo.`);
    }
  } catch (err) {
    if (signal.aborted) {
      if (original.status !== 'stopping') original.status = 'pending';
    } else if (err?.status === 401) {
      original.status = 'pending';
      await hooks.dropSession({ expired: true });
    } else {
      await failBackup(hub, hooks, job, err);
    }
  } finally {
    hub.waiting.delete(key);
    hub.originalProgress.delete(job.id);
    const saved = hooks.save();
    hooks.changed();
    await saved.catch(noop);
  }
}

async function failBackup(hub, hooks, job, err) {
  const original = job.original;
  const message = String(err?.message ?? err);
  original.status = 'failed';
  original.error = message;
  original.permanent = err?.permanent === true;
  if (err?.restart === true) original.restart = true;
  else if (original.permanent) original.restart = false;
  original.serverReply = err?.serverReply ?? {
    status: err?.status ?? null,
    code: err?.code || null,
    message,
  };
  // A half-done upload that cannot go on is dropped now rather than after the service's 48 hours.
  if (original.permanent || err?.restart === true) {
    await hub.api.originalAbort(job.appSlug, original.videoId).catch(noop);
  }
  hooks.notify('No se pudo guardar el original', `«${job.title}»: ${message}`);
}

// Stops a backup and drops its upload at the storage; the caller saves.
async function stopBackup(hub, job) {
  const original = job?.original;
  if (!original || original.status === 'stored' || original.status === 'cancelled') return;
  // Set first, so that the runner leaves it and the run's own failure handling leaves the
  // status to this stop.
  original.status = 'stopping';
  const run = hub.originalRunning;
  if (run && run.id === job.id) {
    run.controller.abort('cancel');
    await run.promise.catch(noop);
  }
  await hub.api.originalAbort(job.appSlug, original.videoId).catch(noop);
  original.status = 'cancelled';
  original.done = [];
  hub.originalProgress.delete(job.id);
}

// hub: the Studio. hooks: { save, changed, notify, whileOffline, dropSession }.
export function createOriginalBackup(hub, hooks) {
  const originalsEnabled = (slug) => hub.enabled(slug, 'originalsEnabled');
  const find = (id) => hub.state.jobs.find((job) => job?.id === id) ?? null;

  async function loadUsage(slug) {
    const usage = await hub.authorized(() => hub.api.usage(slug));
    hub.usages.set(slug, usage);
    hooks.changed();
    return usage;
  }

  function originalOffer(id) {
    const job = find(id);
    if (!job || !originalsEnabled(job.appSlug)) return null;
    return offerFor(hub, job);
  }

  // One backup at a time beside the queue.
  function pump() {
    if (hub.originalRunning || !hub.signedIn) return;
    const job = hub.state.jobs.find((item) => item?.original?.status === 'pending');
    if (!job) return;
    const controller = new AbortController();
    const run = { id: job.id, controller, promise: null };
    hub.originalRunning = run;
    run.promise = sendBackup(hub, hooks, job, controller.signal)
      .catch(noop)
      .finally(() => {
        if (hub.originalRunning === run) hub.originalRunning = null;
        pump();
      });
  }

  async function retry(id) {
    const original = find(id)?.original;
    if (!original || original.status !== 'failed' || original.permanent === true) return;
    original.status = 'pending';
    original.error = null;
    const saved = hooks.save();
    hooks.changed();
    pump();
    await saved;
  }

  async function cancel(id) {
    const job = find(id);
    if (!job?.original || job.original.status === 'stored') return;
    await stopBackup(hub, job);
    job.original.status = 'cancelled';
    job.keepOriginal = false;
    const saved = hooks.save();
    hooks.changed();
    await saved;
  }

  return { originalsEnabled, loadUsage, originalOffer, pump, retry, cancel, stop: (job) => stopBackup(hub, job) };
}
