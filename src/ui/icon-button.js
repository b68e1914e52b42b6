import { h } from './dom.js';
import { icon } from './icons.js';

/** A button that shows only an icon; its label is its name and hover title. */
export function iconButton({ iconName, label, size = 'md', class: extra = '', ...rest } = {}) {
  const classes = ['ds-icon-btn', `ds-icon-btn-${size}`];
  if (extra) classes.push(extra);
  return h('button', {
    type: 'button',
    class: classes.join(' '),
    'aria-label': label,
    title: label,
    ...rest,
  }, icon({ name: iconName, size: size === 'sm' ? 16 : 20 }));
}
