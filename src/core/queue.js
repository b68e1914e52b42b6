// The upload queue: the Job record, its statuses, what a restart does to an
// interrupted job, and the queue's operations. Studio keeps one section made
// by createQueue and answers every queue method through it; the section
// reaches the hub's private parts only through the hooks Studio hands it.

import { panelUrl } from './api.js';
import { probeFailure, probeFile } from './convert.js';
import { ACTIVE, QUEUE_MESSAGES, remoteId } from './job-fields.js';
import { saveAndTell } from './hooks.js';
import { baseTitle, templateProblem } from './templates.js';

const STARTABLE = ['draft', 'error', 'cancelled'];
const DISCARDABLE = ['error', 'cancelled'];
// A finished job is kept while its original is still on its way.
const BACKUP_BUSY = ['pending', 'uploading'];

const noop = () => {};

export function baseName(path) {
  return String(path).split(/[\\/]/).pop();
}

// Every field a job has from the start; maxQuality, encrypted and outputBytes
// appear when first written.
export function newJob({ id, appSlug, path, stat, probe }) {
  const fileName = baseName(path);
  return {
    id,
    appSlug,
    sourcePath: path,
    fileName,
    sourceBytes: stat.size,
    sourceMtime: stat.mtimeMs,
    title: baseTitle(fileName),
    description: '',
    tags: [],
    detailsRev: 0,
    sentRev: 0,
    probe,
    status: 'draft',
    error: null,
    renditions: [],
    conversion: null,
    remote: null,
    createKey: null,
    videoId: null,
    trim: null,
    cover: null,
    publishPlan: { mode: 'hidden', at: null },
    publishPending: false,
    publishError: null,
    publishAt: null,
    galleryRows: [],
    templateId: null,
    wantedRows: [],
    wantsSubtitles: false,
    subtitleBytes: null,
    subtitlesError: null,
    rowsError: null,
    keepOriginal: false,
    original: null,
    errorStage: null,
    published: false,
  };
}

// A stored job as the previous run left it. Nothing runs after a restart, so
// interrupted work goes back to waiting with what it already made: the
// conversion, the finished renditions, the service video and its create key.
export function restartJob(job) {
  if (!job || typeof job !== 'object') return;
  if (ACTIVE.includes(job.status)) job.status = 'queued';
  const original = job.original;
  if (!original || typeof original !== 'object') return;
  if (original.status === 'uploading') {
    original.status = 'pending';
  } else if (original.status === 'stopping') {
    // The stop was cut short: the runner never takes a stopping backup again.
    original.status = 'cancelled';
    original.done = [];
  } else if (
    original.status === 'failed' &&
    !Object.hasOwn(original, 'restart') &&
    [409, 422].includes(original.serverReply?.status)
  ) {
    // Such a failure needs a fresh multipart upload, which "Reintentar" then asks for.
    original.permanent = false;
    original.restart = true;
  }
}

// The title of the job that a queued job waits for: the nearest queued job
// before it, else the running one, else none.
export function queuedAfter(jobs, runningId, id) {
  const at = jobs.findIndex((job) => job?.id === id);
  if (at < 0 || jobs[at].status !== 'queued') return null;
  for (let i = at - 1; i >= 0; i -= 1) {
    if (jobs[i]?.status === 'queued') return jobs[i].title;
  }
  if (runningId === null || runningId === undefined || runningId === id) return null;
  return jobs.find((job) => job?.id === runningId)?.title ?? null;
}

// Calls that pump starts and forgets: their failures are theirs to report.
function quiet(fn) {
  try {
    Promise.resolve(fn()).catch(noop);
  } catch {
    // Same as a rejection: nothing waits for it.
  }
}

const workFolder = (hub, name) => hub.platform.workDir(name);

function findJob(hub, id) {
  const found = hub.state.jobs.find((item) => item?.id === id);
  if (!found) throw new Error(QUEUE_MESSAGES.notFound);
  return found;
}

// Marks a startable job queued; false when it cannot start for want of a title.
function markQueued(target) {
  const title = String(target.title ?? '').trim();
  if (!title) return false;
  target.title = title;
  target.status = 'queued';
  target.error = null;
  target.errorStage = null;
  return true;
}

