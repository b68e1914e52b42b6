// The look harness's launch, with apps whose driver only records what it is asked: a start that
// stalls is given up and launched again, and the stalled start, when its step comes back at
// last, drives neither the new app nor its own closed one.
import { describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { windowLook } from './look.js';

// An app whose driver writes each command into `log`; its first script call answers only when
// `release` is called, as on a web process that stalled.
function fakeApp(name, { stalls = false } = {}) {
  const log = [];
  let release = null;
  let scripts = 0;
  const app = {
    name,
    log,
    closed: false,
    release: () => release?.(true),
    driver: {
      executeScript(source) {
        log.push(`script${app.closed ? ' after close' : ''}`);
        scripts += 1;
        if (stalls && scripts === 1) return new Promise((done) => { release = done; });
        return Promise.resolve(true);
      },
      manage: () => ({
        window: () => ({
          setRect: async ({ width, height }) => log.push(`resize ${width}x${height}${app.closed ? ' after close' : ''}`),
        }),
      }),
      navigate: () => ({ refresh: async () => log.push(`reload${app.closed ? ' after close' : ''}`) }),
    },
    close: async () => {
      app.closed = true;
      return true;
    },
  };
  return app;
}

// Lets every pending step whose driver call has answered run on.
const settle = () => new Promise((done) => setTimeout(done, 50));

describe('the look harness\'s launch', () => {
  it('gives up a stalled start and launches again; the stalled start, once it moves, drives nothing more', async () => {
    const apps = [fakeApp('first', { stalls: true }), fakeApp('second')];
    const launched = [];
    const look = windowLook('launch-unit', {
      launcher: async () => {
        const app = apps[launched.length];
        launched.push(app);
        return app;
      },
      startMs: 100,
    });
    const app = await look.launch('#/ds');
    const [first, second] = apps;
    assert.equal(app, second);
    assert.equal(look.app, second);
    assert.equal(launched.length, 2);
    assert.equal(first.closed, true);
    const seen = { first: [...first.log], second: [...second.log] };
    assert.deepEqual(seen.first, ['script']);
    assert.equal(second.log.filter((line) => line.startsWith('resize')).length, 1, second.log.join(' | '));
    assert.equal(second.log.filter((line) => line.startsWith('reload')).length, 1, second.log.join(' | '));

    // The stalled step answers at last.
    first.release();
    await settle();
    assert.deepEqual(second.log, seen.second, 'the stalled start drove the new app');
    assert.deepEqual(first.log, seen.first, 'the stalled start went on with its closed app');
  });

  it('fails with the start\'s own error when every attempt stalls', async () => {
    const apps = [fakeApp('first', { stalls: true }), fakeApp('second', { stalls: true })];
    let launches = 0;
    const look = windowLook('launch-unit', { launcher: async () => apps[launches++], startMs: 100 });
    await assert.rejects(look.launch('#/ds'), /the start on the gallery took longer than 0.1 s/);
    assert.equal(launches, 2);
    assert.ok(apps.every((app) => app.closed));
    for (const app of apps) app.release();
    await settle();
    assert.ok(apps.every((app) => app.log.length === 1), apps.map((app) => app.log.join(' | ')).join(' / '));
  });
});
