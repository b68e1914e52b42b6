import { test, beforeEach, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import { installDom } from '../support/dom.js';
import { applyTheme } from '../../src/widgets/theme.js';

const SYSTEM = '(prefers-color-scheme: dark)';
let cleanup;
beforeEach(() => {
  cleanup = installDom({
    html: `
      <picture><source media="${SYSTEM}" srcset="a-dark.png"><img src="a.png" alt=""></picture>
      <picture><source media="${SYSTEM}" srcset="b-dark.png"><img src="b.png" alt=""></picture>
      <picture><source srcset="c.webp" type="image/webp"><img src="c.png" alt=""></picture>`,
  });
});
afterEach(() => cleanup());

const medias = () => [...document.querySelectorAll('picture source')].map((s) => s.getAttribute('media'));

for (const [theme, attribute, media] of [
  ['dark', 'dark', 'all'],
  ['light', 'light', 'not all'],
  ['system', null, SYSTEM],
  ['sepia', null, SYSTEM],
  [undefined, null, SYSTEM],
]) {
  test(`applyTheme(${theme})`, () => {
    // Start from the opposite forced state so every case has something to undo.
    applyTheme(theme === 'dark' ? 'light' : 'dark');
    applyTheme(theme);
    assert.equal(document.documentElement.getAttribute('data-theme'), attribute);
    assert.deepEqual(medias(), [media, media, null]);
  });
}

test('sources added later are not rewritten', () => {
  applyTheme('dark');
  const picture = document.createElement('picture');
  const source = document.createElement('source');
  source.setAttribute('media', SYSTEM);
  picture.append(source);
  document.body.append(picture);
  assert.equal(source.getAttribute('media'), SYSTEM);
});
