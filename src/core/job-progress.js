// The hub's progress section: each job's stages and bar, its time left, and the queue's summary
// for the tray. Computed on each call from the jobs and the latest progress records; nothing
// here is stored.

import { EXPECTED_BYTES_PER_SEC, overall, queueOverall } from './overall.js';
import { ACTIVE } from './job-fields.js';
import { clipDuration } from './trim.js';

// What the service takes to verify a video, in seconds.
const VERIFY_SEC = 5;

const sumSizes = (files) => files.reduce((sum, file) => sum + (Number(file?.size) || 0), 0);

// hub: the Studio (job, state, progress, originalProgress, waiting, rates, zone, enabled).
export function createJobProgress(hub) {
  function jobOverall(id) {
    const job = hub.job(id);
    const waiting = { job: hub.waiting.has(id), original: hub.waiting.has(`original:${id}`) };
    return overall(job, hub.progress.get(id), hub.originalProgress.get(id), waiting, hub.zone(job.appSlug), {
      originals: hub.enabled(job.appSlug, 'originalsEnabled'),
    });
  }

  // Seconds left for an unfinished job, or null when they cannot be told yet.
  function estimate(job) {
    const progress = hub.progress.get(job.id);
    const clipSec = Number(clipDuration(job)) || 0;
    const converted = Array.isArray(job.conversion?.files) ? sumSizes(job.conversion.files) : clipSec * EXPECTED_BYTES_PER_SEC;
    const { convert: convertRate, upload: uploadRate } = hub.rates;
    const uploadSec = uploadRate > 0 ? converted / uploadRate : null;
    if (job.status === 'finalizing') return VERIFY_SEC;
    if (job.status === 'uploading') return typeof progress?.etaSec === 'number' ? progress.etaSec : uploadSec;
    const guess = convertRate > 0 ? clipSec / convertRate : null;
    let convertSec;
    if (job.status === 'converting') convertSec = typeof progress?.etaSec === 'number' ? progress.etaSec : guess;
    else convertSec = job.conversion ? 0 : guess;
    if (convertSec === null) return null;
    // Without an earlier upload only the conversion can be told.
    return convertSec + (uploadSec ?? 0);
  }

  function remaining(id) {
    const job = hub.job(id);
    if (job.status === 'done') return hub.originalProgress.get(id)?.etaSec ?? null;
    return ACTIVE.includes(job.status) ? estimate(job) : null;
  }

  function summary() {
    const jobs = hub.state.jobs.filter((job) => job?.status === 'done' || ACTIVE.includes(job?.status));
    const done = jobs.filter((job) => job.status === 'done').length;
    const percent = queueOverall(jobs, (job) => jobOverall(job.id).fraction);
    let etaSec = null;
    if (jobs.length > done) {
      etaSec = 0;
      for (const job of jobs) {
        if (job.status === 'done') continue;
        const left = estimate(job);
        if (left === null) {
          etaSec = null;
          break;
        }
        etaSec += left;
      }
    }
    return { total: jobs.length, done, percent, jobs, etaSec };
  }

  return { overall: jobOverall, estimate, remaining, summary };
}
