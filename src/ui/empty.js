import { h } from './dom.js';

/** An empty state: a small screen with the brand's mark, a title, a line, an action. */
export function empty({ title, text, action } = {}) {
  const art = h('svg', { class: 'ds-empty-art', viewBox: '0 0 120 80', 'aria-hidden': 'true', focusable: 'false' },
    h('path', { class: 'frame', d: 'M14 10h92a6 6 0 0 1 6 6v48a6 6 0 0 1-6 6H14a6 6 0 0 1-6-6V16a6 6 0 0 1 6-6z' }),
    h('path', { class: 'mark', d: 'M60 24 76 56c-10-4-22-4-32 0z' }));
  return h('div', { class: 'ds-empty' },
    art,
    h('h2', {}, title),
    text ? h('p', {}, text) : null,
    action);
}
