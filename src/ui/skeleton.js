import { h } from './dom.js';

export function skeleton({ kinds = ['line', 'line', 'block'], label = 'Cargando…' } = {}) {
  return h('div', { class: 'ds-skeleton', role: 'status', 'aria-label': label },
    kinds.map((kind) => h('span', { class: `ds-skeleton-${kind}`, 'aria-hidden': 'true' })));
}
