import { test, beforeEach, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import { installDom } from '../../support/dom.js';
import { tray } from '../../../src/ui/tray.js';

let cleanup;
beforeEach(() => { cleanup = installDom(); });
afterEach(() => cleanup());

const view = (el) => ({
  badge: el.querySelector('.ds-tray-badge').hidden ? null : el.querySelector('.ds-tray-badge').textContent,
  live: el.querySelector('.ds-tray-live').hidden ? null : el.querySelector('.ds-tray-time').textContent,
  text: el.querySelector('.ds-tray-text').textContent,
  bar: el.querySelector('.ds-progress').hidden ? null : el.querySelector('[role="progressbar"]').getAttribute('aria-valuenow'),
});

const UPDATES = [
  // [values, expected view]
  [{}, { badge: null, live: null, text: 'Nada en cola', bar: null }],
  [{ count: 0, queue: { summary: '1 video con error' } }, { badge: null, live: null, text: '1 video con error', bar: null }],
  [{ count: 3, queue: { summary: '3 videos en cola · 42 %', value: 42 } }, { badge: '3', live: null, text: '3 videos en cola · 42 %', bar: '42' }],
  [{ count: 1, live: '01:12:44', queue: { summary: '1 video en cola · 12 %', value: 12 } }, { badge: '1', live: '01:12:44', text: '1 video en cola · 12 %', bar: '12' }],
];
for (const [values, expected] of UPDATES) {
  test(`tray shows ${JSON.stringify(values)}`, () => {
    const built = tray(values);
    assert.deepEqual(view(built), expected);
    const updated = tray({ count: 9, live: '00:00:01', queue: { summary: 'antes', value: 90 } });
    updated.update(values);
    assert.deepEqual(view(updated), expected);
  });
}

test('update keeps the focus on the toggle and rewrites texts in place', () => {
  const calls = [];
  const el = tray({ controls: 'uploads', count: 2, queue: { summary: '2 videos en cola · 10 %', value: 10 }, onToggle: () => calls.push('toggle') });
  document.body.append(el);
  const toggleButton = el.querySelector('.ds-tray-toggle');
  assert.equal(el.toggle, toggleButton);
  assert.equal(el.getAttribute('aria-label'), 'En segundo plano');
  assert.equal(toggleButton.getAttribute('aria-controls'), 'uploads');
  assert.equal(el.querySelector('.ds-tray-label').textContent, 'Subidas');
  toggleButton.focus();
  const bar = el.querySelector('.ds-progress');
  el.update({ count: 1, queue: { summary: '1 video en cola · 60 %', value: 60 } });
  assert.equal(document.activeElement, toggleButton);
  assert.equal(el.querySelector('.ds-progress'), bar);
  assert.equal(el.querySelector('.ds-progress-label').textContent, 'Avance de la cola');
  toggleButton.click();
  assert.deepEqual(calls, ['toggle']);
});

test('setOpen flips aria-expanded and the arrow', () => {
  const el = tray({ open: true });
  const toggleButton = el.toggle;
  const arrow = () => el.querySelector('.ds-tray-arrow path').getAttribute('d');
  assert.equal(toggleButton.getAttribute('aria-expanded'), 'true');
  assert.equal(arrow(), 'm6 9 6 6 6-6');
  el.setOpen(false);
  assert.equal(toggleButton.getAttribute('aria-expanded'), 'false');
  assert.equal(arrow(), 'm6 15 6-6 6 6');
});
