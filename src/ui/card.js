import { h, uid } from './dom.js';

export function card({ title, actions, children = [], elevation = 1, class: extra = '' } = {}) {
  const heading = title ? h('h2', { class: 'ds-card-title', id: uid('tarjeta') }, title) : null;
  const classes = ['ds-card', `ds-elev-${elevation}`];
  if (extra) classes.push(extra);
  return h('section', { class: classes.join(' '), 'aria-labelledby': heading?.id },
    heading || actions ? h('div', { class: 'ds-card-head' }, heading, actions) : null,
    children);
}
