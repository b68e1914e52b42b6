// The real window's external programs end with it: ffmpeg started by run_tool is gone within a
// second of the application being killed outright (no exit handling runs then).
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { readFileSync } from 'node:fs';
import { launchApp, waitFor } from './support/app.js';

// The ids of the processes named `name` whose parent is `pid`.
function childrenNamed(pid, name) {
  try {
    return execFileSync('ps', ['-o', 'pid=,comm=', '--ppid', String(pid)], { encoding: 'utf8' })
      .split('\n')
      .map((line) => line.trim().split(/\s+/))
      .filter(([, comm]) => comm === name)
      .map(([id]) => Number(id));
  } catch {
    return [];
  }
}

// Gone, or ended and waiting for whoever adopted it to reap it.
function ended(pid) {
  try {
    const stat = readFileSync(`/proc/${pid}/stat`, 'utf8');
    return stat.slice(stat.lastIndexOf(')') + 2).startsWith('Z');
  } catch {
    return true;
  }
}

describe('children of a killed window', () => {
  let app;
  before(async () => {
    app = await launchApp();
  });
  after(async () => {
    await app?.close();
  });

  it('ffmpeg ends within a second of SIGKILL to the application', async () => {
    // A minute of video read at its own pace: ffmpeg would run on for that long.
    const started = await app.run(`async () => {
      const native = await import('./platform/native.js');
      const platform = await native.createPlatform();
      window.__run = platform.run('ffmpeg', ['-hide_banner', '-nostats', '-loglevel', 'error', '-re', '-f', 'lavfi',
        '-i', 'testsrc=d=60:r=5:s=32x24', '-f', 'null', '-']).catch(() => {});
      return true;
    }`);
    assert.ok(started.ok, started.error);
    const [ffmpeg] = await waitFor('ffmpeg to start', () => childrenNamed(app.pid, 'ffmpeg')[0] && childrenNamed(app.pid, 'ffmpeg'));
    assert.equal(ended(ffmpeg), false);

    process.kill(app.pid, 'SIGKILL');
    const killedAt = Date.now();
    await waitFor('ffmpeg to end with the application', () => ended(ffmpeg), { interval: 10 });
    console.log(`ffmpeg ended ${Date.now() - killedAt} ms after the application was killed`);
  });
});
