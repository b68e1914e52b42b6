// The tag field with chips that the details pane, the video drawer and the
// template form share. It keeps its own copy of the tags and reports each
// change the person makes; `set` and `suggest` repaint from the caller's data.

import { MAX_TAG_LENGTH, MAX_TAGS, addTags } from '../core/job-fields.js';
import { h } from '../ui/dom.js';

let counter = 0;

const same = (a, b) => a.length === b.length && a.every((item, i) => item === b[i]);
const lower = (text) => String(text).toLocaleLowerCase('es');

export function createTagInput({ onChange = () => {} } = {}) {
  counter += 1;
  const id = `tags-${counter}`;
  let tags = [];
  let known = [];

  const chips = h('ul', { class: 'tag-chips', 'aria-label': 'Etiquetas elegidas' });
  const list = h('datalist', { id: `${id}-list` });
  // A tag's 30 characters and the comma that ends it.
  const input = h('input', { type: 'text', id, list: list.id, maxlength: MAX_TAG_LENGTH + 1, autocomplete: 'off' });
  const el = h('div', { class: 'tags-field' },
    h('label', { class: 'field-label', for: id }, 'Etiquetas'),
    h('div', { class: 'tag-box' }, chips, input),
    list);

  function paintSuggestions() {
    const chosen = new Set(tags.map(lower));
    const offered = known.filter((tag) => !chosen.has(lower(tag)));
    list.replaceChildren(...offered.map((tag) => h('option', { value: tag })));
  }

  function paint() {
    chips.replaceChildren(...tags.map((tag) => h('li', { class: 'chip' },
      h('span', {}, tag),
      h('button', {
        type: 'button',
        class: 'chip-remove',
        'aria-label': `Quitar la etiqueta ${tag}`,
        onClick: () => {
          change(tags.filter((item) => item !== tag));
          input.focus();
        },
      }, '×'))));
    const full = tags.length >= MAX_TAGS;
    input.disabled = full;
    if (full) input.placeholder = `Máximo ${MAX_TAGS}`;
    else input.placeholder = tags.length ? 'Otra…' : 'Escribe y pulsa Enter';
    paintSuggestions();
  }

  function change(next) {
    tags = next;
    paint();
    onChange([...tags]);
  }

  function commit() {
    const next = addTags(tags, input.value);
    input.value = '';
    if (next.length !== tags.length) change(next);
  }

  input.addEventListener('keydown', (event) => {
    if (event.key === 'Enter' || event.key === ',') {
      // Inside a dialog Enter must not submit and close it.
      event.preventDefault();
      commit();
    } else if (event.key === 'Backspace' && input.value === '' && tags.length) {
      change(tags.slice(0, -1));
    }
  });
  input.addEventListener('input', (event) => {
    const picked = event.inputType === 'insertReplacementText' && known.includes(input.value);
    if (input.value.includes(',') || picked) commit();
  });
  input.addEventListener('change', () => commit());

  paint();
  return {
    el,
    get value() {
      return [...tags];
    },
    set(next = []) {
      if (same(next, tags)) return;
      tags = [...next];
      paint();
    },
    suggest(next = []) {
      if (same(next, known)) return;
      known = [...next];
      paintSuggestions();
    },
    commit,
  };
}
