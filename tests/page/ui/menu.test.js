import { test, beforeEach, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import { installDom } from '../../support/dom.js';
import { menu } from '../../../src/ui/menu.js';

let cleanup;
beforeEach(() => { cleanup = installDom(); });
afterEach(() => cleanup());

function build(options = {}) {
  const log = [];
  const trigger = document.createElement('button');
  trigger.textContent = 'Más';
  const el = menu({
    trigger,
    label: 'Acciones',
    items: [
      { label: 'Estadísticas', iconName: 'stats', disabled: true, onSelect: () => log.push('stats') },
      { label: 'Copiar enlace', iconName: 'copy', id: 'copy', onSelect: () => log.push(['copy', list().hidden, document.activeElement === trigger]) },
      '-',
      { label: 'Eliminar', iconName: 'trash', danger: true, onSelect: () => log.push('delete') },
    ],
    ...options,
  });
  const outside = document.createElement('button');
  document.body.append(el, outside);
  const list = () => el.querySelector('[role="menu"]');
  const items = () => [...el.querySelectorAll('[role="menuitem"]')];
  return { el, trigger, list, items, log, outside };
}
const key = (target, k) => {
  const event = new KeyboardEvent('keydown', { key: k, bubbles: true, cancelable: true });
  target.dispatchEvent(event);
  return event;
};

test('builds a closed menu tied to its trigger', () => {
  const { trigger, list, items, el } = build();
  assert.equal(list().hidden, true);
  assert.equal(trigger.getAttribute('aria-haspopup'), 'menu');
  assert.equal(trigger.getAttribute('aria-controls'), list().id);
  assert.match(list().id, /^menu-\d+$/);
  assert.equal(trigger.getAttribute('aria-expanded'), 'false');
  assert.equal(list().className, 'ds-menu-list ds-menu-end');
  assert.deepEqual(items().map((b) => b.tabIndex), [-1, -1, -1]);
  assert.equal(items()[1].dataset.tab, 'copy');
  assert.ok(items()[2].classList.contains('is-danger'));
  assert.equal(el.querySelector('[role="separator"]').className, 'ds-menu-sep');
});

test('ArrowDown on the trigger opens on the first enabled item', () => {
  const { trigger, list, items } = build();
  trigger.focus();
  const event = key(trigger, 'ArrowDown');
  assert.equal(event.defaultPrevented, true);
  assert.equal(list().hidden, false);
  assert.equal(trigger.getAttribute('aria-expanded'), 'true');
  assert.equal(document.activeElement, items()[1]);
});

const MOVES = [
  // [key, from item, to item]: the disabled first item and the separator are skipped
  ['ArrowDown', 1, 2],
  ['ArrowDown', 2, 1],
  ['ArrowUp', 1, 2],
  ['Home', 2, 1],
  ['End', 1, 2],
];
for (const [k, from, to] of MOVES) {
  test(`${k} from item ${from} focuses item ${to}`, () => {
    const { trigger, items, list } = build();
    trigger.click();
    items()[from].focus();
    key(items()[from], k);
    assert.equal(document.activeElement, items()[to]);
    assert.equal(list().hidden, false);
  });
}

test('Escape closes, returns the focus and is consumed', () => {
  const { trigger, list, items } = build();
  trigger.click();
  assert.equal(document.activeElement, items()[1]);
  const event = key(items()[1], 'Escape');
  assert.equal(event.defaultPrevented, true);
  assert.equal(list().hidden, true);
  assert.equal(trigger.getAttribute('aria-expanded'), 'false');
  assert.equal(document.activeElement, trigger);
});

test('Tab closes and lets the focus move on', () => {
  const { trigger, list, items } = build();
  trigger.click();
  const event = key(items()[1], 'Tab');
  assert.equal(event.defaultPrevented, false);
  assert.equal(list().hidden, true);
});

test('a press outside closes; a press inside does not', () => {
  const { trigger, list, items, outside } = build();
  trigger.click();
  items()[1].dispatchEvent(new PointerEvent('pointerdown', { bubbles: true }));
  assert.equal(list().hidden, false);
  outside.dispatchEvent(new PointerEvent('pointerdown', { bubbles: true }));
  assert.equal(list().hidden, true);
  assert.equal(trigger.getAttribute('aria-expanded'), 'false');
});

test('choosing an item closes the menu and focuses the trigger before onSelect', () => {
  const { trigger, list, items, log } = build();
  trigger.click();
  items()[1].click();
  assert.deepEqual(log, [['copy', true, true]]);
  assert.equal(list().hidden, true);
  items()[0].click();
  assert.deepEqual(log.length, 1);
});

test('the trigger toggles; a menu built open waits for its trigger before watching presses', () => {
  const { trigger, list, outside } = build({ open: true, align: 'start' });
  assert.equal(list().hidden, false);
  assert.equal(list().className, 'ds-menu-list ds-menu-start');
  assert.equal(trigger.getAttribute('aria-expanded'), 'true');
  outside.dispatchEvent(new PointerEvent('pointerdown', { bubbles: true }));
  assert.equal(list().hidden, false);
  trigger.click();
  assert.equal(list().hidden, true);
  trigger.click();
  assert.equal(list().hidden, false);
  outside.dispatchEvent(new PointerEvent('pointerdown', { bubbles: true }));
  assert.equal(list().hidden, true);
});

test('a menu removed while open closes at the next press anywhere', () => {
  const { el, trigger, list, outside } = build();
  trigger.click();
  el.remove();
  outside.dispatchEvent(new PointerEvent('pointerdown', { bubbles: true }));
  assert.equal(list().hidden, true);
});
