import { h, uid } from './dom.js';
import { icon } from './icons.js';

/** A note under a control: the error (with its sign) or a help line. */
export function fieldNote({ text, error = false, id = uid('nota') }) {
  return error
    ? h('p', { class: 'ds-field-error', id }, icon({ name: 'alert', size: 16 }), h('span', {}, text))
    : h('p', { class: 'ds-field-help', id }, text);
}

/** The frame of every labelled input: label, control and one note. */
export function field({ label, control, help, error, loading } = {}) {
  if (!control.id) control.id = uid('campo');
  let note = null;
  const text = error || help || (loading ? 'Cargando…' : null);
  if (text) {
    note = fieldNote({ text, error: Boolean(error) });
    control.setAttribute('aria-describedby', note.id);
  }
  if (error) control.setAttribute('aria-invalid', 'true');
  if (loading) control.setAttribute('aria-busy', 'true');
  return h('div', { class: 'ds-field' },
    h('label', { class: 'ds-field-label', for: control.id }, label),
    control,
    note);
}
