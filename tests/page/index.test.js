import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync, existsSync } from 'node:fs';
import { fileURLToPath } from 'node:url';
import path from 'node:path';
import { installDom } from '../support/dom.js';
import { applyTheme } from '../../src/widgets/theme.js';

const SRC = fileURLToPath(new URL('../../src/', import.meta.url));
const HTML = readFileSync(path.join(SRC, 'index.html'), 'utf8');
// Written by other parts of the project; everything else the page names must exist.
const ELSEWHERE = new Set(['boot.js']);

let cleanup;
let doc;
before(() => {
  cleanup = installDom();
  doc = new window.DOMParser().parseFromString(HTML, 'text/html');
});
after(() => cleanup());

const byId = (id) => doc.getElementById(id);

test('head: language, character set, viewport, title and the first frame\'s sheets in order', () => {
  assert.equal(doc.documentElement.getAttribute('lang'), 'es');
  assert.equal(doc.querySelector('meta[charset]').getAttribute('charset').toLowerCase(), 'utf-8');
  assert.equal(doc.querySelector('meta[name="viewport"]').getAttribute('content'), 'width=device-width, initial-scale=1');
  assert.equal(doc.title, 'Mirelo Studio');
  // Only what the first frame (the splash) needs; boot.js adds the interface's sheets after them.
  assert.deepEqual([...doc.querySelectorAll('link[rel="stylesheet"]')].map((l) => l.getAttribute('href')),
    ['ui/tokens.css', 'splash.css']);
});

test('no inline script, no style attribute, boot.js is the last element of the body', () => {
  const scripts = [...doc.querySelectorAll('script')];
  assert.equal(scripts.length, 1);
  assert.equal(scripts[0].getAttribute('type'), 'module');
  assert.equal(scripts[0].getAttribute('src'), 'boot.js');
  assert.equal(scripts[0].textContent.trim(), '');
  assert.equal(doc.body.lastElementChild, scripts[0]);
  const all = [doc.documentElement, ...doc.querySelectorAll('*'),
    ...[...doc.querySelectorAll('template')].flatMap((t) => [...t.content.querySelectorAll('*')])];
  const offending = all.flatMap((el) => el.getAttributeNames()
    .filter((name) => name === 'style' || name.startsWith('on'))
    .map((name) => `${el.tagName}.${name}`));
  assert.deepEqual(offending, []);
});

test('ids are unique', () => {
  const ids = [...doc.querySelectorAll('[id]')].map((el) => el.id);
  assert.deepEqual(ids.filter((id, i) => ids.indexOf(id) !== i), []);
});

test('body frames in document order', () => {
  const order = [...doc.body.children].map((el) => el.id || el.tagName.toLowerCase());
  assert.deepEqual(order, ['splash', 'shell-header', 'notice', 'shell-body', 'shell-tray', 'about', 'job-template', 'toast', 'script']);
  assert.deepEqual([...byId('shell-body').children].map((el) => el.id), ['shell-side', 'shell-content']);
  assert.deepEqual([...byId('shell-content').children].map((el) => el.id), ['shell-scroll', 'uploads']);
  assert.deepEqual([...doc.querySelector('#shell-scroll > main').children].map((el) => el.id), ['view-login', 'view-apps', 'view-main']);
  assert.deepEqual([...byId('uploads-list').children].map((el) => el.id), ['drop', 'ask-notify', 'queue']);
  assert.deepEqual([...byId('view-main').children].map((el) => [el.id, el.className, el.hidden]),
    ['home', 'library', 'live', 'radio', 'stats', 'auto', 'usage', 'credits', 'settings'].map((s) => [`tab-${s}`, 'ds page', true]));
  for (const id of ['shell-header', 'shell-side', 'shell-tray', 'uploads-head', 'tab-upload']) {
    assert.ok(byId(id).classList.contains('ds'), id);
  }
});

