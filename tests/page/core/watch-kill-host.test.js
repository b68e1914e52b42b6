// A watched folder's pass killed in the middle on the real host: the host dies with SIGKILL while
// a save of the state is on its way, a new start on the same data folder takes the rest, and
// every file has joined the queue exactly once.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import { copyFileSync, mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { promisify } from 'node:util';

import { createServiceDouble } from '../../double/index.js';
import { Folders } from '../../../src/core/watch.js';
import { hostPlatformSkip } from '../../support/host-platform.js';
import { createRoad, pause, until } from '../../support/pipeline-road.js';

const skip = hostPlatformSkip() ?? false;
const SEED = 'ana@mirelo.test';
const SLUG = 'radio-sur';
const FILES = 30;
const STABLE_MS = 300;

const dir = mkdtempSync(join(tmpdir(), 'mirelo-watch-kill-'));
after(() => rmSync(dir, { recursive: true, force: true }));

// Nothing is converted: the runner slot is held until the app stops it.
function holdRunner(studio) {
  const controller = new AbortController();
  studio.running = { id: 'ocupado', controller, promise: new Promise((resolve) => controller.signal.addEventListener('abort', resolve)) };
}

test('killed in the middle of a pass, a new start takes the rest and no file joins twice', { skip }, async () => {
  const double = createServiceDouble();
  const server = await double.listen({ port: 0 });
  try {
    const clip = join(dir, 'clip.mp4');
    await promisify(execFile)('ffmpeg', ['-hide_banner', '-v', 'error', '-y', '-f', 'lavfi', '-i', 'testsrc2=s=160x120:r=10:d=1',
      '-c:v', 'libx264', '-preset', 'ultrafast', '-pix_fmt', 'yuv420p', clip]);
    const watched = join(dir, 'Culto');
    mkdirSync(watched);
    const road = createRoad({ double, server, slug: SLUG, clip });
    const dataHome = join(dir, 'datos');
    const keychain = new Map();
    // The host is killed once the save carrying the tenth job has been sent, before its reply.
    let strike = null;
    const wrap = (platform, host) => ({
      ...platform,
      pickFolder: async () => {
        writeFileSync(join(host.dataDir, 'folders.json'), JSON.stringify([watched]));
        return watched;
      },
      saveState(state) {
        const sent = platform.saveState(state);
        if (strike && state.jobs.length >= 10) strike();
        return sent;
      },
    });

    let app = await road.launch(dataHome, keychain, { wrap });
    await app.studio.sendCode(SEED);
    await app.studio.verifyCode(SEED, double.otpFor(SEED));
    holdRunner(app.studio);
    let folders = new Folders(app.studio, { stableMs: STABLE_MS });
    await folders.add();
    for (let i = 0; i < FILES; i += 1) copyFileSync(clip, join(watched, `culto-${String(i).padStart(2, '0')}.mp4`));
    await folders.tick();
    await pause(STABLE_MS + 50);
    const killed = new Promise((resolve) => {
      strike = () => {
        strike = null;
        process.kill(app.host.pid, 'SIGKILL');
        resolve();
      };
    });
    const pass = folders.tick().catch(() => {});
    await killed;
    await road.kill(app);
    await pass;

    app = await road.launch(dataHome, keychain, { wrap });
    try {
      const kept = app.studio.state.jobs.length;
      assert.ok(kept > 0 && kept < FILES, `${kept} jobs kept by the killed run`);
      holdRunner(app.studio);
      folders = new Folders(app.studio, { stableMs: STABLE_MS });
      await until('every file joined', async () => {
        await folders.tick();
        return app.studio.state.jobs.length >= FILES;
      }, 60000, STABLE_MS);
      await folders.tick();
      const paths = app.studio.state.jobs.map((job) => job.sourcePath);
      assert.equal(paths.length, FILES);
      assert.equal(new Set(paths).size, FILES, 'no file joined twice');
      assert.deepEqual(app.studio.folders.list[0].handled.length, FILES);
    } finally {
      await road.kill(app);
    }
  } finally {
    await double.close();
  }
});
