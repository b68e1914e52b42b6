import { test, beforeEach, afterEach } from 'node:test';
import assert from 'node:assert/strict';

import { templateOptions } from '../../src/widgets/template-options.js';
import { installDom } from '../support/dom.js';

let cleanup;
beforeEach(() => {
  cleanup = installDom();
});
afterEach(() => cleanup());

const LIST = [{ id: 't1', name: 'Culto' }, { id: 't2', name: 'Noticias' }];

test('templateOptions: the options, the chosen one, and a chosen id no longer listed', () => {
  const cases = [
    // [selected, selectedIndex, value]
    [null, 0, ''],
    ['t2', 2, 't2'],
    ['gone', -1, ''],
  ];
  for (const [selected, index, value] of cases) {
    const select = document.createElement('select');
    templateOptions(select, LIST, selected, 'Sin plantilla');
    assert.deepEqual([...select.options].map((o) => [o.value, o.textContent]), [['', 'Sin plantilla'], ['t1', 'Culto'], ['t2', 'Noticias']]);
    assert.equal(select.selectedIndex, index, String(selected));
    assert.equal(select.value, value);
  }
});

test('templateOptions: a repaint with the same list keeps the option elements; a new list rebuilds them', () => {
  const select = document.createElement('select');
  templateOptions(select, LIST, 't1', 'Sin plantilla');
  const first = select.options[1];
  templateOptions(select, LIST.map((item) => ({ ...item, extra: 1 })), 't2', 'Sin plantilla');
  assert.equal(select.options[1], first);
  assert.equal(select.value, 't2');
  templateOptions(select, [LIST[0]], 't2', 'Sin plantilla (queda oculto)');
  assert.notEqual(select.options[1], first);
  assert.equal(select.options[0].textContent, 'Sin plantilla (queda oculto)');
  assert.equal(select.selectedIndex, -1);
});
