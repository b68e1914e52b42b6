import { h, uid } from './dom.js';

/** An on/off switch; its state lives in `aria-checked`. */
export function toggle({
  label, help, checked = false, disabled, loading, class: extra = '', onChange,
} = {}) {
  const text = h('span', { class: 'ds-switch-text', id: uid('interruptor') },
    label,
    help ? h('small', { class: 'ds-switch-help' }, help) : null);
  const control = h('button', {
    type: 'button',
    role: 'switch',
    class: extra ? `ds-switch ${extra}` : 'ds-switch',
    'aria-labelledby': text.id,
    'aria-checked': checked ? 'true' : 'false',
    disabled: Boolean(disabled || loading),
    'aria-busy': loading ? 'true' : null,
    onClick: () => {
      const next = control.getAttribute('aria-checked') !== 'true';
      control.setAttribute('aria-checked', String(next));
      onChange?.(next);
    },
  }, h('span', { class: 'ds-switch-knob', 'aria-hidden': 'true' }));
  return h('div', { class: 'ds-switch-row' }, text, control);
}
