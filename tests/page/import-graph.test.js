import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync, readdirSync } from 'node:fs';
import { dirname, join, relative, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

const SRC = resolve(fileURLToPath(new URL('../../src', import.meta.url)));

function modules(dir) {
  return readdirSync(dir, { withFileTypes: true }).flatMap((entry) => {
    const path = join(dir, entry.name);
    if (entry.isDirectory()) return modules(path);
    return entry.name.endsWith('.js') && !entry.name.endsWith('.test.js') ? [path] : [];
  });
}

// The page's modules and what each imports of the others (static imports and re-exports).
function importGraph() {
  const graph = new Map();
  for (const file of modules(SRC)) {
    const text = readFileSync(file, 'utf8');
    const targets = [...text.matchAll(/^\s*(?:import|export)\s[^'"]*?from\s+['"](\.[^'"]+)['"]/gm)]
      .map((match) => resolve(dirname(file), match[1]));
    graph.set(file, targets);
  }
  return graph;
}

function cycles(graph) {
  const found = [];
  const state = new Map();
  const stack = [];
  const visit = (node) => {
    state.set(node, 'open');
    stack.push(node);
    for (const next of graph.get(node) ?? []) {
      if (state.get(next) === 'open') found.push([...stack.slice(stack.indexOf(next)), next]);
      else if (!state.has(next)) visit(next);
    }
    stack.pop();
    state.set(node, 'done');
  };
  for (const node of graph.keys()) if (!state.has(node)) visit(node);
  return found.map((cycle) => cycle.map((file) => relative(SRC, file)).join(' → '));
}

test('the page\'s modules import one another without a circle', () => {
  const graph = importGraph();
  assert.ok(graph.size > 50, `${graph.size} modules read`);
  assert.ok([...graph.values()].some((targets) => targets.length > 0), 'imports read');
  assert.deepEqual(cycles(graph), []);
});

// What each folder of the page may import: logic and the kit stand alone, widgets build on both,
// screens on all three; the entry points (src/ itself) and the gallery (ds/) put them together.
// Third-party modules (vendor/) import only one another, and only the logic uses them.
const MAY_IMPORT = {
  vendor: ['vendor'],
  core: ['core', 'vendor'],
  platform: ['platform'],
  ui: ['ui'],
  widgets: ['core', 'ui', 'widgets'],
  screens: ['core', 'ui', 'widgets', 'screens'],
};
const folderOf = (file) => {
  const parts = relative(SRC, file).split(/[\\/]/);
  return parts.length === 1 ? 'entry' : parts[0];
};

test('imports go one way: logic and kit, then widgets, then screens, then the entry points', () => {
  const graph = importGraph();
  const folders = new Set([...graph.keys()].map(folderOf));
  for (const folder of ['entry', 'core', 'platform', 'ui', 'widgets', 'screens', 'ds']) assert.ok(folders.has(folder), folder);
  const wrong = [];
  for (const [file, targets] of graph) {
    const allowed = MAY_IMPORT[folderOf(file)];
    if (!allowed) continue;
    for (const target of targets) {
      if (!allowed.includes(folderOf(target))) wrong.push(`${relative(SRC, file)} → ${relative(SRC, target)}`);
    }
  }
  assert.deepEqual(wrong, []);
});

test('the circle finder finds a circle', () => {
  const graph = new Map([['a', ['b']], ['b', ['c']], ['c', ['a', 'd']], ['d', []]]);
  assert.equal(cycles(graph).length, 1);
});
