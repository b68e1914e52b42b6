// Files dragged onto the real window reach the page as the shell's drag-and-drop events,
// through the native adapter's onDrop. A helper drags them with the X pointer.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { launchApp, waitFor } from './support/app.js';
import { drag } from './support/input.js';

describe('dropping files on the window', () => {
  let app;
  let files;
  let point;

  before(async () => {
    app = await launchApp();
    const folder = join(app.home, 'videos con espacio');
    mkdirSync(folder, { recursive: true });
    files = ['uno.mp4', 'dos ñandú.mov'].map((name) => join(folder, name));
    for (const file of files) writeFileSync(file, 'x');
    const rect = await app.driver.manage().window().getRect();
    point = [Math.round(rect.x + rect.width / 2), Math.round(rect.y + rect.height / 2)];
    // The page listens through the adapter, and takes drops itself as the application does.
    const ready = await app.run(async () => {
      window.__dropEvents = [];
      for (const type of ['dragover', 'drop']) window.addEventListener(type, (event) => event.preventDefault());
      const { createPlatform } = await import('./platform/native.js');
      const platform = await createPlatform();
      await platform.onDrop(
        (paths) => window.__dropEvents.push(['files', paths]),
        (over) => window.__dropEvents.push(['hover', over]),
      );
      return true;
    });
    assert.ok(ready.ok, ready.error);
  });
  after(async () => {
    await app?.close();
  });

  const events = () => app.driver.executeScript('return window.__dropEvents');
  const clear = () => app.driver.executeScript('window.__dropEvents = []');

  it('sends enter, then the drop with the paths, the hover ending first', async () => {
    await clear();
    await drag([...point.map(String), ...files]);
    const seen = await waitFor('the drop', async () => {
      const now = await events();
      return now.some(([kind]) => kind === 'files') ? now : null;
    });
    assert.deepEqual(seen, [
      ['hover', true],
      ['hover', false],
      ['files', files],
    ]);
    assert.equal(await app.driver.executeScript('return location.href'), 'mirelo://app/index.html');
  });

  it('sends enter and leave for a drag that only passes over', async () => {
    await clear();
    await drag(['--leave', ...point.map(String), files[0]]);
    const seen = await waitFor('the leave', async () => {
      const now = await events();
      return now.length >= 2 ? now : null;
    });
    assert.deepEqual(seen, [
      ['hover', true],
      ['hover', false],
    ]);
    // A round trip through the host's loop: nothing else was on its way.
    await app.run(async () => window.__MIRELO__.invoke('config', {}));
    assert.deepEqual(await events(), seen);
  });
});
