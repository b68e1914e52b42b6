// The clock text of a length, as lists and players show it.

const pad = (n) => String(n).padStart(2, '0');

/** Clock text of a length in seconds: 0:45, 1:00, 1:02:05. */
export function duration(sec) {
  let total = Math.floor(Number(sec) + 0.5);
  // A negative or unknown length has no sensible clock text: show none elapsed.
  if (!Number.isFinite(total) || total < 0) total = 0;
  const hours = Math.floor(total / 3600);
  const minutes = Math.floor((total % 3600) / 60);
  const seconds = total % 60;
  return hours > 0
    ? `${hours}:${pad(minutes)}:${pad(seconds)}`
    : `${minutes}:${pad(seconds)}`;
}
