import { test, beforeEach, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import { installDom } from '../../support/dom.js';
import { tabs } from '../../../src/ui/tabs.js';

let cleanup;
beforeEach(() => { cleanup = installDom(); });
afterEach(() => cleanup());

function build(options = {}) {
  const shown = [];
  const el = tabs({
    label: 'Video',
    items: ['Detalles', 'Publicar', 'Subtítulos'].map((label) => ({ label, content: document.createTextNode(`contenido ${label}`) })),
    onShow: (i) => shown.push(i),
    ...options,
  });
  document.body.append(el);
  return { el, shown, tabButtons: [...el.querySelectorAll('[role="tab"]')], panels: [...el.querySelectorAll('[role="tabpanel"]')] };
}
const key = (target, k) => target.dispatchEvent(new KeyboardEvent('keydown', { key: k, bubbles: true, cancelable: true }));
const state = ({ tabButtons, panels }) => ({
  selected: tabButtons.map((t) => t.getAttribute('aria-selected')),
  tabIndex: tabButtons.map((t) => t.tabIndex),
  hidden: panels.map((p) => p.hidden),
});

test('shows the current tab once while built and ties tabs to panels', () => {
  const built = build({ current: 1 });
  assert.deepEqual(built.shown, [1]);
  assert.deepEqual(state(built), { selected: ['false', 'true', 'false'], tabIndex: [-1, 0, -1], hidden: [true, false, true] });
  const list = built.el.querySelector('[role="tablist"]');
  assert.equal(list.getAttribute('aria-label'), 'Video');
  built.tabButtons.forEach((tab, i) => {
    const panel = built.panels[i];
    assert.match(tab.id, /^pestana-\d+$/);
    assert.match(panel.id, /^panel-\d+$/);
    assert.equal(tab.getAttribute('aria-controls'), panel.id);
    assert.equal(panel.getAttribute('aria-labelledby'), tab.id);
    assert.equal(panel.getAttribute('tabindex'), '0');
  });
});

const KEYS = [
  // [from, key, to]
  [0, 'End', 2],
  [2, 'Home', 0],
  [2, 'ArrowRight', 0],
  [0, 'ArrowLeft', 2],
  [0, 'ArrowRight', 1],
];
for (const [from, k, to] of KEYS) {
  test(`${k} from tab ${from} focuses and shows tab ${to}`, () => {
    const built = build({ current: from });
    built.tabButtons[from].focus();
    key(built.tabButtons[from], k);
    assert.equal(document.activeElement, built.tabButtons[to]);
    assert.deepEqual(built.shown, [from, to]);
    assert.equal(built.panels[to].hidden, false);
    assert.equal(built.panels.filter((p) => !p.hidden).length, 1);
  });
}

test('a click and the member show both switch the panel', () => {
  const built = build();
  built.tabButtons[2].click();
  built.el.show(1);
  assert.deepEqual(built.shown, [0, 2, 1]);
  assert.deepEqual(state(built).hidden, [true, false, true]);
});
