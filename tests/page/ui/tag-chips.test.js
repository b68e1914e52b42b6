import { test, beforeEach, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import { installDom } from '../../support/dom.js';
import { tagInput, choiceChips } from '../../../src/ui/tag-chips.js';

let cleanup;
beforeEach(() => { cleanup = installDom(); });
afterEach(() => cleanup());

function build(options = {}) {
  const el = tagInput({ label: 'Etiquetas', tags: ['Culto'], ...options });
  document.body.append(el);
  const input = el.querySelector('input');
  const chips = () => [...el.querySelectorAll('.ds-chip > span')].map((s) => s.textContent);
  const type = (text, key) => {
    input.value = text;
    const event = new KeyboardEvent('keydown', { key, bubbles: true, cancelable: true });
    input.dispatchEvent(event);
    return event;
  };
  return { el, input, chips, type };
}

const ENTRIES = [
  // [typed text, key, chips after, input after, default prevented]
  ['Prédica', 'Enter', ['Culto', 'Prédica'], '', true],
  ['  Prédica  ', 'Enter', ['Culto', 'Prédica'], '', true],
  ['Prédica,', ',', ['Culto', 'Prédica'], '', true],
  ['Culto', 'Enter', ['Culto'], '', true],
  ['culto', 'Enter', ['Culto', 'culto'], '', true],
  ['   ', 'Enter', ['Culto'], '   ', false],
  [',', ',', ['Culto'], ',', false],
  ['Prédica', 'a', ['Culto'], 'Prédica', false],
];
for (const [text, key, after, left, prevented] of ENTRIES) {
  test(`typing ${JSON.stringify(text)} then ${key}`, () => {
    const { chips, type, input } = build();
    const event = type(text, key);
    assert.deepEqual(chips(), after);
    assert.equal(input.value, left);
    assert.equal(event.defaultPrevented, prevented);
  });
}

test('the same tag twice keeps one chip; Backspace in the empty input removes the last', () => {
  const { chips, type } = build({ tags: [] });
  type('Prédica', 'Enter');
  type('Prédica', 'Enter');
  type('Alabanza', 'Enter');
  assert.deepEqual(chips(), ['Prédica', 'Alabanza']);
  type('x', 'Backspace');
  assert.deepEqual(chips(), ['Prédica', 'Alabanza']);
  type('', 'Backspace');
  assert.deepEqual(chips(), ['Prédica']);
});

test('a chip remove button removes that tag and focuses the input', () => {
  const given = ['Culto', 'Prédica', 'Radio'];
  const { el, chips, input } = build({ tags: given });
  const remove = el.querySelectorAll('.ds-chip-remove')[1];
  assert.equal(remove.getAttribute('aria-label'), 'Quitar Prédica');
  remove.click();
  assert.deepEqual(chips(), ['Culto', 'Radio']);
  assert.equal(document.activeElement, input);
  assert.deepEqual(given, ['Culto', 'Prédica', 'Radio'], 'the caller\'s list is not changed');
});

test('label, list name, error and disabled', () => {
  const { el, input } = build({ error: 'Máximo 10 etiquetas', disabled: true });
  assert.match(input.id, /^etiquetas-\d+$/);
  assert.equal(el.querySelector('label').getAttribute('for'), input.id);
  assert.equal(el.querySelector('.ds-chips').getAttribute('aria-label'), 'Etiquetas: elegidas');
  assert.ok(el.querySelector('.ds-tagbox').classList.contains('is-error'));
  assert.equal(el.querySelector('.ds-field-error').textContent, 'Máximo 10 etiquetas');
  assert.equal(input.disabled, true);
  assert.ok([...el.querySelectorAll('.ds-chip-remove')].every((b) => b.disabled));
});

test('choiceChips presses the selected options', () => {
  const el = choiceChips({ label: 'Listas', options: ['Inicio', 'Radio', 'Niños'], selected: ['Radio'] });
  assert.equal(el.getAttribute('role'), 'group');
  assert.equal(el.getAttribute('aria-label'), 'Listas');
  assert.deepEqual([...el.querySelectorAll('button')].map((b) => b.getAttribute('aria-pressed')), ['false', 'true', 'false']);
});
