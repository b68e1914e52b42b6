import { test, beforeEach, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import { installDom } from '../support/dom.js';
import { duration } from '../../src/core/clock-text.js';
import { $, notice, guard, element } from '../../src/widgets/ui.js';

let cleanup;
beforeEach(() => {
  cleanup = installDom({ html: '<main><p id="notice" role="alert" hidden></p><b class="x">uno</b></main>' });
});
afterEach(() => cleanup());

const line = () => document.getElementById('notice');

test('$ finds the first match under a root, or null', () => {
  assert.equal($('.x').textContent, 'uno');
  assert.equal($('.x', line()), null);
  assert.equal($('.nada'), null);
});

test('notice shows a message, brings it into view and hides on empty', () => {
  const scrolls = [];
  line().scrollIntoView = (options) => scrolls.push(options);
  notice('Algo falló');
  assert.equal(line().hidden, false);
  assert.equal(line().textContent, 'Algo falló');
  assert.deepEqual(scrolls, [{ block: 'nearest', inline: 'nearest' }]);
  for (const empty of [[null], [], ['']]) {
    notice('otra vez');
    notice(...empty);
    assert.equal(line().hidden, true, `hidden after notice(${JSON.stringify(empty)})`);
    assert.equal(line().textContent, '');
  }
  assert.equal(scrolls.length, 4);
});

const abort = () => new DOMException('Cancelado', 'AbortError');
const emptyTypeError = new TypeError('');

for (const [name, fn, shown] of [
  ['success', async () => {}, null],
  ['synchronous throw', () => { throw new Error('No se pudo guardar'); }, 'No se pudo guardar'],
  ['async rejection', async () => { throw new Error('Sin conexión'); }, 'Sin conexión'],
  ['later rejection', () => new Promise((_, reject) => setTimeout(() => reject(new Error('Tarde')), 5)), 'Tarde'],
  ['AbortError', async () => { throw abort(); }, null],
  ['synchronous AbortError', () => { throw abort(); }, null],
  ['empty message', () => { throw emptyTypeError; }, 'TypeError'],
  ['thrown text', () => { throw 'falló el disco'; }, 'falló el disco'],
  ['object without text form', () => { throw Object.create(null); }, 'Error'],
]) {
  test(`guard: ${name}`, async () => {
    notice('mensaje anterior');
    const result = await guard(fn);
    assert.equal(result, undefined);
    // Looked at right after guard resolves: the line must already be final.
    assert.equal(line().hidden, shown === null);
    assert.equal(line().textContent, shown ?? '');
  });
}

test('guard clears the line before the action runs', async () => {
  notice('viejo');
  let seen;
  await guard(() => { seen = [line().hidden, line().textContent]; });
  assert.deepEqual(seen, [true, '']);
});

for (const [sec, text] of [
  [0, '0:00'], [45, '0:45'], [59.5, '1:00'], [60, '1:00'], [3599.6, '1:00:00'],
  [3725, '1:02:05'], [36000, '10:00:00'], [0.4, '0:00'], [-5, '0:00'], [-0.6, '0:00'],
  [NaN, '0:00'], [Infinity, '0:00'], [-Infinity, '0:00'], [undefined, '0:00'],
]) {
  test(`duration(${sec}) is ${text}`, () => {
    assert.equal(duration(sec), text);
  });
}

for (const [args, cls, text] of [
  [['p'], null, ''],
  [['p', 'muted small', 'Hola'], 'muted small', 'Hola'],
  [['span', '', 0], null, '0'],
  [['span', undefined, null], null, ''],
  [['b', null, 'x<b>y</b>'], null, 'x<b>y</b>'],
]) {
  test(`element(${JSON.stringify(args)})`, () => {
    const el = element(...args);
    assert.equal(el.tagName, args[0].toUpperCase());
    assert.equal(el.getAttribute('class'), cls);
    assert.equal(el.textContent, text);
    assert.equal(el.children.length, 0);
  });
}
