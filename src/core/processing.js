// The hub's processing of one job: conversion, subtitles, upload, then the job's completion;
// what a failure or an abort does to the job; and waiting out a lost network.

const noop = () => {};

// hub: the Studio (platform, state, waiting, progress, batch, usages, offlineMs, onChange).
// hooks: { save, changed, ensureConverted, ensureSubtitles, keepSubtitles, upload,
//          stopOriginal, reset, deleteUnfinished, dropSession }.
export function createProcessing(hub, hooks) {
  const workDir = (job) => hub.platform.workDir(job.id);

  // Drops the job's service video and its backup: a new conversion makes another video. The
  // service removes unfinished videos by itself after a while, so a failed delete is left.
  async function abandonRemote(job) {
    await hooks.stopOriginal(job);
    job.original = null;
    if (job.remote) await hooks.deleteUnfinished(job).catch(noop);
    job.remote = null;
    job.encrypted = false;
    job.createKey = null;
    job.sentRev = 0;
  }

  // Placeholder run: holds the runner slot until the job's signal aborts, then settles the job
  // as an abort does.
  async function process(job, signal) {
    await new Promise((resolve) => {
      if (signal.aborted) resolve();
      else signal.addEventListener('abort', resolve, { once: true });
    });
    if (signal.reason === 'cancel') {
      hub.waiting.delete(job.id);
      await hooks.reset(job, 'cancelled').catch(noop);
      return;
    }
    job.status = 'queued';
    hub.waiting.delete(job.id);
    hub.progress.delete(job.id);
    const saved = hooks.save();
    hooks.changed();
    await saved.catch(noop);
  }

  async function whileOffline(key, signal, fn) {
    return fn();
  }

  function untilOnline() {
    return new Promise(noop);
  }

  return { workDir, abandonRemote, process, whileOffline, untilOnline };
}
