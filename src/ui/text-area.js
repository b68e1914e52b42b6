import { h } from './dom.js';
import { field } from './field.js';

export function textArea({
  label, value = '', placeholder, rows = 3, max, help, error, disabled, class: extra = '',
} = {}) {
  const area = h('textarea', {
    class: extra ? `ds-input ds-textarea ${extra}` : 'ds-input ds-textarea',
    placeholder, rows, maxlength: max, disabled,
  });
  area.value = value ?? '';
  const el = field({ label, control: area, help, error });
  if (max !== undefined && max !== null) {
    // The native length limit already tells assistive technology; the
    // counter is for the eyes only.
    const counter = h('span', { class: 'ds-counter', 'aria-hidden': 'true' });
    const paint = () => { counter.textContent = `${area.value.length} / ${max}`; };
    area.addEventListener('input', paint);
    paint();
    el.append(counter);
  }
  return el;
}
