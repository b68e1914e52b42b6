// The hub's processing of one job: conversion, subtitles, upload, then the job's completion;
// what a failure or an abort does to the job; and waiting out a lost network.

import { abortError, isOffline, sleep } from './api.js';
import { saveAndTell } from './hooks.js';

const noop = () => {};
// Where the subtitle step leaves the video's subtitles inside the work folder.
const SUBTITLES_PATH = 'subtitles/es.vtt';

// A step that finished while the job was being stopped must not start the next one.
function stopIfAborted(signal) {
  if (signal?.aborted) throw abortError();
}

function messageOf(err) {
  return typeof err?.message === 'string' && err.message !== '' ? err.message : String(err);
}

// Runs fn and forgets its failure: after "done" nothing may undo the finished video.
async function bestEffort(fn) {
  try {
    await fn();
  } catch {
    // The video is on the service; what did not follow is sent again by the runner or lost.
  }
}

// Runs fn again and again while the network is lost: the waits grow from offlineMs to six
// times it, and the page's "online" event ends one at once. The job keeps its status meanwhile;
// `key` marks it as waiting.
async function whileOffline(hub, hooks, key, signal, fn) {
  let wait = hub.offlineMs;
  for (;;) {
    try {
      return await fn();
    } catch (err) {
      if (signal?.aborted || !isOffline(err)) throw err;
    }
    hub.waiting.add(key);
    hooks.changed();
    // One controller ends both the sleep and the "online" listener, whichever way the wait ends.
    const ended = new AbortController();
    const onAbort = () => ended.abort();
    signal?.addEventListener('abort', onAbort, { once: true });
    try {
      await Promise.race([sleep(wait, ended.signal), untilOnline(ended.signal)]);
    } finally {
      signal?.removeEventListener('abort', onAbort);
      ended.abort();
    }
    stopIfAborted(signal);
    wait = Math.min(wait * 2, hub.offlineMs * 6);
  }
}

// Resolves at the page's next "online" event; once the signal aborts the listener goes and the
// promise stays pending (the caller's sleep ends the wait).
function untilOnline(signal) {
  return new Promise((resolve) => {
    const target = globalThis;
    if (typeof target.addEventListener !== 'function' || signal?.aborted) return;
    const onAbort = () => target.removeEventListener('online', onOnline);
    const onOnline = () => {
      signal?.removeEventListener('abort', onAbort);
      resolve();
    };
    target.addEventListener('online', onOnline, { once: true });
    signal?.addEventListener('abort', onAbort, { once: true });
  });
}

// The video is verified on the service. From here on the job stays "done" whatever fails: a
// job put back to "error" would be retried and make the same video a second time.
async function finish(hub, hooks, job, outDir) {
  job.status = 'done';
  job.videoId = job.remote?.id ?? job.videoId;
  job.error = null;
  job.errorStage = null;
  if (job.subtitleBytes !== null && job.subtitleBytes !== undefined) {
    await bestEffort(async () => {
      const text = await hub.platform.readText(`${outDir}/${SUBTITLES_PATH}`);
      await hooks.keepSubtitles(job.videoId, text);
    });
  }
  job.conversion = null;
  job.renditions = [];
  job.remote = null;
  job.createKey = null;
  job.createSent = null;
  // Kept at once: a restart during the steps below must not upload the video again.
  await Promise.resolve(hooks.save()).catch(noop);
  bestEffort(() => hub.flushDetails(job.id));
  await bestEffort(() => hub.applyPublish(job.id));
  hub.batch.done += 1;
  // The stored bytes changed.
  hub.usages.delete(job.appSlug);
  await bestEffort(() => hub.platform.remove(outDir));
}

// Where a run that threw leaves its job: paused for a sign-out or an ended session, else failed.
async function failed(hub, hooks, job, err, signal) {
  if (signal.aborted) {
    // Signing out pauses: everything made so far stays for the next run.
    job.status = 'queued';
  } else if (err?.status === 401) {
    // Not the job's failure: the session ended, and the job waits for the next one.
    await bestEffort(() => hooks.dropSession({ expired: true }));
    job.status = 'queued';
    job.error = messageOf(err);
  } else {
    const rejected = err?.code === 'rejected';
    job.errorStage = rejected ? 'finalizing' : job.status;
    job.status = 'error';
    job.error = messageOf(err);
    hub.batch.failed += 1;
    if (rejected && job.remote) job.remote.rejected = true;
  }
}

// hub: the Studio (platform, state, waiting, progress, batch, usages, offlineMs, onChange,
//      flushDetails, applyPublish).
// hooks: { save, changed, ensureConverted, ensureSubtitles, keepSubtitles, upload, stopOriginal,
//          reset, deleteUnfinished, dropSession }.
export function createProcessing(hub, hooks) {
  const workDir = (job) => hub.platform.workDir(job.id);

  // Drops the job's service video and its backup: a new conversion makes another video. The
  // service removes unfinished videos by itself after a while, so a failed delete is left.
  async function abandonRemote(job) {
    await hooks.stopOriginal(job);
    job.original = null;
    if (job.remote) await Promise.resolve().then(() => hooks.deleteUnfinished(job)).catch(noop);
    job.remote = null;
    job.encrypted = false;
    job.createKey = null;
    job.createSent = null;
    job.sentRev = 0;
  }

  async function cancelled(job) {
    hub.waiting.delete(job.id);
    try {
      await hooks.reset(job, 'cancelled');
    } catch {
      // The folder could not go; the job is cancelled all the same.
      job.status = 'cancelled';
      hub.progress.delete(job.id);
      await saveAndTell(hooks).catch(noop);
    }
  }

  async function process(job, signal) {
    const outDir = workDir(job);
    if (job.error !== null || job.errorStage !== null) {
      // What stopped an earlier run does not describe this one.
      job.error = null;
      job.errorStage = null;
      hooks.changed();
    }
    let finished = false;
    try {
      await hooks.ensureConverted(job, outDir, signal);
      stopIfAborted(signal);
      await hooks.ensureSubtitles(job, outDir, signal);
      stopIfAborted(signal);
      await whileOffline(hub, hooks, job.id, signal, () => hooks.upload(job, outDir, signal));
      await finish(hub, hooks, job, outDir);
      finished = true;
    } catch (err) {
      // The abort is told by the signal, whatever the step threw after it.
      if (signal.aborted && signal.reason === 'cancel') {
        await cancelled(job);
        return;
      }
      await failed(hub, hooks, job, err, signal);
    }
    hub.waiting.delete(job.id);
    hub.progress.delete(job.id);
    // "done" is on disk since finish, and the steps after it save what they change.
    if (finished) hooks.changed();
    else await saveAndTell(hooks).catch(noop);
  }

  return {
    workDir,
    abandonRemote,
    process,
    whileOffline: (key, signal, fn) => whileOffline(hub, hooks, key, signal, fn),
  };
}
