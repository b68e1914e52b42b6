// The trim of a job: the stretch of the source that is converted and uploaded, and the clock
// texts of the editor that chooses it.

// The shortest clip a trim may keep, in seconds.
export const MIN_CLIP_SEC = 1;

const tenth = (x) => Math.round(x * 10) / 10;

// A trim the clip rules allow, with one decimal, or null for the whole video.
export function normalizeTrim(trim, durationSec) {
  if (!trim) return null;
  const startSec = tenth(Math.max(0, Math.min(trim.startSec ?? 0, durationSec - MIN_CLIP_SEC)));
  const endSec = tenth(Math.min(durationSec, Math.max(trim.endSec ?? durationSec, startSec + MIN_CLIP_SEC)));
  if (startSec <= 0 && endSec >= tenth(durationSec)) return null;
  return { startSec, endSec };
}

// Seconds of the stretch that is converted and uploaded.
export function clipDuration(job) {
  const trim = job?.trim;
  if (trim) return trim.endSec - trim.startSec;
  return job?.probe?.durationSec;
}

// The probe as the conversion sees the clip.
export function clipProbe(job) {
  return { ...job.probe, durationSec: clipDuration(job) };
}

// The seek and length that cut a clip; nothing without a trim.
export function trimArgs(trim) {
  if (!trim) return [];
  return ['-ss', trim.startSec.toFixed(3), '-t', (trim.endSec - trim.startSec).toFixed(3)];
}

// Placed right before the first input, ffmpeg seeks there and cuts precisely while it encodes.
export function withTrim(args, trim) {
  if (!trim) return args;
  const at = Math.max(0, args.indexOf('-i'));
  return [...args.slice(0, at), ...trimArgs(trim), ...args.slice(at)];
}

// "1:05,3", "1:02:05,5": a time in the video to a tenth of a second.
export function timeLabel(sec) {
  const total = Math.max(0, tenth(Number(sec) || 0));
  const hours = Math.floor(total / 3600);
  const minutes = Math.floor(total / 60) % 60;
  const seconds = (total % 60).toFixed(1).replace('.', ',').padStart(4, '0');
  if (hours > 0) return `${hours}:${String(minutes).padStart(2, '0')}:${seconds}`;
  return `${minutes}:${seconds}`;
}

// The middles of `count` equal parts of the video, for the editor's strip.
export function stripTimes(durationSec, count = 10) {
  return Array.from({ length: count }, (_, i) => tenth(((i + 0.5) * durationSec) / count));
}
