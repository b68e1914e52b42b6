import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync, readdirSync } from 'node:fs';
import { join, relative, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { parse } from 'acorn';

const SRC = resolve(fileURLToPath(new URL('../../src', import.meta.url)));
// A function a reader holds on one screen: 120 lines at most, its inner functions included.
const MAX_LINES = 120;

function modules(dir) {
  return readdirSync(dir, { withFileTypes: true }).flatMap((entry) => {
    const path = join(dir, entry.name);
    // Third-party modules (vendor/) are shipped as their authors wrote them.
    if (entry.isDirectory()) return path === join(SRC, 'vendor') ? [] : modules(path);
    return entry.name.endsWith('.js') ? [path] : [];
  });
}

// Every function of `text` with its first line and its length in lines.
function functions(text) {
  const found = [];
  const visit = (node, name) => {
    if (!node || typeof node.type !== 'string') return;
    if (node.type.includes('Function')) {
      found.push({ name: node.id?.name ?? name ?? '(anonymous)', line: node.loc.start.line, lines: node.loc.end.line - node.loc.start.line + 1 });
    }
    for (const [key, value] of Object.entries(node)) {
      if (key === 'loc') continue;
      const named = node.type === 'VariableDeclarator' ? node.id?.name : ['Property', 'MethodDefinition'].includes(node.type) ? node.key?.name : name;
      if (Array.isArray(value)) value.forEach((child) => visit(child, named));
      else if (value && typeof value.type === 'string') visit(value, named);
    }
  };
  visit(parse(text, { ecmaVersion: 'latest', sourceType: 'module', locations: true }));
  return found;
}

test('no function of the page is longer than a reader can hold', () => {
  const files = modules(SRC);
  assert.ok(files.length > 100, `${files.length} modules read`);
  const long = files.flatMap((file) => functions(readFileSync(file, 'utf8'))
    .filter((fn) => fn.lines > MAX_LINES)
    .map((fn) => `${relative(SRC, file)}:${fn.line} ${fn.name} (${fn.lines} lines)`));
  assert.deepEqual(long, []);
});

test('the length of a function counts its inner functions', () => {
  const text = `export function outer() {\n${Array.from({ length: 10 }, (_, i) => `  const a${i} = ${i};\n`).join('')}  function inner() {\n    return 2;\n  }\n  return inner;\n}\n`;
  const [outer, inner] = functions(text);
  assert.deepEqual([outer.name, outer.lines, inner.name, inner.lines], ['outer', 16, 'inner', 3]);
});
