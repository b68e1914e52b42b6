import { test, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import { installDom } from '../support/dom.js';
import { reducedMotion, toast, confetti, replay } from '../../src/widgets/effects.js';

let cleanup;
afterEach(() => cleanup?.());

function page({ reduce = false } = {}) {
  cleanup = installDom({
    html: '<div id="card"></div><div id="toast" role="status" aria-live="polite"></div>',
    settings: { device: { prefersReducedMotion: reduce ? 'reduce' : 'no-preference' } },
  });
  return document.getElementById('card');
}

async function until(check, ms = 60_000) {
  const end = Date.now() + ms;
  while (!check()) {
    if (Date.now() > end) throw new Error('condition not reached in time');
    await new Promise((resolve) => setTimeout(resolve, 20));
  }
}

test('reducedMotion follows the system preference at the moment of the call', () => {
  page({ reduce: true });
  assert.equal(reducedMotion(), true);
  cleanup();
  page({ reduce: false });
  assert.equal(reducedMotion(), false);
});

for (const [name, setup] of [
  ['reduced motion', () => page({ reduce: true })],
  ['a hidden document', () => {
    const card = page();
    Object.defineProperty(document, 'hidden', { value: true, configurable: true });
    return card;
  }],
]) {
  test(`confetti adds nothing with ${name}`, () => {
    const card = setup();
    confetti(card);
    assert.equal(card.children.length, 0);
  });
}

test('confetti bursts pieces in the palette and removes its box when done', async () => {
  const card = page();
  confetti(card, 6);
  const box = card.querySelector('.confetti');
  assert.equal(box.getAttribute('aria-hidden'), 'true');
  const pieces = [...box.children];
  assert.deepEqual(pieces.map((p) => p.tagName), Array(6).fill('I'));
  const colours = pieces.map((p) => p.style.background.replace(/\s/g, '').toLowerCase());
  const expected = ['#bff376', '#a8e456', '#8fc743', '#cdf98f', '#bff376', '#a8e456'];
  assert.deepEqual(colours.map((c, i) => c === expected[i] || c.includes(hexToRgb(expected[i]))), Array(6).fill(true), colours.join());
  await until(() => !box.isConnected);
  assert.equal(card.children.length, 0);
});

function hexToRgb(hex) {
  const n = parseInt(hex.slice(1), 16);
  return `rgb(${n >> 16},${(n >> 8) & 255},${n & 255})`;
}

test('replay removes the class, reads the layout, then adds it back', () => {
  const card = page();
  card.classList.add('celebrate');
  const seen = [];
  Object.defineProperty(card, 'offsetWidth', { get: () => { seen.push(card.classList.contains('celebrate')); return 0; } });
  replay(card, 'celebrate');
  assert.deepEqual(seen, [false]);
  assert.equal(card.classList.contains('celebrate'), true);
});

test('toast shows the text, a new text replaces it at once, and it hides later', async () => {
  page();
  const box = document.getElementById('toast');
  toast('Enlace copiado');
  assert.equal(box.textContent, 'Enlace copiado');
  assert.equal(box.classList.contains('show'), true);
  const seen = [];
  Object.defineProperty(box, 'offsetWidth', { get: () => { seen.push(box.classList.contains('show')); return 0; } });
  toast('Guardado');
  const shownAt = Date.now();
  assert.equal(box.textContent, 'Guardado');
  assert.deepEqual(seen, [false]);
  assert.equal(box.classList.contains('show'), true);
  await until(() => !box.classList.contains('show'));
  assert.ok(Date.now() - shownAt >= 2500, 'stays about 2600 ms after the last call');
});
