import { test, beforeEach, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import { installDom } from '../support/dom.js';
import { h, arrowKeys, setMeasuredText } from '../../src/ui/dom.js';

const SVG_NS = 'http://www.w3.org/2000/svg';
let cleanup;
beforeEach(() => { cleanup = installDom(); });
afterEach(() => cleanup());

test('h skips undefined, null and false props', () => {
  const button = h('button', { disabled: false, title: null, hidden: undefined, type: 'button' });
  assert.equal(button.disabled, false);
  assert.deepEqual(button.getAttributeNames(), ['type']);
});

test('h sets properties, attributes and the class', () => {
  const input = h('input', { readonly: true, maxlength: 6, 'aria-label': 'Código', class: 'digits', disabled: true });
  assert.equal(input.getAttribute('readonly'), '');
  assert.equal(input.readOnly, true);
  assert.equal(input.getAttribute('maxlength'), '6');
  assert.equal(input.getAttribute('aria-label'), 'Código');
  assert.equal(input.className, 'digits');
  assert.equal(input.disabled, true);
  const area = h('textarea', { rows: 3, tabindex: '0' });
  assert.equal(area.getAttribute('rows'), '3'); // set through the reflected property
  assert.equal(area.getAttribute('tabindex'), '0');
  const label = h('label', { for: 'campo' });
  assert.equal(label.getAttribute('for'), 'campo');
});

test('h adds a listener only for a function on* value', () => {
  const calls = [];
  const button = h('button', { onClick: (e) => calls.push(e.type), onKeyDown: () => calls.push('key') });
  button.click();
  button.dispatchEvent(new KeyboardEvent('keydown', { key: 'a' }));
  assert.deepEqual(calls, ['click', 'key']);
  const wave = h('div', { onda: 'larga' });
  assert.equal(wave.getAttribute('onda'), 'larga');
  assert.doesNotThrow(() => h('div', { onToggle: 'abierto' }));
});

test('h flattens nested children and drops empty ones', () => {
  const list = h('ul', {}, [h('li', {}, 'a'), null, [false, [h('li', {}, 'b'), undefined]]], 'texto', 0);
  assert.deepEqual([...list.childNodes].map((n) => n.textContent), ['a', 'b', 'texto', '0']);
  assert.equal(list.children.length, 2);
  const text = h('p', {}, '<b>no</b>');
  assert.equal(text.children.length, 0);
  assert.equal(text.textContent, '<b>no</b>');
});

test('h builds an SVG icon in the SVG namespace with attributes', () => {
  const icon = h('svg', { viewBox: '0 0 24 24', width: 20, height: 20, 'aria-hidden': 'true', focusable: 'false', class: 'ds-icon' },
    h('path', { d: 'M4 12h16', 'stroke-width': 2 }),
    h('polyline', { points: '4 6 12 14 20 6' }));
  assert.equal(icon.namespaceURI, SVG_NS);
  assert.equal(icon.getAttribute('width'), '20');
  assert.equal(icon.getAttribute('viewBox'), '0 0 24 24');
  assert.equal(icon.getAttribute('class'), 'ds-icon');
  assert.deepEqual([...icon.children].map((c) => [c.namespaceURI, c.localName]), [[SVG_NS, 'path'], [SVG_NS, 'polyline']]);
  assert.equal(icon.children[0].getAttribute('stroke-width'), '2');
  assert.equal(icon.children[1].getAttribute('points'), '4 6 12 14 20 6');
});

test('uid counts from 1 on a fresh page, one counter for every prefix', async () => {
  const { uid } = await import(`../../src/ui/dom.js?fresh=${Date.now()}`);
  assert.deepEqual([uid(), uid(), uid('campo')], ['ds-1', 'ds-2', 'campo-3']);
});

function row(disabled = []) {
  const buttons = ['a', 'b', 'c', 'd'].map((name, i) => h('button', { type: 'button', disabled: disabled.includes(i) }, name));
  document.body.append(h('div', { role: 'group' }, buttons));
  return buttons;
}

for (const [name, key, from, options, disabled, to] of [
  ['next wraps to the first', 'ArrowRight', 3, {}, [], 0],
  ['back wraps to the last', 'ArrowLeft', 0, {}, [], 3],
  ['disabled items are skipped', 'ArrowRight', 0, {}, [1], 2],
  ['vertical uses up and down', 'ArrowDown', 1, { vertical: true }, [], 2],
  ['Home goes to the first', 'Home', 2, {}, [], 0],
  ['End goes to the last enabled', 'End', 0, {}, [3], 2],
]) {
  test(`arrowKeys: ${name}`, () => {
    const items = row(disabled);
    const moved = [];
    const event = new KeyboardEvent('keydown', { key, cancelable: true });
    items[from].addEventListener('keydown', (e) => arrowKeys(e, items, { ...options, onMove: (item) => moved.push(item) }));
    items[from].dispatchEvent(event);
    assert.equal(document.activeElement, items[to]);
    assert.deepEqual(moved, [items[to]]);
    assert.equal(event.defaultPrevented, true);
  });
}

for (const [name, key, fromOutside] of [
  ['an event from outside changes nothing', 'ArrowRight', true],
  ['another key changes nothing', 'Enter', false],
  ['a horizontal arrow in vertical mode changes nothing', 'ArrowRight', false],
]) {
  test(`arrowKeys: ${name}`, () => {
    const items = row();
    const outside = h('input');
    document.body.append(outside);
    const source = fromOutside ? outside : items[0];
    const moved = [];
    const event = new KeyboardEvent('keydown', { key, cancelable: true });
    source.addEventListener('keydown', (e) => arrowKeys(e, items, { vertical: name.includes('vertical'), onMove: (i) => moved.push(i) }));
    source.focus();
    source.dispatchEvent(event);
    assert.equal(document.activeElement, source);
    assert.deepEqual(moved, []);
    assert.equal(event.defaultPrevented, false);
  });
}

test('setMeasuredText keeps each number with its unit in a box that does not wrap, the text unchanged', () => {
  const cases = [
    // [text, the pieces kept whole]
    ['Duración 1:02:05 · 1920×1080 · con audio · pesa 167 MB', ['167 MB']],
    ['parte 3 de 9 · 120 MB de 1,5 GB · 2,4 MB/s', ['120 MB', '1,5 GB', '2,4 MB/s']],
    ['Paso 2 de 7: Convirtiendo · 13 % · ~1 min', ['13 %']],
    ['Falta el modelo de voz: 148 MB, una sola vez.', ['148 MB']],
    // A word that only starts like a unit, and figures without one, are left alone.
    ['Quedan 3 MBytes y 4 GBs · 12 videos', []],
    ['', []],
  ];
  const p = h('p');
  for (const [text, kept] of cases) {
    setMeasuredText(p, text);
    assert.equal(p.textContent, text);
    assert.deepEqual([...p.querySelectorAll('span.ds-unbroken')].map((span) => span.textContent), kept, text);
    assert.equal(p.querySelectorAll('span').length, kept.length);
  }
  // An unchanged text is not written again.
  setMeasuredText(p, 'pesa 2 MB');
  const span = p.firstElementChild;
  setMeasuredText(p, 'pesa 2 MB');
  assert.equal(p.firstElementChild, span);
  setMeasuredText(p, null);
  assert.equal(p.textContent, '');
});
