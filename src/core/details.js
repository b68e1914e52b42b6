// A video's details (title, description, tags): the service's tag list and the hub's autosave
// section (the limits and tag rules are core/job-fields.js). Studio keeps one section made by
// createDetails and answers its "Datos del video" methods through it.

import { isOffline } from './api.js';
import { MAX_DESCRIPTION, MAX_TITLE, QUEUE_MESSAGES, remoteId } from './job-fields.js';

// The limits and tag rules are read from here too, where the details live.
export { MAX_DESCRIPTION, MAX_TAGS, MAX_TAG_LENGTH, MAX_TITLE, addTags, cleanTag } from './job-fields.js';

const noop = () => {};

// The names of the service's tag list, most used first.
export function tagNames(reply) {
  const list = Array.isArray(reply?.tags) ? reply.tags : [];
  return list.map((item) => item?.tag).filter((tag) => typeof tag === 'string' && tag !== '');
}

const blank = (job) => String(job?.title ?? '').trim() === '';

function findJob(hub, id) {
  return hub.state.jobs.find((item) => item?.id === id) ?? null;
}

// The autosave's record of a job: its timer, the send on its way and the last error.
function entryOf(hub, id) {
  let found = hub.details.get(id);
  if (!found) {
    found = { timer: null, sending: null, error: null };
    hub.details.set(id, found);
  }
  return found;
}

function stopTimer(item) {
  if (item.timer !== null) clearTimeout(item.timer);
  item.timer = null;
}

// The save status line's state of a job's details.
function detailsStatus(hub, id) {
  const job = findJob(hub, id);
  if (!job) return '';
  if (blank(job)) return 'error';
  const item = hub.details.get(id);
  if (item?.timer || item?.sending) return 'saving';
  if (item?.error) return isOffline(item.error) ? 'pending' : 'error';
  const rev = job.detailsRev ?? 0;
  if (rev === 0) return '';
  if (remoteId(job) === null || (job.sentRev ?? 0) >= rev) return 'saved';
  return 'pending';
}

function detailsError(hub, id) {
  const job = findJob(hub, id);
  if (job && blank(job)) return QUEUE_MESSAGES.noTitle;
  return hub.details.get(id)?.error?.message ?? '';
}

async function loadTagNames(hub, slug) {
  if (!hub.tagsEnabled(slug)) return [];
  const names = tagNames(await hub.authorized(() => hub.api.tags(slug)));
  hub.tagLists.set(slug, names);
  return names;
}

// hub: the Studio (state, api, details, tagLists, detailsMs, offlineMs,
// signedIn, authorized, tagsEnabled, onChange).
// hooks: { save }.
export function createDetails(hub, hooks) {
  const tell = (id) => hub.onChange({ type: 'details', id });
  const find = (id) => findJob(hub, id);
  const entry = (id) => entryOf(hub, id);

  function later(id, item, ms) {
    item.timer = setTimeout(() => {
      item.timer = null;
      flush(id).catch(noop);
    }, ms);
  }

  async function set(id, { title, description, tags } = {}) {
    const job = find(id);
    if (!job) throw new Error(QUEUE_MESSAGES.notFound);
    if (title !== undefined) job.title = String(title).slice(0, MAX_TITLE);
    if (description !== undefined) job.description = String(description).slice(0, MAX_DESCRIPTION);
    if (tags !== undefined) job.tags = [...tags];
    job.detailsRev = (job.detailsRev ?? 0) + 1;
    const item = entry(id);
    item.error = null;
    stopTimer(item);
    later(id, item, hub.detailsMs);
    tell(id);
    await hooks.save();
  }

  async function send(id, job, item, rev) {
    const slug = job.appSlug;
    const changes = { title: String(job.title).trim(), description: job.description ?? '' };
    const withTags = hub.tagsEnabled(slug);
    if (withTags) changes.tags = Array.isArray(job.tags) ? [...job.tags] : [];
    const videoId = remoteId(job);
    try {
      await hub.authorized(() => hub.api.updateVideo(slug, videoId, changes));
      job.sentRev = rev;
      item.error = null;
      // New tags should show up as suggestions the next time the pane asks.
      if (withTags) hub.tagLists.delete(slug);
      await hooks.save().catch(noop);
    } catch (err) {
      item.error = err;
      if (isOffline(err) && item.timer === null) later(id, item, hub.offlineMs);
    }
  }

  async function flush(id) {
    if (!find(id)) return;
    const item = entry(id);
    stopTimer(item);
    // Wait for every send in flight, then decide: a second flush that waited
    // on the same send finds the revision sent and sends nothing again.
    while (item.sending) await item.sending.catch(noop);
    const job = find(id);
    if (!job || hub.details.get(id) !== item) return;
    const rev = job.detailsRev ?? 0;
    if (remoteId(job) === null || !hub.signedIn || rev <= (job.sentRev ?? 0) || blank(job)) {
      tell(id);
      return;
    }
    const sending = send(id, job, item, rev);
    item.sending = sending;
    tell(id);
    await sending;
    item.sending = null;
    tell(id);
  }

  function drop(id) {
    const item = hub.details.get(id);
    if (item) stopTimer(item);
    hub.details.delete(id);
  }

  return {
    set,
    status: (id) => detailsStatus(hub, id),
    error: (id) => detailsError(hub, id),
    flush,
    drop,
    loadTags: (slug) => loadTagNames(hub, slug),
  };
}
