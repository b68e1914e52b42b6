import { test } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync } from 'node:fs';
import { createServiceDouble } from './index.js';
import { routesOf } from './table.js';

// Each module of the double has its own table of requests, which must answer every route of it.
const MODULES = ['auth', 'videos', 'uploads', 'originals', 'subtitles', 'catalog', 'account', 'model', 'controls'];

test('every route of the double belongs to a module that has its own request table', async () => {
  const keys = [];
  for (const name of MODULES) {
    assert.ok(existsSync(new URL(`./${name}.test.js`, import.meta.url)), `${name}.test.js`);
    const routers = routesOf(await import(`./${name}.js`));
    if (name !== 'controls') keys.push(...['api', 'web', 'storage'].flatMap((area) => routers[area].routes.map((r) => r.key)));
    else assert.ok(routers.control.routes.length > 0);
  }
  assert.deepEqual([...keys].sort(), [...createServiceDouble().routes].sort());
});