test('with no script run, only the splash is visible', () => {
  const splash = byId('splash');
  assert.equal(splash.getAttribute('role'), 'status');
  assert.equal(splash.getAttribute('aria-label'), 'Abriendo Mirelo Studio');
  // Whatever would show (text or an image) lies in the splash or under a
  // hidden element, a closed dialog or a template.
  const concealed = (node) => {
    for (let el = node.parentElement; el; el = el.parentElement) {
      if (el === splash || el.hidden || el.tagName === 'TEMPLATE') return true;
      if (el.tagName === 'DIALOG' && !el.hasAttribute('open')) return true;
    }
    return false;
  };
  const walker = doc.createTreeWalker(doc.body, 4 /* text */);
  const shown = [];
  for (let node = walker.nextNode(); node; node = walker.nextNode()) {
    if (node.textContent.trim() && node.parentElement.tagName !== 'SCRIPT' && !concealed(node)) shown.push(node.textContent.trim());
  }
  for (const el of doc.body.querySelectorAll('img, button, input, svg')) {
    if (!concealed(el)) shown.push(el.outerHTML.slice(0, 40));
  }
  assert.deepEqual(shown, []);
  assert.ok(byId('splash').textContent.includes('Studio'));
  for (const id of ['view-login', 'view-apps', 'view-main', 'uploads', 'notice', 'shell-side', 'shell-tray']) {
    assert.equal(byId(id).hidden, true, id);
  }
});

test('the splash mark is the brand path', () => {
  const svg = byId('splash').querySelector('svg');
  assert.equal(svg.getAttribute('viewBox'), '-8 -8 528 492');
  assert.equal(svg.getAttribute('aria-hidden'), 'true');
  const paths = svg.querySelectorAll('path');
  assert.equal(paths.length, 1);
  assert.equal(paths[0].getAttribute('pathLength'), '1');
  assert.equal(paths[0].getAttribute('fill-rule'), 'evenodd');
  assert.match(paths[0].getAttribute('d'), /^M256 0 L512 476 H488 .* Z M256 148 L372 366 .* Z$/);
});

test('buttons are of type button except the three submits of the sign-in forms', () => {
  const buttons = [...doc.querySelectorAll('button'), ...byId('job-template').content.querySelectorAll('button')];
  const submits = buttons.filter((b) => b.getAttribute('type') !== 'button');
  assert.deepEqual(submits.map((b) => [b.getAttribute('type'), b.closest('form')?.id]),
    [['submit', 'email-form'], ['submit', 'otp-form'], ['submit', 'mfa-form']]);
});

test('the sign-in boxes: only the start box is shown at first', () => {
  const boxes = [...doc.querySelectorAll('#view-login .login-box')];
  assert.deepEqual(boxes.map((b) => [b.id, b.hidden]),
    [['login-start', false], ['login-browser', true], ['login-code', true], ['login-mfa', true], ['login-device', true]]);
  const otp = byId('otp');
  // Room for a pasted "1 2 3 4 5 6": the blanks are dropped when the code is sent.
  assert.deepEqual(['inputmode', 'autocomplete', 'maxlength'].map((a) => otp.getAttribute(a)), ['numeric', 'one-time-code', '11']);
  assert.equal(byId('mfa').getAttribute('maxlength'), '40');
  assert.equal(byId('email').getAttribute('type'), 'email');
  assert.equal(byId('login-code').querySelector('p').textContent.replace(/\s+/g, ' '), 'Si tiene cuenta en Mirelo, le llegó un código.');
});

for (const [selector, text] of [
  ['#uploads-title', 'Subidas'],
  ['#pick', 'Elegir videos'],
  ['#drop .drop-title', 'Arrastra tus videos aquí'],
  ['#drop .tips', 'MP4, MOV, MKV, AVI, WMV y más · máximo 4 horas por video · deja Studio abierto mientras sube'],
  ['#session-expired', 'Tu sesión venció. Entra de nuevo: tus videos en cola se conservan.'],
  ['#no-apps', 'Tu cuenta no tiene apps donde puedas subir videos. Necesitas ser dueño o editor.'],
  ['#about-close', 'Cerrar'],
]) {
  test(`text of ${selector}`, () => {
    assert.equal(doc.querySelector(selector).textContent.trim(), text);
  });
}

test('uploads panel: title focusable by code only, queue named', () => {
  assert.equal(byId('uploads-title').getAttribute('tabindex'), '-1');
  assert.equal(byId('uploads').getAttribute('aria-labelledby'), 'uploads-title');
  assert.equal(byId('queue').getAttribute('aria-label'), 'Videos en la cola');
  assert.equal(byId('queue').children.length, 0);
  assert.equal(byId('pick').className, 'ds-btn ds-btn-md ds-btn-primary');
  assert.equal(byId('about-close').hasAttribute('autofocus'), true);
  assert.equal(byId('license-text').getAttribute('tabindex'), '0');
});

