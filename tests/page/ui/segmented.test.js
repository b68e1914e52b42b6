import { test, beforeEach, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import { installDom } from '../../support/dom.js';
import { segmented } from '../../../src/ui/segmented.js';

let cleanup;
beforeEach(() => { cleanup = installDom(); });
afterEach(() => cleanup());

function build(options = {}) {
  const calls = [];
  const el = segmented({ label: 'Modo', options: ['Borrador', 'Ahora', 'Programar'], onChange: (v) => calls.push(v), ...options });
  document.body.append(el);
  const buttons = [...el.querySelectorAll('[role="radio"]')];
  return { el, calls, buttons };
}
const key = (target, k) => {
  const event = new KeyboardEvent('keydown', { key: k, bubbles: true, cancelable: true });
  target.dispatchEvent(event);
  return event;
};
const checked = (buttons) => buttons.map((b) => b.getAttribute('aria-checked'));

test('starts silently on the first option with one tab stop', () => {
  const { el, calls, buttons } = build();
  assert.equal(el.getAttribute('role'), 'radiogroup');
  assert.equal(el.getAttribute('aria-label'), 'Modo');
  assert.equal(el.value, 'Borrador');
  assert.deepEqual(checked(buttons), ['true', 'false', 'false']);
  assert.deepEqual(buttons.map((b) => b.tabIndex), [0, -1, -1]);
  assert.deepEqual(calls, []);
});

test('object options and a given value', () => {
  const { el, buttons } = build({ options: [{ value: 'now', label: 'Ahora' }, { value: 'later', label: 'Después' }], value: 'later' });
  assert.equal(el.value, 'later');
  assert.deepEqual(buttons.map((b) => [b.dataset.value, b.textContent]), [['now', 'Ahora'], ['later', 'Después']]);
  assert.deepEqual(checked(buttons), ['false', 'true']);
});

const ARROWS = [
  // [start index, key, expected focus and choice]
  [0, 'ArrowLeft', 2],
  [2, 'ArrowRight', 0],
  [0, 'ArrowRight', 1],
  [0, 'End', 2],
  [2, 'Home', 0],
];
for (const [from, k, to] of ARROWS) {
  test(`arrows choose: ${k} from option ${from} goes to ${to}`, () => {
    const { el, calls, buttons } = build();
    el.value = ['Borrador', 'Ahora', 'Programar'][from];
    buttons[from].focus();
    const event = key(buttons[from], k);
    assert.equal(event.defaultPrevented, true);
    assert.equal(document.activeElement, buttons[to]);
    assert.equal(el.value, ['Borrador', 'Ahora', 'Programar'][to]);
    assert.deepEqual(calls, [['Borrador', 'Ahora', 'Programar'][to]]);
  });
}

test('manual mode only moves the focus; Enter and Space choose', () => {
  const { el, calls, buttons } = build({ manual: true });
  buttons[0].focus();
  key(buttons[0], 'ArrowLeft');
  assert.equal(document.activeElement, buttons[2]);
  assert.equal(el.value, 'Borrador');
  assert.deepEqual(calls, []);
  const enter = key(buttons[2], 'Enter');
  assert.equal(enter.defaultPrevented, true);
  assert.equal(el.value, 'Programar');
  key(buttons[2], 'ArrowLeft');
  key(buttons[1], ' ');
  assert.deepEqual(calls, ['Programar', 'Ahora']);
});

test('hidden options are skipped by the arrows; option() rewrites both flags', () => {
  const { el, calls, buttons } = build();
  el.option('Ahora', { hidden: true });
  assert.equal(buttons[1].hidden, true);
  buttons[0].focus();
  key(buttons[0], 'ArrowRight');
  assert.equal(document.activeElement, buttons[2]);
  assert.deepEqual(calls, ['Programar']);
  el.option('Ahora', { disabled: true });
  assert.equal(buttons[1].hidden, false);
  assert.equal(buttons[1].disabled, true);
  key(buttons[2], 'ArrowLeft');
  assert.equal(document.activeElement, buttons[0]);
});

test('writing value fires nothing; a click fires even on the current option', () => {
  const { el, calls, buttons } = build();
  el.value = 'Programar';
  assert.deepEqual(checked(buttons), ['false', 'false', 'true']);
  assert.deepEqual(buttons.map((b) => b.tabIndex), [-1, -1, 0]);
  assert.deepEqual(calls, []);
  buttons[2].click();
  buttons[0].click();
  assert.deepEqual(calls, ['Programar', 'Borrador']);
});

test('a disabled control marks the group and every option', () => {
  const { el, buttons } = build({ disabled: true });
  assert.equal(el.getAttribute('aria-disabled'), 'true');
  assert.ok(buttons.every((b) => b.disabled));
});
