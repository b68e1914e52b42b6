// The native file dialog: a picker command shows it on the main thread while its worker
// waits, and answers what the person chose, or nothing when they cancel.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { launchApp, waitFor } from './support/app.js';
import { typeOnDialog } from './support/input.js';

describe('the file dialog', () => {
  let app;
  let video;

  before(async () => {
    app = await launchApp();
    const folder = join(app.home, 'videos');
    mkdirSync(folder);
    video = join(folder, 'clip.MP4');
    writeFileSync(video, 'x');
  });
  after(async () => {
    await app?.close();
  });

  const startPick = () =>
    app.driver.executeScript(`
      window.__picked = undefined;
      import('./platform/native.js')
        .then((native) => native.createPlatform())
        .then((platform) => platform.pickVideos())
        .then((paths) => { window.__picked = { paths }; }, (error) => { window.__picked = { error: error.message }; });`);
  const picked = () =>
    waitFor('the picker to answer', () => app.driver.executeScript('return window.__picked'));

  it('answers the chosen file', async () => {
    await startPick();
    // Keys typed as the dialog appears can be lost before it takes them (a lost "/" leaves a
    // relative name), and the location field completes names as they are typed, so a Return
    // pressed while it is busy can go unheard: each attempt types the whole location again
    // and presses Return (bounded). The dialog gone means it answered.
    let answer;
    for (let attempt = 0; attempt < 5 && !answer; attempt += 1) {
      const typed = await typeOnDialog(['<ctrl>l', '<ctrl>a', video, '<Return>']).then(() => true, () => false);
      answer = await waitFor('the picker to answer', () => app.driver.executeScript('return window.__picked'), {
        timeout: typed ? 3000 : 15000,
      }).catch(() => undefined);
    }
    assert.deepEqual(answer, { paths: [video] });
  });

  it('answers an empty list when cancelled', async () => {
    await startPick();
    await typeOnDialog(['<Escape>']);
    assert.deepEqual(await picked(), { paths: [] });
  });
});
