import { h, uid } from './dom.js';
import { fieldNote } from './field.js';
import { icon } from './icons.js';

/** A box of tags typed one by one: Enter or a comma adds, Backspace in the empty input removes the last. */
export function tagInput({
  label, tags = [], placeholder = 'Escribe y pulsa Enter', disabled, error,
} = {}) {
  const list = [...tags];
  const input = h('input', {
    type: 'text', class: 'ds-tag-entry', id: uid('etiquetas'), placeholder, disabled,
    'aria-invalid': error ? 'true' : null,
  });
  const chips = h('ul', { class: 'ds-chips', 'aria-label': `${label}: elegidas` });
  const box = h('div', { class: error ? 'ds-tagbox is-error' : 'ds-tagbox' }, chips, input);

  function paint() {
    chips.replaceChildren(...list.map((tag, i) => h('li', { class: 'ds-chip' },
      h('span', {}, tag),
      h('button', {
        type: 'button',
        class: 'ds-chip-remove',
        'aria-label': `Quitar ${tag}`,
        disabled,
        onClick: () => {
          list.splice(i, 1);
          paint();
          input.focus();
        },
      }, icon({ name: 'close', size: 12 })))));
  }

  input.addEventListener('keydown', (event) => {
    let text = input.value.trim();
    if (text.endsWith(',')) text = text.slice(0, -1).trim();
    if ((event.key === 'Enter' || event.key === ',') && text) {
      event.preventDefault();
      if (!list.includes(text)) list.push(text);
      input.value = '';
      paint();
    } else if (event.key === 'Backspace' && input.value === '' && list.length) {
      list.pop();
      paint();
    }
  });

  let note = null;
  if (error) {
    note = fieldNote({ text: error, error: true });
    input.setAttribute('aria-describedby', note.id);
  }
  paint();
  return h('div', { class: 'ds-field' },
    h('label', { class: 'ds-field-label', for: input.id }, label),
    box,
    note);
}

/** A chip that can be pressed and released. */
export function chipToggle({ label, pressed = false, disabled, onToggle } = {}) {
  const el = h('button', {
    type: 'button',
    class: 'ds-chip ds-chip-toggle',
    'aria-pressed': pressed ? 'true' : 'false',
    disabled,
    onClick: () => {
      const next = el.getAttribute('aria-pressed') !== 'true';
      el.setAttribute('aria-pressed', String(next));
      onToggle?.(next);
    },
  }, icon({ name: 'check', size: 12 }), h('span', {}, label));
  return el;
}

/** A labelled group of choice chips. */
export function choiceChips({ label, options = [], selected = [], disabled } = {}) {
  return h('div', { class: 'ds-field ds-choice', role: 'group', 'aria-label': label },
    h('span', { class: 'ds-field-label', 'aria-hidden': 'true' }, label),
    h('div', { class: 'ds-chip-row' },
      options.map((option) => chipToggle({ label: option, pressed: selected.includes(option), disabled }))));
}
