// A watched folder in the real window: chosen through the real folder dialog on the automation
// screen, then a clip copied into it joins the queue by itself once it has stayed the same.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import { copyFileSync, mkdirSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { promisify } from 'node:util';
import { APP, WORK_PATIENCE_MS, waitFor } from './support/app.js';
import { typeOnDialog } from './support/input.js';
import { pageHelpers, startSignedIn } from './support/signed-in.js';

const FFMPEG = join(dirname(APP), 'ffmpeg');
const run = promisify(execFile);

describe('a watched folder in the real window', () => {
  let session;
  let page;

  before(async () => {
    session = await startSignedIn({ prefix: 'mirelo-watch-' });
    page = pageHelpers(session.app);
  });
  after(async () => {
    await session?.close();
  });

  it('a clip copied into a folder chosen in the dialog joins the queue once stable', async () => {
    const { shown, text, click, clickText } = page;
    const folder = join(session.home, 'Videos vigilados');
    mkdirSync(folder, { recursive: true });
    const clip = join(session.home, 'clip.mp4');
    await run(FFMPEG, ['-v', 'error', '-f', 'lavfi', '-i', 'testsrc=size=320x240:rate=25', '-f', 'lavfi', '-i', 'sine=frequency=440',
      '-t', '1', '-c:v', 'libx264', '-pix_fmt', 'yuv420p', '-c:a', 'aac', '-shortest', '-y', clip]);

    await click('[data-tab="more"]');
    await clickText('[role="menuitem"]', 'Automático');
    await waitFor('the automation screen', () => shown('#tab-auto'));
    assert.equal(await text('#tab-auto h1'), 'Automático');

    // The folder dialog: the location typed again until the dialog takes it (keys typed as it
    // appears can be lost), bounded.
    await clickText('#tab-auto button', 'Vigilar una carpeta');
    let listed = false;
    for (let attempt = 0; attempt < 5 && !listed; attempt += 1) {
      await typeOnDialog(['<ctrl>l', '<ctrl>a', folder, '<Return>']).catch(() => {});
      listed = await waitFor('the folder in the list', async () => (await text('#tab-auto'))?.includes('Videos vigilados'), {
        timeout: 4000,
      }).catch(() => false);
    }
    assert.ok(listed, 'the chosen folder is listed');
    assert.equal(await text('#shell-tray .ds-tray-text'), 'Nada en cola');

    // Files there before do not count; a clip that arrives now does, once it stops changing.
    copyFileSync(clip, join(folder, 'Culto domingo.mp4'));
    const tray = await waitFor('the clip to join the queue', async () => {
      const now = await text('#shell-tray .ds-tray-text');
      return now && now !== 'Nada en cola' ? now : null;
    }, { timeout: WORK_PATIENCE_MS, interval: 500 });
    assert.match(tray, /^1 video/);
  });
});
