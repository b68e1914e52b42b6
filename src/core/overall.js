// One bar for a whole video and one percentage for the whole queue: the stages weighed by how
// long they usually take, the backup by the size of the original against the converted files.

import { stages } from './stages.js';
import { clipDuration } from './trim.js';

export const STAGE_WEIGHTS = { analyze: 3, convert: 55, images: 2, upload: 30, verify: 2 };

// About 8.4 Mbit for each second of clip, all renditions together.
export const EXPECTED_BYTES_PER_SEC = 1_050_000;

const clamp = (value, low, high) => Math.min(high, Math.max(low, value));
const sumSizes = (files) => (Array.isArray(files) ? files.reduce((sum, file) => sum + (Number(file?.size) || 0), 0) : 0);
const clipSeconds = (job) => Number(clipDuration(job)) || 0;

export function originalWeight(originalBytes, outputBytes) {
  if (!(originalBytes > 0 && outputBytes > 0)) return 30;
  return clamp((30 * originalBytes) / outputBytes, 5, 60);
}

export function expectedOutputBytes(job) {
  const converted = sumSizes(job?.conversion?.files);
  if (converted > 0) return converted;
  if (job?.outputBytes > 0) return job.outputBytes;
  return clipSeconds(job) * EXPECTED_BYTES_PER_SEC;
}

// `options.originals`: whether the job's app keeps originals (see stages).
export function overall(job, progress, originalProgress, waiting = {}, zone, options = {}) {
  const list = stages(job, progress, originalProgress, waiting, zone, options);
  const visible = list.filter((stage) => stage.state !== 'skipped');
  const idle = job?.status === 'draft' || job?.status === 'cancelled';
  let total = 0;
  let done = 0;
  for (const stage of visible) {
    if (stage.key === 'ready') continue;
    const weight =
      stage.key === 'original'
        ? originalWeight(job?.original ? job.original.bytes : job?.sourceBytes, expectedOutputBytes(job))
        : STAGE_WEIGHTS[stage.key];
    total += weight;
    if (idle) continue;
    if (stage.state === 'done') done += weight;
    else if (stage.state === 'active') done += weight * clamp(stage.fraction ?? 0, 0, 1);
  }
  const fraction = total > 0 ? done / total : 0;
  const headed = (states, others) => visible.find((s) => states.includes(s.state) && (others || s.key !== 'original'));
  const current =
    headed(['active', 'error'], false) ??
    headed(['active', 'error'], true) ??
    (job?.status === 'queued' ? headed(['pending'], true) : undefined) ??
    list.find((s) => s.key === (job?.status === 'done' ? 'ready' : 'analyze'));
  return {
    fraction,
    percent: Math.floor(fraction * 100),
    step: visible.indexOf(current) + 1,
    steps: visible.length,
    current,
    list,
  };
}

// Each job weighs its clip's seconds; `progressOfJob(job)` gives the job's overall fraction.
export function queueOverall(jobs, progressOfJob) {
  let weights = 0;
  let done = 0;
  for (const job of jobs) {
    const weight = clipSeconds(job) || 1;
    weights += weight;
    done += weight * progressOfJob(job);
  }
  return weights > 0 ? Math.floor((100 * done) / weights) : 0;
}
