import { h } from './dom.js';
import { icon, spinner } from './icons.js';

/** A button of the kit; options it does not know go on to the element. */
export function button({
  label, variant = 'secondary', size = 'md', iconName, disabled, loading,
  class: extra = '', onClick, ...rest
} = {}) {
  const classes = ['ds-btn', `ds-btn-${variant}`, `ds-btn-${size}`];
  if (extra) classes.push(extra);
  let sign = null;
  if (loading) sign = spinner();
  else if (iconName) sign = icon({ name: iconName, size: size === 'sm' ? 16 : 20 });
  return h('button', {
    type: 'button',
    class: classes.join(' '),
    disabled: Boolean(disabled || loading),
    'aria-busy': loading ? 'true' : null,
    onClick,
    ...rest,
  }, sign, label === undefined || label === null ? null : h('span', { class: 'ds-btn-label' }, label));
}
