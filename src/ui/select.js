import { h } from './dom.js';
import { field } from './field.js';
import { icon } from './icons.js';

export function select({ label, options = [], value, help, error, disabled, class: extra = '' } = {}) {
  const control = h('select', {
    class: extra ? `ds-input ds-select ${extra}` : 'ds-input ds-select', disabled,
  }, options.map((text) => h('option', { value: String(text) }, text)));
  if (value !== undefined && value !== null) control.value = String(value);
  const el = field({ label, control, help, error });
  selectBox(control);
  return el;
}

/** A list box in the kit's frame with its chevron; in place when the list already stands somewhere. */
export function selectBox(control) {
  const wrap = h('div', { class: 'ds-select-wrap' });
  control.parentNode?.replaceChild(wrap, control);
  wrap.append(control, icon({ name: 'down', size: 16 }));
  return wrap;
}
