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

// What the toasts say when a stage ends, and how they name the stage that begins next.
export const STAGE_DONE_TEXT = {
  analyze: 'Análisis listo',
  convert: 'Conversión lista',
  images: 'Portada lista',
  upload: 'Subida lista',
  original: 'Original guardado',
  verify: 'Verificación lista',
};
export const STAGE_NEXT_TEXT = {
  convert: 'empezando la conversión',
  images: 'creando la portada',
  upload: 'empezando la subida',
  original: 'guardando el original',
  verify: 'verificando en Mirelo',
};
const ENDING = Object.keys(STAGE_DONE_TEXT);

export function snapshot(job, list) {
  return { status: job?.status, states: Object.fromEntries(list.map((stage) => [stage.key, stage.state])) };
}

// What changed between two looks at the same job: at most one event.
export function transitions(before, after, title = 'Tu video') {
  if (!before) return [];
  if (after.status === 'done' && before.status !== 'done') return [{ type: 'finished', text: `✓ «${title}» está listo` }];
  if (after.status === 'error' && before.status !== 'error') {
    return [{ type: 'failed', text: `«${title}» se detuvo. Revisa el detalle.` }];
  }
  const ended = ENDING.filter((key) => before.states[key] === 'active' && after.states[key] === 'done');
  if (!ended.length) return [];
  const stage = ended.at(-1);
  const nowActive = (key) => after.states[key] === 'active';
  const next = Object.keys(after.states).find((key) => key !== 'original' && nowActive(key)) ?? (nowActive('original') ? 'original' : null);
  const follow = next && STAGE_NEXT_TEXT[next] ? ` · ${STAGE_NEXT_TEXT[next]}` : '';
  return [{ type: 'stage', stage, next, text: `✓ ${STAGE_DONE_TEXT[stage]}${follow}` }];
}
