// A watched folder's pass killed in the middle on the real host: the host dies with SIGKILL while
// a save of the state is on its way, a new start on the same data folder takes the rest, and
// every file has joined the queue exactly once.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import { copyFileSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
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

// A one-second clip of its own at `path`.
const makeClip = (path) => promisify(execFile)('ffmpeg', ['-hide_banner', '-v', 'error', '-y', '-f', 'lavfi', '-i',
  'testsrc2=s=160x120:r=10:d=1', '-c:v', 'libx264', '-preset', 'ultrafast', '-pix_fmt', 'yuv420p', path]);

// The folder chooser answers `watched`, listed on the host as its own chooser would.
const choosing = (watched, host) => async () => {
  writeFileSync(join(host.dataDir, 'folders.json'), JSON.stringify([watched]));
  return watched;
};

// What a start would find on disk: each watched file's name by its stored key, and the names of
// the files that have a job.
function onDisk(dataDir) {
  const state = JSON.parse(readFileSync(join(dataDir, 'state.json'), 'utf8'));
  const keys = (state.folders?.[0]?.handled ?? []).map((key) => key.split('|')[0]).sort();
  const jobs = state.jobs.map((job) => job.fileName).sort();
  return { keys, jobs };
}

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
    await makeClip(clip);
    const watched = join(dir, 'Culto');
    mkdirSync(watched);
    const road = createRoad({ double, server, slug: SLUG, clip });
    const dataHome = join(dir, 'datos');
    const keychain = new Map();
    // The host is killed once the save carrying the tenth job has been sent, before its reply.
    let strike = null;
    const wrap = (platform, host) => ({
      ...platform,
      pickFolder: choosing(watched, host),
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
    // Whatever write the kill fell on, a file's key and its job are stored together or not at all.
    const stored = onDisk(app.host.dataDir);
    assert.deepEqual(stored.keys, stored.jobs);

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

test('a write during a watched file\'s probe, then a kill: the file still joins after a start', { skip }, async () => {
  const double = createServiceDouble();
  const server = await double.listen({ port: 0 });
  try {
    const watched = join(dir, 'Sermones');
    mkdirSync(watched);
    const file = join(watched, 'sermon.mp4');
    await makeClip(join(dir, 'sermon.mp4'));
    const road = createRoad({ double, server, slug: SLUG, clip: join(dir, 'sermon.mp4') });
    const dataHome = join(dir, 'datos-sermon');
    const keychain = new Map();
    // While ffprobe reads the watched file, another change of the app is written (a running job's
    // status, a backup's parts, an edit), and then the app dies.
    let strike = null;
    const wrap = (platform, host) => ({
      ...platform,
      pickFolder: choosing(watched, host),
      async run(tool, args, options) {
        if (strike && tool === 'ffprobe' && args.includes(file)) {
          const hit = strike;
          strike = null;
          await hit();
        }
        return platform.run(tool, args, options);
      },
    });

    let app = await road.launch(dataHome, keychain, { wrap });
    await app.studio.sendCode(SEED);
    await app.studio.verifyCode(SEED, double.otpFor(SEED));
    holdRunner(app.studio);
    let folders = new Folders(app.studio, { stableMs: STABLE_MS });
    await folders.add();
    copyFileSync(join(dir, 'sermon.mp4'), file);
    await folders.tick();
    await pause(STABLE_MS + 50);
    const running = app;
    strike = async () => {
      await running.studio.save();
      process.kill(running.host.pid, 'SIGKILL');
    };
    await folders.tick().catch(() => {});
    assert.equal(strike, null, 'the probe of the watched file was reached');
    await road.kill(app);
    assert.deepEqual(onDisk(app.host.dataDir), { keys: [], jobs: [] });

    app = await road.launch(dataHome, keychain, { wrap });
    try {
      holdRunner(app.studio);
      folders = new Folders(app.studio, { stableMs: STABLE_MS });
      for (let pass = 0; pass < 4 && app.studio.state.jobs.length === 0; pass += 1) {
        await folders.tick();
        await pause(STABLE_MS + 50);
      }
      assert.deepEqual(app.studio.state.jobs.map((job) => job.sourcePath), [file]);
      await app.studio.settleSaves();
      assert.deepEqual(onDisk(app.host.dataDir), { keys: ['sermon.mp4'], jobs: ['sermon.mp4'] });
    } finally {
      await road.kill(app);
    }
  } finally {
    await double.close();
  }
});
