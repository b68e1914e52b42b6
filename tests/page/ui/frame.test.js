import { test, beforeEach, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import { installDom } from '../../support/dom.js';
import { header, initials } from '../../../src/ui/header.js';
import { sidebar } from '../../../src/ui/sidebar.js';

let cleanup;
beforeEach(() => { cleanup = installDom(); });
afterEach(() => cleanup());

const INITIALS = [
  ['Ana Pérez', 'AP'],
  ['  ana   maría  pérez ', 'AM'],
  ['ana@mirelo.tv', 'A'],
  ['ñandú', 'Ñ'],
  ['𝒜lba 😀Ruiz', '𝒜😀'],
  ['', ''],
];
for (const [name, expected] of INITIALS) {
  test(`initials of ${JSON.stringify(name)}`, () => {
    assert.equal(initials(name), expected);
  });
}

test('signed out: brand and "Acerca de"', () => {
  const calls = [];
  const el = header({ onAbout: () => calls.push('about') });
  assert.deepEqual([...el.querySelectorAll('img')].map((i) => [i.className, i.getAttribute('alt')]),
    [['ds-logo-light', 'Mirelo'], ['ds-logo-dark', 'Mirelo']]);
  const about = el.querySelector('.ds-header-end button');
  assert.equal(about.textContent, 'Acerca de');
  about.click();
  assert.deepEqual(calls, ['about']);
});

test('the app chooser calls onApp for another app only', () => {
  const calls = [];
  const el = header({
    apps: [{ value: 'radio', label: 'Radio Vida' }, 'Iglesia Central'],
    app: 'radio', user: 'Ana Pérez', notifications: 2, onApp: (v) => calls.push(v),
  });
  document.body.append(el);
  const picker = el.querySelector('.ds-app-picker');
  // Named by its content: the visible app name is part of the name, the initials are not.
  assert.equal(picker.getAttribute('aria-label'), null);
  const spoken = [...picker.childNodes].filter((node) => node.getAttribute('aria-hidden') !== 'true')
    .map((node) => node.textContent).join('');
  assert.equal(spoken, 'App: Radio Vida. Cambiar');
  assert.equal(picker.querySelector('.ds-avatar').textContent, 'RV');
  picker.click();
  const items = [...el.querySelectorAll('[aria-label="Cambiar de app"] [role="menuitem"]')];
  items[0].click();
  assert.deepEqual(calls, []);
  picker.click();
  items[1].click();
  assert.deepEqual(calls, ['Iglesia Central']);
  const bell = el.querySelector('[aria-label^="Avisos"]');
  assert.equal(bell.getAttribute('aria-label'), 'Avisos: 2 sin leer');
  assert.ok(bell.classList.contains('has-dot'));
});

test('no chooser for an app outside the list; no bell for null notices', () => {
  const calls = [];
  const el = header({
    apps: ['Radio Vida'], app: 'otra', user: 'ana@mirelo.tv', notifications: null,
    onSettings: () => calls.push('settings'), onAbout: () => calls.push('about'), onLogout: () => calls.push('logout'),
  });
  document.body.append(el);
  assert.equal(el.querySelector('.ds-app-picker'), null);
  assert.equal(el.querySelector('[aria-label^="Avisos"]'), null);
  const account = el.querySelector('.ds-account');
  assert.equal(account.title, 'ana@mirelo.tv');
  assert.equal(account.querySelector('.ds-avatar').textContent, 'A');
  const items = () => [...el.querySelectorAll('[aria-label="Cuenta"] [role="menuitem"]')];
  assert.deepEqual(items().map((b) => b.textContent), ['Ajustes', 'Acerca de', 'Salir']);
  for (const item of items()) { account.click(); item.click(); }
  assert.deepEqual(calls, ['settings', 'about', 'logout']);
  assert.equal(header({ user: 'x', notifications: 0 }).querySelector('[aria-label="Avisos"]').classList.contains('has-dot'), false);
});

const ITEMS = [
  { id: 'home', label: 'Inicio', icon: 'home' },
  { id: 'library', label: 'Biblioteca', icon: 'library' },
  { id: 'live', label: 'Video en directo', icon: 'live', badge: 'Al aire', live: true },
];
const MORE = [{ id: 'auto', label: 'Automático', icon: 'auto' }, { id: 'usage', label: 'Uso y saldo', icon: 'wallet' }];
const CTA = { id: 'credits', label: 'Créditos y plan', icon: 'card', note: 'Saldo: $12.500' };

test('sidebar marks "Más" for a section inside it and reports choices', () => {
  const calls = [];
  const el = sidebar({ items: ITEMS, more: MORE, cta: CTA, current: 'usage', onSelect: (id) => calls.push(id) });
  document.body.append(el);
  const more = el.querySelector('[data-tab="more"]');
  assert.equal(more.getAttribute('aria-current'), 'page');
  assert.equal(el.querySelector('[data-tab="home"]').hasAttribute('aria-current'), false);
  assert.equal(el.querySelector('[role="menu"] [data-tab="usage"]').getAttribute('aria-current'), 'page');
  assert.ok(el.querySelector('.ds-side-badge.is-live'));
  assert.equal(el.querySelector('[title]'), null, 'expanded entries have no hover titles');
  el.querySelector('[data-tab="library"]').click();
  more.click();
  el.querySelector('[role="menu"] [data-tab="auto"]').click();
  el.querySelector('.ds-side-cta').click();
  assert.deepEqual(calls, ['library', 'auto', 'credits']);
});

test('collapsed sidebar entries carry hover titles', () => {
  const el = sidebar({ items: ITEMS, more: MORE, cta: CTA, current: 'home', collapsed: true });
  assert.ok(el.classList.contains('is-collapsed'));
  assert.equal(el.querySelector('[data-tab="home"]').title, 'Inicio');
  assert.equal(el.querySelector('[data-tab="more"]').title, 'Más');
  assert.equal(el.querySelector('[data-tab="credits"]').title, 'Créditos y plan · Saldo: $12.500');
});

test('folded, an entry pointed at or focused places its tip and the "Más" list beside it in the window', () => {
  const folded = sidebar({ items: ITEMS, more: MORE, cta: CTA, current: 'home', collapsed: true });
  document.body.append(folded);
  const entry = folded.querySelector('[data-tab="library"]');
  entry.getBoundingClientRect = () => ({ top: 100, right: 60, bottom: 140, left: 12, width: 48, height: 40 });
  entry.dispatchEvent(new Event('pointerenter'));
  const box = entry.parentElement;
  assert.ok(box.classList.contains('is-placed'));
  assert.deepEqual(['--ds-side-right', '--ds-side-top', '--ds-side-middle'].map((name) => box.style.getPropertyValue(name)),
    ['60px', '100px', '120px']);
  const more = folded.querySelector('[data-tab="more"]');
  more.getBoundingClientRect = () => ({ top: 300, right: 60, bottom: 340, left: 12, width: 48, height: 40 });
  more.focus();
  assert.equal(more.parentElement.style.getPropertyValue('--ds-side-top'), '300px');
  assert.ok(more.parentElement.contains(folded.querySelector('[role="menu"]')), 'the list takes the place of its entry');

  // Open, the bar holds its labels: nothing is placed.
  const open = sidebar({ items: ITEMS, more: MORE, cta: CTA, current: 'home' });
  document.body.append(open);
  const wide = open.querySelector('[data-tab="library"]');
  wide.dispatchEvent(new Event('pointerenter'));
  wide.focus();
  assert.equal(wide.parentElement.classList.contains('is-placed'), false);
});