// A file joins the queue as a draft, probed first. `template` and `start` let a caller that
// adds, fills and starts a job (a watched folder) write it once: the template's fields and the
// start are set before the document's write is taken, so one write holds the job as it will
// run. `waitWrite: false` answers once the job is in the document, its write still on the way: a
// caller adding many files lets the next one's probe run beside it and share the next write.
// `onJoin(job)` runs in the same synchronous step that puts the job in the document, so a caller
// that records the file elsewhere in the document (a watched folder's key) never has one stored
// without the other, whatever write comes in between. `signal` stops the reading of the file
// (its ffprobe runs are killed) and the add with it.
async function addJob(hub, hooks, path, {
  appSlug = hub.state.appSlug, template = null, start: starting = false, waitWrite = true, onJoin = null, signal,
} = {}) {
  if (appSlug === null || appSlug === undefined || appSlug === '') throw new Error(QUEUE_MESSAGES.noApp);
  const problem = template ? templateProblem(template) : null;
  if (problem) throw new Error(problem);
  const stat = await hub.platform.stat(path);
  if (!stat) throw new Error(`No se encontró ${baseName(path)}`);
  if (stat.regular === false) throw new Error(QUEUE_MESSAGES.notAFile);
  let probe;
  try {
    probe = await probeFile(hub.platform, path, signal);
  } catch (err) {
    throw probeFailure(err);
  }
  const made = newJob({ id: crypto.randomUUID(), appSlug, path, stat, probe });
  hub.state.jobs.push(made);
  onJoin?.(made);
  // Applying sets the fields at once and asks for a write, which the start's save below
  // shares while it waits for its turn.
  const applied = template ? hub.applyTemplate(made.id, template) : null;
  const queued = starting && markQueued(made);
  const saved = hooks.save();
  hooks.changed();
  if (queued) pumpQueue(hub, hooks);
  if (waitWrite) {
    await Promise.all([saved, applied]);
  } else {
    // The template's fields are set already; what it still waits for is the same write.
    saved.catch(noop);
    applied?.catch(noop);
  }
  if (starting && !queued) throw new Error(QUEUE_MESSAGES.noTitle);
  return made;
}

// The conversion output goes; the service video's record and the edit folder stay, so a
// discard can still delete the one and a retry reuse the other.
async function resetJob(hub, hooks, target, status) {
  await hooks.stopOriginal(target);
  await hub.platform.remove(workFolder(hub, target.id));
  target.status = status;
  target.error = null;
  target.errorStage = null;
  target.renditions = [];
  target.conversion = null;
  hub.images.delete(target.id);
  hub.progress.delete(target.id);
  await saveAndTell(hooks);
}

async function cancelJob(hub, hooks, id) {
  const target = findJob(hub, id);
  const runner = hub.running;
  if (runner?.id === id) {
    // Processing sees the reason and resets the job itself.
    runner.controller.abort('cancel');
    await Promise.allSettled([runner.promise]);
    return;
  }
  // A finished video stays finished, and its backup goes on.
  if (target.status === 'done') return;
  await resetJob(hub, hooks, target, 'cancelled');
}

// The service deletes ready videos too, so the status is read first.
async function deleteUnfinished(hub, target) {
  const video = await hub.api.getVideo(target.appSlug, target.remote.id);
  if (video?.status === 'ready') return false;
  await hub.api.deleteVideo(target.appSlug, target.remote.id);
  return true;
}

async function removeJob(hub, hooks, id) {
  const target = findJob(hub, id);
  if (hub.running?.id === id) await cancelJob(hub, hooks, id);
  if (target.status === 'done' && BACKUP_BUSY.includes(target.original?.status)) {
    throw new Error(QUEUE_MESSAGES.stillSaving);
  }
  await hooks.stopOriginal(target);
  // What was typed just before goes out first; the video itself stays on the service.
  await Promise.resolve()
    .then(() => hub.flushDetails(id))
    .catch(noop);
  hooks.dropDetails(id);
  await hub.platform.remove(workFolder(hub, id));
  await hub.platform.remove(workFolder(hub, `${id}-edit`));
  hub.state.jobs = hub.state.jobs.filter((item) => item !== target);
  hub.progress.delete(id);
  hub.originalProgress.delete(id);
  hub.images.delete(id);
  await saveAndTell(hooks);
}

