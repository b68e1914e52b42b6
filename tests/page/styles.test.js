import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync, existsSync } from 'node:fs';
import { fileURLToPath } from 'node:url';
import path from 'node:path';

const SRC = fileURLToPath(new URL('../../src/', import.meta.url));
const OWN = ['styles.css', 'ui/tokens.css', 'splash.css', 'shell.css', 'views.css', 'screens.css'];
const ALL = [...OWN, 'ui/components.css'];
const read = (name) => readFileSync(path.join(SRC, name), 'utf8').replace(/\/\*[\s\S]*?\*\//g, '');

// Declarations as [property, value] pairs; selectors and at-rules are left out.
function declarations(css) {
  return css.split(/[{};]/).map((part) => part.trim())
    .filter((part) => /^-{0,2}[a-z][a-z0-9-]*\s*:/i.test(part) && !part.startsWith('@'))
    .map((part) => {
      const colon = part.indexOf(':');
      return [part.slice(0, colon).trim(), part.slice(colon + 1).trim()];
    });
}

const COLOUR = /#[0-9a-f]{3,8}\b|\b(?:rgba?|hsla?)\(|\b(?:white|black)\b/i;

test('colours are written only as custom properties: rules take them from variables', () => {
  const offending = OWN.flatMap((name) => declarations(read(name))
    .filter(([prop, value]) => !prop.startsWith('--') && COLOUR.test(value))
    .map(([prop, value]) => `${name}: ${prop}: ${value}`));
  assert.deepEqual(offending, []);
});

test('every variable used in these sheets is declared', () => {
  const declared = new Set(ALL.filter((n) => existsSync(path.join(SRC, n)))
    .flatMap((name) => declarations(read(name)).map(([prop]) => prop).filter((p) => p.startsWith('--'))));
  const used = OWN.flatMap((name) => [...read(name).matchAll(/var\((--[a-z0-9-]+)/gi)].map((m) => [name, m[1]]));
  assert.deepEqual(used.filter(([, v]) => !declared.has(v)).map((pair) => pair.join(': ')), []);
});

function block(css, selector) {
  const at = css.indexOf(`${selector} {`);
  assert.ok(at >= 0, `no block for ${selector}`);
  const body = css.slice(css.indexOf('{', at) + 1, css.indexOf('}', at));
  return Object.fromEntries(declarations(`{${body}}`));
}

test('tokens: dark values are the same for the system preference and a forced dark page', () => {
  const css = read('ui/tokens.css');
  const media = css.slice(css.indexOf('@media (prefers-color-scheme: dark)'));
  const system = block(media, ':root:not([data-theme="light"])');
  const forced = block(css.slice(css.lastIndexOf(':root[data-theme="dark"] {')), ':root[data-theme="dark"]');
  assert.deepEqual(system, forced);
  const light = block(css, ':root');
  assert.deepEqual(Object.keys(system).filter((token) => !(token in light)), []);
  assert.ok(Object.keys(system).length >= 20);
});

test('tokens: the names the components rely on are declared', () => {
  const light = block(read('ui/tokens.css'), ':root');
  const names = [
    'ink', 'lime', 'lime-hover', 'surface-0', 'surface-1', 'surface-2', 'border', 'border-strong',
    'text-1', 'text-2', 'text-3', 'ok', 'ok-soft', 'warn', 'warn-soft', 'error', 'error-soft', 'live',
    'live-solid', 'live-soft', 'live-text', 'on-solid', 'focus', 'mark', 'track', 'fill', 'fill-warn',
    'fill-error', 'backdrop', 'shadow-1', 'shadow-2', 'video', 'on-video', 'display', 'title', 'section',
    'body', 'detail', 'mono', 'radius-1', 'radius-2', 'radius-3', 'control-sm', 'control-md', 'control-lg',
    'fast', 'slow', 'ease', ...[1, 2, 3, 4, 5, 6, 7].map((n) => `space-${n}`),
  ];
  assert.deepEqual(names.filter((n) => !(`--ds-${n}` in light)), []);
});

test('both font declarations point at the generated font, which git ignores', () => {
  for (const name of ['styles.css', 'ui/tokens.css']) {
    const face = read(name).match(/@font-face\s*{([^}]*)}/)[1];
    const url = face.match(/url\("([^"]+)"\)/)[1];
    assert.equal(path.resolve(path.dirname(path.join(SRC, name)), url), path.join(SRC, 'assets/fonts/Outfit.ttf'), name);
    assert.match(face, /font-family:\s*"Outfit"/);
    assert.match(face, /font-display:\s*swap/);
    assert.match(face, /font-weight:\s*400 800/);
  }
  const ignored = readFileSync(path.join(SRC, 'assets/fonts/.gitignore'), 'utf8').split('\n');
  assert.ok(ignored.includes('Outfit.ttf') && ignored.includes('OFL.txt'));
});

test('hidden always wins, motion stops on request and pauses in a hidden window', () => {
  const base = read('styles.css');
  assert.match(base, /\[hidden\]\s*{\s*display:\s*none\s*!important;?\s*}/);
  const reduce = base.slice(base.indexOf('@media (prefers-reduced-motion: reduce)'));
  assert.match(reduce, /animation:\s*none\s*!important/);
  assert.match(reduce, /transition:\s*none\s*!important/);
  assert.match(base, /\.hidden-window \*[^{]*{\s*animation-play-state:\s*paused\s*!important/);
  const tokens = read('ui/tokens.css');
  const fast = tokens.slice(tokens.indexOf('@media (prefers-reduced-motion: reduce)'));
  assert.match(fast, /--ds-fast:\s*0ms/);
  assert.match(fast, /--ds-slow:\s*0ms/);
});
