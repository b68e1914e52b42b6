import { test, beforeEach, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import { installDom } from '../../support/dom.js';
import { confirmModal } from '../../../src/ui/modal.js';
import { drawer } from '../../../src/ui/drawer.js';

let cleanup;
beforeEach(() => { cleanup = installDom(); });
afterEach(() => cleanup());

const items = [{ label: 'Detalles', content: 'a' }, { label: 'Publicar', content: 'b' }];

test('confirmModal ties its texts and does not close on confirm', () => {
  const calls = [];
  const el = confirmModal({ title: '¿Eliminar?', message: 'No se puede deshacer.', confirm: 'Eliminar', danger: true, error: 'Falló', onConfirm: () => calls.push('ok') });
  document.body.append(el);
  assert.equal(el.localName, 'dialog');
  assert.equal(el.getAttribute('role'), 'alertdialog');
  assert.equal(el.getAttribute('tabindex'), '-1', 'no Tab stop of its own');
  assert.equal(el.getAttribute('aria-labelledby'), el.querySelector('h2').id);
  assert.equal(el.getAttribute('aria-describedby'), el.querySelector('.ds-modal-text').id);
  assert.match(el.querySelector('h2').id, /^modal-\d+$/);
  assert.match(el.querySelector('.ds-modal-text').id, /^mensaje-\d+$/);
  assert.equal(el.querySelector('[role="alert"]').textContent, 'Falló');
  const [cancel, confirm] = el.querySelectorAll('.ds-modal-actions button');
  assert.equal(cancel.textContent, 'Cancelar');
  assert.equal(cancel.hasAttribute('autofocus'), true);
  assert.ok(confirm.classList.contains('ds-btn-danger'));
  el.showModal();
  confirm.click();
  assert.deepEqual(calls, ['ok']);
  assert.equal(el.open, true);
  cancel.click();
  assert.equal(el.open, false);
});

test('confirmModal keeps Tab and Shift+Tab going round its own buttons', () => {
  const el = confirmModal({ title: '¿Eliminar?', message: 'No se puede deshacer.', confirm: 'Eliminar', danger: true });
  document.body.append(el);
  el.showModal();
  const [cancel, confirm] = el.querySelectorAll('.ds-modal-actions button');
  // Tab at the last button, Shift+Tab at the first (also as GTK sends it, without a key name),
  // and either one from the dialog itself: the engine's step would leave the dialog.
  const cases = [
    [confirm, { key: 'Tab' }, cancel],
    [cancel, { key: 'Tab', shiftKey: true }, confirm],
    [cancel, { key: 'Unidentified', code: 'Tab', shiftKey: true }, confirm],
    [el, { key: 'Tab' }, cancel],
    [el, { key: 'Tab', shiftKey: true }, confirm],
  ];
  for (const [from, keys, to] of cases) {
    from.focus();
    const event = new KeyboardEvent('keydown', { bubbles: true, cancelable: true, ...keys });
    from.dispatchEvent(event);
    assert.equal(event.defaultPrevented, true, JSON.stringify(keys));
    assert.equal(document.activeElement, to, JSON.stringify(keys));
  }
  // Inside the ring, and with Control, the engine's own step.
  for (const [from, keys] of [[cancel, { key: 'Tab' }], [confirm, { key: 'Tab', shiftKey: true }], [confirm, { key: 'Tab', ctrlKey: true }]]) {
    from.focus();
    const event = new KeyboardEvent('keydown', { bubbles: true, cancelable: true, ...keys });
    from.dispatchEvent(event);
    assert.equal(event.defaultPrevented, false, JSON.stringify(keys));
    assert.equal(document.activeElement, from);
  }
});

const INLINE = [
  ['confirmModal', () => confirmModal({ title: 't', message: 'm', confirm: 'Sí', inline: true }), '.ds-modal-actions button'],
  ['drawer', () => drawer({ title: 'Video', items, inline: true }), '.ds-drawer-head button'],
];
for (const [name, make, selector] of INLINE) {
  test(`inline ${name} is a section whose close does nothing`, () => {
    const el = make();
    document.body.append(el);
    assert.equal(el.localName, 'section');
    assert.ok(el.classList.contains('is-inline'));
    assert.doesNotThrow(() => el.querySelector(selector).click());
    assert.equal(el.isConnected, true);
  });
}

test('drawer shows tab 0 while built, renames, and its close button closes the dialog', () => {
  const shown = [];
  const el = drawer({ title: 'Mi video', items, footer: 'pie', onShow: (i) => shown.push(i) });
  document.body.append(el);
  assert.deepEqual(shown, [0]);
  const heading = el.querySelector('h2');
  assert.match(heading.id, /^cajon-\d+$/);
  assert.equal(el.getAttribute('aria-labelledby'), heading.id);
  assert.equal(el.querySelector('.ds-drawer-foot').textContent, 'pie');
  el.show(1);
  assert.deepEqual(shown, [0, 1]);
  el.rename('Otro título');
  assert.equal(heading.textContent, 'Otro título');
  assert.equal(el.querySelector('[role="tablist"]').getAttribute('aria-label'), 'Mi video');
  el.showModal();
  el.querySelector('.ds-drawer-head button').click();
  assert.equal(el.open, false);
});

test('optional parts that are absent leave no trace', () => {
  const modal = confirmModal({ title: 'Título', message: 'Mensaje', confirm: 'Sí' });
  assert.equal(modal.textContent, 'TítuloMensajeCancelarSí');
  assert.equal(modal.querySelector('[role="alert"]'), null);
  const sheet = drawer({ title: 'Video', items: [{ label: 'Detalles', content: 'a' }] });
  assert.equal(sheet.textContent, 'VideoDetallesa');
  assert.equal(sheet.querySelector('.ds-drawer-foot'), null);
});

test('a drawer opened as a dialog is no Tab stop of its own; inline, it has no tabindex', () => {
  assert.equal(drawer({ title: 'Video', items }).getAttribute('tabindex'), '-1');
  assert.equal(drawer({ title: 'Video', items, inline: true }).hasAttribute('tabindex'), false);
});
