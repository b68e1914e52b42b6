import { test, beforeEach, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import { installDom } from '../../support/dom.js';
import { toggle } from '../../../src/ui/switch.js';
import { chipToggle } from '../../../src/ui/tag-chips.js';
import { button } from '../../../src/ui/button.js';

let cleanup;
beforeEach(() => { cleanup = installDom(); });
afterEach(() => cleanup());

test('the switch flips aria-checked and reports the new state', () => {
  const calls = [];
  const row = toggle({ label: 'Subtítulos', help: 'Se hacen en tu computador', onChange: (v) => calls.push(v) });
  document.body.append(row);
  const control = row.querySelector('[role="switch"]');
  const text = row.querySelector('.ds-switch-text');
  assert.equal(row.className, 'ds-switch-row');
  assert.match(text.id, /^interruptor-\d+$/);
  assert.equal(control.getAttribute('aria-labelledby'), text.id);
  assert.equal(text.querySelector('small').textContent, 'Se hacen en tu computador');
  assert.equal(control.getAttribute('aria-checked'), 'false');
  control.click();
  control.click();
  assert.deepEqual(calls, [true, false]);
  assert.equal(control.getAttribute('aria-checked'), 'false');
});

const STATES = [
  // [options, disabled, aria-busy]
  [{ checked: true }, false, null],
  [{ disabled: true }, true, null],
  [{ loading: true, checked: true }, true, 'true'],
];
for (const [options, disabled, busy] of STATES) {
  test(`switch ${JSON.stringify(options)}`, () => {
    const calls = [];
    const control = toggle({ label: 'x', onChange: (v) => calls.push(v), ...options }).querySelector('[role="switch"]');
    assert.equal(control.disabled, disabled);
    assert.equal(control.getAttribute('aria-busy'), busy);
    assert.equal(control.getAttribute('aria-checked'), String(Boolean(options.checked)));
    control.click();
    assert.equal(calls.length, disabled ? 0 : 1);
  });
}

test('chipToggle flips aria-pressed', () => {
  const calls = [];
  const chip = chipToggle({ label: 'Radio', pressed: true, onToggle: (v) => calls.push(v) });
  assert.equal(chip.getAttribute('aria-pressed'), 'true');
  chip.click();
  assert.equal(chip.getAttribute('aria-pressed'), 'false');
  assert.deepEqual(calls, [false]);
});

test('a loading button shows a spinner instead of its icon and is busy', () => {
  const loading = button({ label: 'Subir', iconName: 'upload', size: 'sm', loading: true, 'data-x': 'y' });
  assert.equal(loading.disabled, true);
  assert.equal(loading.getAttribute('aria-busy'), 'true');
  assert.ok(loading.querySelector('.ds-spinner'));
  assert.equal(loading.querySelector('svg'), null);
  assert.equal(loading.dataset.x, 'y');
  const small = button({ label: 'Subir', iconName: 'upload', size: 'sm', variant: 'primary', class: 'extra' });
  assert.equal(small.className, 'ds-btn ds-btn-primary ds-btn-sm extra');
  assert.equal(small.type, 'button');
  assert.equal(small.querySelector('svg').getAttribute('width'), '16');
  assert.equal(button({ label: 'a', iconName: 'upload' }).querySelector('svg').getAttribute('width'), '20');
});
