import { h } from './dom.js';
import { field } from './field.js';

export function textField({
  label, value = '', placeholder, type = 'text', help, error, loading, disabled, mono, readonly,
  class: extra = '',
} = {}) {
  const classes = ['ds-input'];
  if (mono) classes.push('ds-mono');
  if (extra) classes.push(extra);
  const input = h('input', { type, class: classes.join(' '), placeholder, disabled, readonly });
  input.value = value ?? '';
  return field({ label, control: input, help, error, loading });
}
