// Timing helpers for repaints and passing messages.

/**
 * Delivers `fn(key)` at most once per `ms` for each key, and always once more
 * after the last call of a burst. Keys never delay each other. `fn` receives
 * only the key, so it reads the latest state itself.
 */
export function throttleByKey(fn, ms = 100, timers = globalThis, now = () => Date.now()) {
  const lastDelivery = new Map();
  const scheduled = new Set();
  const deliver = (key) => {
    scheduled.delete(key);
    lastDelivery.set(key, now());
    fn(key);
  };
  return (key) => {
    if (scheduled.has(key)) return;
    const last = lastDelivery.has(key) ? lastDelivery.get(key) : -Infinity;
    const wait = last + ms - now();
    if (wait <= 0) {
      deliver(key);
      return;
    }
    scheduled.add(key);
    // A wall clock set back must not hold a key for longer than one period.
    timers.setTimeout(() => deliver(key), Math.min(wait, ms));
  };
}

/**
 * One message at a time: each call shows its text at once and hides it `ms`
 * after the last call.
 */
export function createToaster({ show, hide, ms = 2600, timers = globalThis }) {
  let pending = null;
  return (text) => {
    if (pending !== null) timers.clearTimeout(pending);
    show(text);
    pending = timers.setTimeout(() => {
      pending = null;
      hide();
    }, ms);
  };
}
