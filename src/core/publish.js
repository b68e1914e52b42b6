// The hub's section "Publicación": the job's publishing plan, kept in the job
// and sent to the service as soon as it can travel: a schedule once the
// service video exists, "now" once the job is done.

import { isOffline } from './api.js';
import { remoteId } from './job-fields.js';
import { saveAndTell } from './hooks.js';
import { MIN_LEAD_MS, SCHEDULE_MESSAGES } from './schedule.js';

const noop = () => {};
const MODES = ['hidden', 'now', 'schedule'];

const samePlan = (a, b) => a?.mode === b?.mode && (a?.at ?? null) === (b?.at ?? null);
const isDate = (value) => typeof value === 'string' && Number.isFinite(Date.parse(value));

// hub: the Studio (state, api, authorized, signedIn, publishing, job).
// hooks: { save, changed }.
export function createPublishing(hub, hooks) {

  const find = (id) => hub.state.jobs.find((item) => item?.id === id) ?? null;

  async function setPublishPlan(id, { mode, at } = {}) {
    const target = hub.job(id);
    const held = target.publishAt !== null && target.publishAt !== undefined;
    const chosen = MODES.includes(mode) ? mode : 'hidden';
    target.publishPlan = { mode: chosen, at: chosen === 'schedule' ? (at ?? null) : null };
    // A hidden plan needs a request only to cancel a schedule the service holds.
    target.publishPending = chosen !== 'hidden' || held;
    target.publishError = null;
    const saved = hooks.save();
    hooks.changed();
    await saved.catch(noop);
    await applyPublish(id);
  }

  async function applyPublish(id) {
    const target = find(id);
    if (!target || !target.publishPending) return;
    const plan = { ...target.publishPlan };
    if (plan.mode === 'schedule' && !isDate(plan.at)) {
      // A schedule without a usable time must not turn into publishing at once.
      target.publishPending = false;
      target.publishError = SCHEDULE_MESSAGES.noValue;
      await saveAndTell(hooks).catch(noop);
      return;
    }
    if (!hub.signedIn || hub.publishing.has(id)) return;
    const videoId = remoteId(target);
    if (videoId === null || videoId === undefined) return;
    let mode = plan.mode;
    // The time passed while the files went up: publish when finished.
    if (mode === 'schedule' && Date.parse(plan.at) - Date.now() < MIN_LEAD_MS) mode = 'now';
    if (mode === 'now' && target.status !== 'done') return;
    const change = mode === 'now' ? { published: true } : { publishAt: mode === 'schedule' ? plan.at : null };
    hub.publishing.add(id);
    let again = false;
    try {
      await hub.authorized(() => hub.api.updateVideo(target.appSlug, videoId, change));
      // What the service now holds is a fact whatever the plan became meanwhile.
      target.publishAt = change.publishAt ?? null;
      if (change.published) target.published = true;
      if (samePlan(target.publishPlan, plan)) {
        target.publishPending = false;
        target.publishError = null;
      } else {
        target.publishPending = true;
        again = true;
      }
    } catch (err) {
      // A lost connection or an ended session keeps the plan for later.
      const kept = isOffline(err) || err?.status === 401;
      if (!kept) {
        if (samePlan(target.publishPlan, plan)) {
          target.publishPending = false;
          target.publishError = err?.message || String(err);
        } else {
          again = true;
        }
      }
    } finally {
      hub.publishing.delete(id);
    }
    await saveAndTell(hooks).catch(noop);
    // A plan chosen while the request ran goes out now.
    if (again) await applyPublish(id);
  }

  async function publish(id) {
    const target = hub.job(id);
    if (target.status !== 'done') return;
    await hub.authorized(() => hub.api.updateVideo(target.appSlug, target.videoId, { published: true }));
    target.published = true;
    target.publishAt = null;
    target.publishPending = false;
    target.publishPlan = { mode: 'now', at: null };
    await saveAndTell(hooks);
  }

  return { setPublishPlan, applyPublish, publish };
}
