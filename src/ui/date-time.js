import { h, uid } from './dom.js';
import { fieldNote } from './field.js';

/** A native date and a native time, with the time zone always in view. */
export function dateTime({
  label, date = '', time = '', zone = 'Hora de Chile', disabled, error,
} = {}) {
  const note = fieldNote({ text: error || zone, error: Boolean(error), id: uid('zona') });
  const day = h('input', {
    type: 'date', class: 'ds-input', 'aria-label': `${label}: día`, disabled,
    'aria-invalid': error ? 'true' : null,
  });
  const hour = h('input', { type: 'time', class: 'ds-input', 'aria-label': `${label}: hora`, disabled });
  day.value = date ?? '';
  hour.value = time ?? '';
  return h('fieldset', { class: 'ds-field ds-datetime', 'aria-describedby': note.id },
    h('legend', { class: 'ds-field-label' }, label),
    h('div', { class: 'ds-datetime-row' }, day, hour),
    note);
}