async function discardJob(hub, hooks, id) {
  const target = findJob(hub, id);
  if (!DISCARDABLE.includes(target.status)) return {};
  let warning = null;
  if (target.remote) {
    try {
      if (!(await deleteUnfinished(hub, target))) warning = QUEUE_MESSAGES.readyKept;
    } catch (err) {
      if (err?.status === 403 || err?.status === 409) warning = err.message;
      else if (err?.status !== 404) throw err;
    }
    target.remote = null;
  }
  await removeJob(hub, hooks, id);
  return { warning };
}

// One video at a time: a conversion already takes the whole encoder. The list order is the
// queue order, so a retried job goes before later ones. What a job still owes the service
// (publish plan, rows, details) is sent again on the way.
function pumpQueue(hub, hooks) {
  for (const item of hub.state.jobs) {
    if (!item) continue;
    const id = item.id;
    const onService = remoteId(item) !== null;
    if (item.publishPending && onService) quiet(() => hub.applyPublish(id));
    if (item.wantedRows?.length && item.status === 'done') quiet(() => hub.applyRows(id));
    if ((item.detailsRev ?? 0) > (item.sentRev ?? 0) && onService && !hub.details.get(id)?.timer) {
      quiet(() => hub.flushDetails(id));
    }
  }
  hub.pumpOriginals();
  if (hub.running || !hub.signedIn) return;
  const next = hub.state.jobs.find((item) => item?.status === 'queued');
  if (!next) return;
  const controller = new AbortController();
  // The slot is taken before anything is awaited, so a second pump finds it.
  const runner = { id: next.id, controller, promise: null };
  hub.running = runner;
  try {
    runner.promise = Promise.resolve(hooks.process(next, controller.signal));
  } catch (err) {
    runner.promise = Promise.reject(err);
  }
  const finish = () => {
    if (hub.running === runner) hub.running = null;
    pumpQueue(hub, hooks);
    hooks.notifyIfIdle();
  };
  runner.promise.then(finish, finish);
}

// Settles once no job and no backup runs and every write asked for has ended.
async function waitIdle(hub) {
  const awaited = new Set();
  for (;;) {
    const runner = [hub.running, hub.originalRunning].find((item) => item && !awaited.has(item));
    if (!runner) break;
    awaited.add(runner);
    await Promise.allSettled([runner.promise]);
  }
  await hub.settleSaves();
}

// hub: the Studio (state, platform, api, base, running, originalRunning, progress,
// originalProgress, images, details, signedIn and the public hooks applyPublish, applyRows,
// applyTemplate, flushDetails, pumpOriginals, settleSaves).
// hooks: { save, changed, notifyIfIdle, process(job, signal), stopOriginal(job), dropDetails(id) }.
export function createQueue(hub, hooks) {
  async function edit(id, { title, description, keepOriginal } = {}) {
    const target = findJob(hub, id);
    if (target.status !== 'draft') return;
    if (title !== undefined) target.title = title;
    if (description !== undefined) target.description = description;
    if (keepOriginal !== undefined) target.keepOriginal = Boolean(keepOriginal);
    await hooks.save();
  }

  async function start(id) {
    const target = findJob(hub, id);
    if (!STARTABLE.includes(target.status)) return;
    if (!markQueued(target)) throw new Error(QUEUE_MESSAGES.noTitle);
    const saved = hooks.save();
    hooks.changed();
    pumpQueue(hub, hooks);
    await saved;
  }

  return {
    job: (id) => findJob(hub, id),
    addFile: (path, options) => addJob(hub, hooks, path, options),
    edit,
    start,
    cancel: (id) => cancelJob(hub, hooks, id),
    discard: (id) => discardJob(hub, hooks, id),
    remove: (id) => removeJob(hub, hooks, id),
    pump: () => pumpQueue(hub, hooks),
    idle: () => waitIdle(hub),
    reset: (target, status) => resetJob(hub, hooks, target, status),
    deleteUnfinished: (target) => deleteUnfinished(hub, target),
    queuedAfter(id) {
      findJob(hub, id);
      return queuedAfter(hub.state.jobs, hub.running?.id ?? null, id);
    },
    panelUrl: (target) => panelUrl(hub.base, target.appSlug, target.videoId),
  };
}
