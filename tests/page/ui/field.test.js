import { test, beforeEach, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import { installDom } from '../../support/dom.js';
import { field } from '../../../src/ui/field.js';
import { textField } from '../../../src/ui/text-field.js';
import { textArea } from '../../../src/ui/text-area.js';
import { select } from '../../../src/ui/select.js';

let cleanup;
beforeEach(() => { cleanup = installDom(); });
afterEach(() => cleanup());

const NOTES = [
  // [options, note class, note text, aria-invalid, aria-busy]
  [{}, null, null, null, null],
  [{ help: 'Ayuda' }, 'ds-field-help', 'Ayuda', null, null],
  [{ help: 'Ayuda', error: 'Falta el título' }, 'ds-field-error', 'Falta el título', 'true', null],
  [{ loading: true }, 'ds-field-help', 'Cargando…', null, 'true'],
  [{ help: 'Ayuda', loading: true }, 'ds-field-help', 'Ayuda', null, 'true'],
];
for (const [options, noteClass, noteText, invalid, busy] of NOTES) {
  test(`field note for ${JSON.stringify(options)}`, () => {
    const control = document.createElement('input');
    const el = field({ label: 'Título', control, ...options });
    assert.equal(el.className, 'ds-field');
    assert.match(control.id, /^campo-\d+$/);
    assert.equal(el.querySelector('label').getAttribute('for'), control.id);
    const note = el.querySelector('p');
    assert.equal(note?.className ?? null, noteClass);
    assert.equal(note?.textContent ?? null, noteText);
    assert.equal(control.getAttribute('aria-describedby'), note ? note.id : null);
    if (note) assert.match(note.id, /^nota-\d+$/);
    assert.equal(control.getAttribute('aria-invalid'), invalid);
    assert.equal(control.getAttribute('aria-busy'), busy);
    assert.equal(Boolean(note?.querySelector('svg')), noteClass === 'ds-field-error');
  });
}

test('field keeps a control id that is already there', () => {
  const control = document.createElement('input');
  control.id = 'titulo';
  field({ label: 'Título', control });
  assert.equal(control.id, 'titulo');
});

test('textField sets value, mono class and read-only', () => {
  const el = textField({ label: 'Dirección', value: 'https://mirelo.tv/x', mono: true, readonly: true, class: 'wide' });
  const input = el.querySelector('input');
  assert.equal(input.value, 'https://mirelo.tv/x');
  assert.equal(input.className, 'ds-input ds-mono wide');
  assert.equal(input.readOnly, true);
  assert.equal(input.type, 'text');
});

test('textArea counts characters on every input', () => {
  const el = textArea({ label: 'Descripción', value: 'Hola', max: 2000 });
  const area = el.querySelector('textarea');
  const counter = el.querySelector('.ds-counter');
  assert.equal(area.value, 'Hola');
  assert.equal(area.getAttribute('maxlength'), '2000');
  assert.equal(area.getAttribute('rows'), '3');
  assert.equal(counter.getAttribute('aria-hidden'), 'true');
  assert.equal(counter.textContent, '4 / 2000');
  area.value = 'Hola mundo';
  area.dispatchEvent(new Event('input'));
  assert.equal(counter.textContent, '10 / 2000');
  assert.equal(textArea({ label: 'x' }).querySelector('.ds-counter'), null);
});

test('select wraps the control with the down sign and keeps the value', () => {
  const el = select({ label: 'Calidad', options: ['720p', '1080p'], value: '1080p', error: 'Elige una' });
  const control = el.querySelector('select');
  assert.equal(control.value, '1080p');
  assert.equal(control.parentElement.className, 'ds-select-wrap');
  assert.ok(control.nextElementSibling.matches('svg'));
  assert.equal(control.getAttribute('aria-invalid'), 'true');
  assert.equal(el.querySelector('label').getAttribute('for'), control.id);
});
