import { test, beforeEach, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import { installDom } from '../../support/dom.js';
import { GROUPS } from '../../../src/ds/groups.js';
import { render, routeOf, ROUTES } from '../../../src/ds/gallery.js';
import { mockHome, mockMore, mockUploads } from '../../../src/ds/mock-app.js';
import { mockLive } from '../../../src/ds/mock-live.js';

let cleanup;
beforeEach(() => { cleanup = installDom(); });
afterEach(() => cleanup());

const go = (hash) => {
  location.hash = hash;
  render();
};

test('every group renders its demonstrations into a document', () => {
  assert.deepEqual(GROUPS.map((g) => [g.id, g.title]), [
    ['tokens', 'Tokens'], ['acciones', 'Acciones'], ['campos', 'Campos'], ['estructura', 'Estructura'],
    ['estado', 'Estado'], ['datos', 'Datos'], ['video', 'Video'],
  ]);
  for (const group of GROUPS) {
    const demos = group.build();
    const box = document.createElement('div');
    box.className = 'ds';
    box.append(...demos);
    document.body.append(box);
    assert.ok(demos.length > 0, group.id);
    for (const d of demos) {
      assert.equal(d.localName, 'article');
      assert.ok(d.classList.contains('g-demo'));
      assert.ok(d.querySelector(':scope > h3').textContent);
    }
  }
  assert.equal(document.querySelectorAll('.g-swatch').length, 16);
});

const MOCKUPS = [
  ['app', mockHome, 'home'],
  ['mas', mockMore, 'more'],
  ['subidas', mockUploads, null],
  ['vivo', mockLive, 'live'],
];
for (const [name, make, marked] of MOCKUPS) {
  test(`mock-up ${name} renders inside the frame`, () => {
    const el = make();
    document.body.append(el);
    assert.ok(el.querySelector('.ds-header'));
    assert.ok(el.querySelector('.ds-sidebar'));
    assert.ok(el.querySelector('.ds-tray'));
    assert.equal(el.querySelector('[aria-label^="Avisos"]'), null, 'no bell in the mock-ups');
    assert.equal(el.querySelector('.ds-side-cta .ds-side-note').textContent, 'Saldo: $12.500');
    const current = el.querySelector('.ds-sidebar > ul > li > .ds-side-item[aria-current="page"], .ds-side-more > .ds-menu > .ds-side-item[aria-current="page"]');
    assert.equal(current?.dataset.tab ?? null, marked);
  });
}

test('the routes of the fragment', () => {
  assert.equal(routeOf('#/ds'), '');
  assert.equal(routeOf('#/ds/'), '');
  assert.equal(routeOf('#/ds/campos'), 'campos');
  assert.equal(routeOf(''), '');
});

test('"#/ds" shows every group, the nav and the theme switch', () => {
  go('#/ds');
  assert.ok(document.body.classList.contains('ds'));
  assert.equal(document.querySelector('.g-top h1').textContent, 'Mirelo Studio · Sistema de diseño');
  assert.deepEqual([...document.querySelectorAll('.g-main > section')].map((s) => s.id), GROUPS.map((g) => g.id));
  const links = [...document.querySelectorAll('.g-nav a')];
  assert.deepEqual(links.map((a) => a.textContent), ROUTES.map(([, text]) => text));
  assert.equal(links[0].getAttribute('href'), '#/ds');
  assert.equal(links[3].getAttribute('href'), '#/ds/campos');
  assert.deepEqual(links.filter((a) => a.getAttribute('aria-current') === 'page').map((a) => a.textContent), ['Todo']);
  assert.equal(document.querySelector('.g-nav').getAttribute('aria-label'), 'Galería');
});

const PAGES = [
  // [route, sections shown, top bar, current link]
  ['#/ds/campos', ['campos'], true, 'Campos'],
  ['#/ds/nada', [], true, null],
  ['#/ds/creditos', [], false, null],
  ['#/ds/directo', [], false, null],
  ['#/ds/vivo', [], false, null],
  ['#/ds/app', [], false, null],
];
for (const [hash, sections, withTop, currentLink] of PAGES) {
  test(`route ${hash}`, () => {
    go(hash);
    assert.deepEqual([...document.querySelectorAll('.g-main > section')].map((s) => s.id), sections);
    assert.equal(Boolean(document.querySelector('.g-top')), withTop);
    assert.equal(document.querySelector('.g-nav [aria-current="page"]')?.textContent ?? null, currentLink);
    if (!withTop) assert.ok(document.querySelector('.g-frame'));
    else assert.ok(document.querySelector('.g-main'));
  });
}

test('the credits and live mock-ups are the screens\' own content on sample figures', () => {
  const titles = () => [...document.querySelectorAll('.g-frame-main .ds-card-title')].map((el) => el.textContent);
  go('#/ds/creditos');
  assert.equal(document.querySelector('.g-frame-main h1').textContent, 'Créditos y plan');
  assert.deepEqual(titles(), ['Saldo Mirelo', 'Uso del mes y lo incluido', 'Packs', 'Suscripción']);
  assert.equal(document.querySelector('.g-frame-main .big-figure').textContent, '$12.500');
  assert.deepEqual([...document.querySelectorAll('.pack-price')].map((el) => el.textContent), ['$10.000', '$35.000', '$89.000']);
  assert.deepEqual([...document.querySelectorAll('.pack-includes')].map((el) => el.textContent),
    ['50 GB + 200 minutos', '200 GB + 1.000 minutos', '500 GB + 3.000 minutos']);
  assert.deepEqual([...document.querySelectorAll('.usage-card .ds-usage-text')].map((el) => el.textContent),
    ['0,04 de 5 GB', '12,4 de 200 GB', '135 de 1.000 minutos']);
  go('#/ds/directo');
  assert.equal(document.querySelector('.g-frame-main h1').textContent, 'Video en directo');
  assert.deepEqual(titles(), ['Próximamente']);
  assert.equal(document.querySelector('.g-frame-main .ds-field-help').textContent, 'No está activado para esta app.');
});

test('the theme choice sets the root and survives a re-render', () => {
  go('#/ds/tokens');
  const choose = (label) => [...document.querySelectorAll('.g-top [role="radio"]')].find((b) => b.textContent === label).click();
  assert.equal(document.querySelector('.g-top [aria-checked="true"]').textContent, 'Sistema');
  choose('Oscuro');
  assert.equal(document.documentElement.dataset.theme, 'dark');
  go('#/ds/campos');
  assert.equal(document.querySelector('.g-top [aria-checked="true"]').textContent, 'Oscuro');
  choose('Claro');
  assert.equal(document.documentElement.dataset.theme, 'light');
  choose('Sistema');
  assert.equal(document.documentElement.hasAttribute('data-theme'), false);
});

test('"Abrir cajón" and "Abrir modal" open real dialogs that leave the page when closed', () => {
  go('#/ds/estructura');
  const byText = (text) => [...document.querySelectorAll('button')].find((b) => b.textContent === text);
  byText('Abrir cajón').click();
  const drawerEl = document.querySelector('body > dialog.ds-drawer');
  assert.ok(drawerEl.open);
  assert.ok(drawerEl.classList.contains('ds'));
  drawerEl.querySelector('[aria-label="Cerrar"]').click();
  assert.equal(drawerEl.isConnected, false);
  byText('Abrir modal').click();
  const modal = document.querySelector('body > dialog.ds-modal');
  assert.ok(modal.open);
  modal.querySelector('.ds-btn-danger').click();
  assert.equal(modal.isConnected, false);
});

test('"Mostrar aviso" adds a toast that leaves after 6 seconds', (t) => {
  t.mock.timers.enable({ apis: ['setTimeout'] });
  go('#/ds/estado');
  const stack = document.querySelector('.g-toasts');
  assert.equal(stack.getAttribute('aria-live'), 'polite');
  [...document.querySelectorAll('button')].find((b) => b.textContent === 'Mostrar aviso').click();
  assert.equal(stack.children.length, 1);
  t.mock.timers.tick(5999);
  assert.equal(stack.children.length, 1);
  t.mock.timers.tick(1);
  assert.equal(stack.children.length, 0);
});
