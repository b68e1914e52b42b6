import { h } from './dom.js';
import { dot, icon, spinner } from './icons.js';

/** Every status a pill can tell: its word, its tone and its sign. */
export const STATUSES = Object.freeze({
  ready: Object.freeze({ label: 'Listo', tone: 'ok', sign: 'check' }),
  published: Object.freeze({ label: 'Publicado', tone: 'ok', sign: 'check' }),
  processing: Object.freeze({ label: 'Procesando', tone: 'info', sign: 'spinner' }),
  scheduled: Object.freeze({ label: 'Programado', tone: 'warn', sign: 'bell' }),
  hidden: Object.freeze({ label: 'Oculto', tone: 'neutral', sign: 'pause' }),
  error: Object.freeze({ label: 'Con error', tone: 'error', sign: 'alert' }),
  live: Object.freeze({ label: 'EN VIVO', tone: 'live', sign: 'dot' }),
});

export function statusPill({ status, detail } = {}) {
  if (!Object.hasOwn(STATUSES, status)) throw new RangeError(`Estado sin píldora: ${status}`);
  const { label, tone, sign } = STATUSES[status];
  let mark;
  if (sign === 'spinner') mark = spinner();
  else if (sign === 'dot') mark = dot();
  else mark = icon({ name: sign, size: 12 });
  return h('span', { class: `ds-pill ds-pill-${tone}` },
    mark,
    h('span', {}, label),
    detail ? h('span', { class: 'ds-pill-detail' }, detail) : null);
}
