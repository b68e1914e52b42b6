// Start-up of the real executable: one instance per session, and a failed set-up ends it.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { APP, PATIENCE_MS, launchApp, waitFor } from './support/app.js';

// Runs the executable to its end (bounded) and answers its exit code and standard error.
function runApp(args, env, timeout = PATIENCE_MS) {
  return new Promise((done, fail) => {
    const child = spawn(APP, args, { env, stdio: ['ignore', 'ignore', 'pipe'] });
    let stderr = '';
    child.stderr.on('data', (chunk) => {
      stderr += chunk;
    });
    const timer = setTimeout(() => {
      child.kill('SIGKILL');
      fail(new Error(`the launch did not end within ${timeout} ms`));
    }, timeout);
    child.on('exit', (code) => {
      clearTimeout(timer);
      done({ code, stderr });
    });
  });
}

describe('a second launch', () => {
  let app;
  before(async () => {
    app = await launchApp({ unique: true });
  });
  after(async () => {
    await app?.close();
  });

  it('hands over to the running window, which comes back from minimized, and ends', async () => {
    await app.driver.executeScript('window.__firstPage = true');
    const visibility = () => app.driver.executeScript('return document.visibilityState');
    await app.driver.manage().window().minimize();
    await waitFor('the window to be minimized', async () => (await visibility()) === 'hidden');
    const env = { ...app.env };
    delete env.WEBKIT_INSPECTOR_SERVER;
    delete env.MIRELO_TEST_NON_UNIQUE;
    const second = await runApp(['--unknown-option', '/tmp/video.mp4', 'mirelo://app/other.html'], env);
    assert.equal(second.code, 0, second.stderr);
    await waitFor('the window to come back', async () => (await visibility()) === 'visible');
    assert.equal((await app.driver.getAllWindowHandles()).length, 1);
    assert.equal(await app.driver.executeScript('return window.__firstPage === true && location.href'), 'mirelo://app/index.html');
    const reply = await app.run(async () => (await window.__MIRELO__.invoke('config', {})).os);
    assert.equal(reply.value, 'linux');
  });
});

describe('the end of the application', () => {
  const ways = [
    ['closing the window', (app) => app.close()],
    ['a termination signal', (app) => process.kill(app.pid, 'SIGTERM')],
  ];
  for (const [way, end] of ways) {
    it(`by ${way} stops the programs it still runs`, async () => {
      const app = await launchApp();
      let child;
      try {
        await app.driver.executeScript(`
          import('./platform/native.js')
            .then((native) => native.createPlatform())
            .then((platform) => platform.run('ffmpeg', ['-f', 'lavfi', '-i', 'nullsrc=s=32x32', '-f', 'null', '-']))
            .catch(() => {});`);
        child = await waitFor('ffmpeg to run', () => {
          const rows = execFileSync('ps', ['-o', 'pid=,comm=', '--ppid', String(app.pid)], { encoding: 'utf8' });
          const row = rows.split('\n').find((line) => line.trim().endsWith('ffmpeg'));
          return row ? Number(row.trim().split(/\s+/)[0]) : null;
        });
        await end(app);
        const gone = (pid) => () => {
          try {
            process.kill(pid, 0);
            return false;
          } catch {
            return true;
          }
        };
        await waitFor('the application to end', gone(app.pid));
        await waitFor('ffmpeg to be stopped', gone(child));
      } finally {
        await app.close();
        // Never leave an endless encoder behind a failed run.
        if (child) {
          try {
            process.kill(child, 'SIGKILL');
          } catch {
            // Already gone, as it should be.
          }
        }
      }
    });
  }
});

describe('a failed set-up', () => {
  let home;
  before(() => {
    home = mkdtempSync(join(tmpdir(), 'mirelo-e2e-'));
  });
  after(() => rmSync(home, { recursive: true, force: true }));

  it('ends the application with status 101 and the set-up message', async () => {
    // A file where the data folder's parent should be: the work folder cannot be made.
    const blocked = join(home, 'data');
    writeFileSync(blocked, 'not a folder');
    const env = { ...process.env, HOME: home, XDG_DATA_HOME: blocked, MIRELO_TEST_NON_UNIQUE: '1' };
    delete env.WEBKIT_INSPECTOR_SERVER;
    const result = await runApp([], env);
    assert.equal(result.code, 101);
    assert.match(result.stderr, /^Failed to setup app: \S/m);
  });
});
