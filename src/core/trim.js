// The trim of a job: the stretch of the source that is converted and uploaded.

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