test('the licences: under "Licencias", a credit line and an empty focusable box for each thing shipped', () => {
  assert.deepEqual([...byId('licenses').children].map((el) => [el.tagName, el.className || el.textContent]),
    [['SUMMARY', 'Licencias'], ['DIV', 'licenses-texts']]);
  const parts = [...byId('licenses').querySelector('.licenses-texts').children]
    .map((el) => [el.tagName, el.id || el.textContent.trim(), el.getAttribute('tabindex')]);
  assert.deepEqual(parts, [
    ['P', 'Tipografía Outfit, © 2021 The Outfit Project Authors, con licencia SIL Open Font License 1.1.', null],
    ['PRE', 'license-text', '0'],
    ['P', 'Decodificador de referencias HTML entities, © Felix Böhm, con licencia BSD de 2 cláusulas.', null],
    ['PRE', 'license-entities', '0'],
    ['P', 'Motor de voz whisper.cpp, © The ggml authors, con licencia MIT.', null],
    ['PRE', 'license-whisper', '0'],
  ]);
  for (const box of byId('licenses').querySelectorAll('pre')) assert.equal(box.textContent, '', box.id);
});

test('job template: one card with its parts in order', () => {
  const items = [...byId('job-template').content.children];
  assert.equal(items.length, 1);
  const card = items[0];
  assert.equal(card.tagName, 'LI');
  assert.equal(card.className, 'job ds-card');
  assert.deepEqual([...card.children].map((el) => [el.classList[0], el.hidden]),
    [['job-head', false], ['overall', true], ['job-body', false], ['job-links', false], ['keep', true], ['job-actions', false]]);
  const q = (s) => card.querySelector(s);
  assert.equal(q('.job-select').getAttribute('aria-controls'), 'uploads-side');
  assert.ok(q('.job-select .job-name') && q('.job-select .file'));
  assert.equal(q('.steps-toggle').getAttribute('aria-expanded'), 'false');
  assert.equal(q('.steps').tagName, 'OL');
  assert.equal(q('.finish').getAttribute('title'), 'Quita el video de esta lista; sigue en la Biblioteca');
  assert.ok(q('.job-links').classList.contains('actions') && q('.job-actions').classList.contains('actions'));
  assert.deepEqual([...q('.job-actions').children].map((b) => b.classList[0]), ['start', 'publish-now', 'save-now', 'cancel', 'remove']);
  assert.equal(q('.start').textContent, '');
  assert.ok(q('.keep input[type="checkbox"]') && q('.keep .keep-question') && q('.keep .keep-why'));
});

function pngSize(file) {
  const bytes = readFileSync(file);
  assert.equal(bytes.toString('latin1', 1, 4), 'PNG');
  return [bytes.readUInt32BE(16), bytes.readUInt32BE(20), bytes[25]];
}

test('every file the page names exists; logos are transparent PNGs of their sizes', () => {
  const refs = [
    ...[...doc.querySelectorAll('link[href]')].map((el) => el.getAttribute('href')),
    ...[...doc.querySelectorAll('script[src]')].map((el) => el.getAttribute('src')),
    ...[...doc.querySelectorAll('img[src]')].map((el) => el.getAttribute('src')),
    ...[...doc.querySelectorAll('source[srcset]')].map((el) => el.getAttribute('srcset')),
  ];
  const missing = [...new Set(refs)].filter((ref) => !ELSEWHERE.has(ref) && !existsSync(path.join(SRC, ref)));
  assert.deepEqual(missing, []);
  const RGBA = 6;
  for (const [name, size] of [
    ['logo-petroleo', [720, 164]], ['logo-blanco-lima', [720, 164]],
    ['isotipo-petroleo', [512, 476]], ['isotipo-lima', [512, 476]],
  ]) {
    assert.deepEqual(pngSize(path.join(SRC, 'assets/brand', `${name}.png`)), [...size, RGBA], name);
  }
});

test('every logo picture offers the dark image by media query and follows applyTheme', () => {
  document.documentElement.innerHTML = doc.documentElement.innerHTML;
  const pictures = [...document.querySelectorAll('picture')];
  assert.equal(pictures.length, 4);
  const darkFor = { 'logo-petroleo.png': 'logo-blanco-lima.png', 'isotipo-petroleo.png': 'isotipo-lima.png' };
  for (const picture of pictures) {
    const source = picture.querySelector('source');
    const img = picture.querySelector('img');
    assert.equal(source.getAttribute('media'), '(prefers-color-scheme: dark)');
    assert.equal(path.basename(source.getAttribute('srcset')), darkFor[path.basename(img.getAttribute('src'))]);
  }
  applyTheme('light');
  assert.deepEqual(pictures.map((p) => p.querySelector('source').getAttribute('media')), Array(4).fill('not all'));
  applyTheme('dark');
  assert.deepEqual(pictures.map((p) => p.querySelector('source').getAttribute('media')), Array(4).fill('all'));
});
