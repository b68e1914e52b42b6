import { test } from 'node:test';
import assert from 'node:assert/strict';

import {
  DEFAULT_SETTINGS,
  Studio,
  baseName,
  batchMessage,
  emptyState,
  remoteId,
  toMs,
  withFeatures,
} from '../../../src/core/studio.js';
import { sessionAccount } from '../../../src/core/vault.js';
import { createFakePlatform } from '../../support/fake-platform.js';
import { useFakeClock } from './fake-clock.js';

const BASE = 'https://mirelo.test/api/studio/v1';
const SESSION = sessionAccount(BASE);
const EMPTY_TEXT = '{"version":1,"notifications":null,"user":null,"apps":[],"expiresAt":null,"appSlug":null,"jobs":[],"folders":[],"settings":{}}';
const USER = { email: 'ana@mirelo.test', name: 'Ana Rojas' };

function hub({ stateText = null, keychain = {} } = {}) {
  const { platform, host } = createFakePlatform({ stateText, keychain });
  const events = [];
  const studio = new Studio({ platform, base: BASE, onChange: (event) => events.push(event) });
  return { studio, host, events };
}

test('the empty document and its key order', () => {
  assert.equal(JSON.stringify(emptyState()), EMPTY_TEXT);
  assert.notEqual(emptyState().jobs, emptyState().jobs);
});

test('load: what is stored decides the document, which is written back at once', async (t) => {
  const token = { [SESSION]: '{"token":"T1"}' };
  const cases = [
    { name: 'no file', stateText: null, expect: EMPTY_TEXT },
    { name: 'invalid JSON', stateText: '{', expect: EMPTY_TEXT },
    { name: 'another version', stateText: '{"version":2,"user":{"email":"x"}}', expect: EMPTY_TEXT },
    { name: 'the version as text', stateText: '{"version":"1","appSlug":"a"}', expect: EMPTY_TEXT },
    { name: 'an array', stateText: '[1]', expect: EMPTY_TEXT },
    {
      name: 'version 1 without folders keeps every stored key, unknown ones too',
      stateText: JSON.stringify({ version: 1, user: USER, apps: [{ slug: 'a' }], appSlug: 'a', jobs: [{ id: 'j1' }], settings: { theme: 'dark' }, extra: { x: 1 } }),
      keychain: token,
      expect: JSON.stringify({ version: 1, notifications: null, user: USER, apps: [{ slug: 'a' }], expiresAt: null, appSlug: 'a', jobs: [{ id: 'j1' }], folders: [], settings: { theme: 'dark' }, extra: { x: 1 } }),
    },
  ];
  for (const c of cases) {
    await t.test(c.name, async () => {
      const { studio, host } = hub(c);
      await studio.load();
      assert.equal(host.saves.length, 1);
      assert.equal(host.saves[0], c.expect);
    });
  }
});

test('load: a failing read rejects before anything is written', async () => {
  const { studio, host } = hub({ stateText: EMPTY_TEXT });
  host.loadError = 'Permission denied (os error 13)';
  await assert.rejects(studio.load(), { message: 'Permission denied (os error 13)' });
  assert.equal(host.saves.length, 0);
  assert.equal(host.keychainLog.length, 0);
  assert.equal(studio.signedIn, false);
});

test('toMs: seconds, milliseconds and date texts', () => {
  const ms = Date.UTC(2024, 5, 1);
  assert.equal(toMs(ms / 1000), ms);
  assert.equal(toMs(ms), ms);
  assert.equal(toMs('2024-06-01T00:00:00Z'), ms);
  assert.ok(Number.isNaN(toMs('mañana')));
  assert.equal(toMs(999999999999), 999999999999000);
  assert.equal(toMs(1e12), 1e12);
});

test('load: the session check', async (t) => {
  const past = Date.now() - 60_000;
  const future = Date.now() + 3_600_000;
  const stored = (expiresAt, user = USER) =>
    JSON.stringify({ version: 1, user, apps: [{ slug: 'a', role: 'owner' }], expiresAt, appSlug: 'a', jobs: [{ id: 'j1' }] });
  const token = { [SESSION]: '{"token":"T1"}' };
  const cases = [
    { name: 'expired, in seconds', stateText: stored(Math.floor(past / 1000)), keychain: token, dropped: true, expired: true },
    { name: 'expired, in milliseconds', stateText: stored(past), keychain: token, dropped: true, expired: true },
    { name: 'expired, as a date text', stateText: stored(new Date(past).toISOString()), keychain: token, dropped: true, expired: true },
    { name: 'expired without a stored user', stateText: stored(past, null), keychain: token, dropped: true, expired: false },
    { name: 'not yet expired', stateText: stored(future), keychain: token, dropped: false },
    { name: 'an expiry that is no date never expires', stateText: stored('pronto'), keychain: token, dropped: false },
    { name: 'no token in the keychain', stateText: stored(future), keychain: {}, dropped: true, expired: true },
  ];
  for (const c of cases) {
    await t.test(c.name, async () => {
      const { studio, host } = hub(c);
      await studio.load();
      const saved = JSON.parse(host.saves.at(-1));
      assert.equal(studio.signedIn, !c.dropped);
      if (c.dropped) {
        assert.equal(studio.sessionExpired, c.expired);
        assert.deepEqual([saved.user, saved.apps, saved.expiresAt], [null, [], null]);
        assert.equal(await studio.vault.token(), null);
        if (c.keychain[SESSION]) assert.equal(host.keychain.get(SESSION), '{}');
      } else {
        assert.equal(studio.sessionExpired, undefined);
        assert.deepEqual(saved.user, USER);
        assert.equal(host.keychain.get(SESSION), '{"token":"T1"}');
      }
      // The chosen app and the queue survive a dropped session.
      assert.equal(saved.appSlug, 'a');
      assert.deepEqual(saved.jobs, [{ id: 'j1' }]);
    });
  }
});

test('load: a dropped session is cleared from the keychain before load resolves', async (t) => {
  const past = Date.now() - 60_000;
  const stateText = JSON.stringify({ version: 1, user: USER, apps: [{ slug: 'a', role: 'owner' }], expiresAt: past, appSlug: 'a' });
  // The clearing write is slow (an unlock prompt, say) and then either lands or is refused.
  const cases = [
    { name: 'the write lands', refuse: null, keychainAfter: '{}' },
    { name: 'the write is refused', refuse: 'El llavero está bloqueado', keychainAfter: '{"token":"T1"}' },
  ];
  for (const c of cases) {
    await t.test(c.name, async () => {
      const { studio, host } = hub({ stateText, keychain: { [SESSION]: '{"token":"T1"}' } });
      let settled = false;
      host.keychainHook = async (op, account, value) => {
        if (op !== 'write' || value !== '{}') return;
        await new Promise((resolve) => setTimeout(resolve, 30));
        settled = true;
        if (c.refuse) throw new Error(c.refuse);
      };
      await studio.load();
      assert.equal(settled, true, 'load resolved before the keychain answered');
      assert.equal(host.keychain.get(SESSION), c.keychainAfter);
      // The document is saved signed out either way; nothing else is lost.
      const saved = JSON.parse(host.saves.at(-1));
      assert.deepEqual([saved.user, saved.apps, saved.expiresAt, saved.appSlug], [null, [], null, 'a']);
      assert.equal(studio.sessionExpired, true);
      // A refusal blocks the vault at once: the next sign-in keeps its token in
      // memory and writes nothing over what the keychain still holds.
      host.keychainHook = null;
      const writes = host.keychainLog.filter(({ op }) => op === 'write').length;
      await studio.vault.save({ token: 'T2', email: USER.email, expiresAt: null });
      assert.equal(await studio.vault.token(), 'T2');
      assert.equal(host.keychainLog.filter(({ op }) => op === 'write').length, writes + (c.refuse ? 0 : 1));
    });
  }
});

test('one write at a time: saves asked for meanwhile share the next, which writes the newest document', async () => {
  const { studio, host } = hub();
  let releaseFirst;
  const firstHeld = new Promise((resolve) => {
    releaseFirst = resolve;
  });
  host.saveHook = async (json, n) => {
    if (n === 1) {
      await firstHeld;
      throw new Error('No space left on device (os error 28)');
    }
  };
  const first = studio.save();
  await new Promise((resolve) => setImmediate(resolve));
  assert.equal(host.savesInFlight, 1);
  studio.state.appSlug = 'uno';
  const second = studio.save();
  studio.state.appSlug = 'dos';
  studio.state.jobs.push({ id: 'j1' });
  const third = studio.save();
  assert.equal(third, second, 'one write waits behind the one in flight, shared');
  releaseFirst();
  await assert.rejects(first, { message: 'No space left on device (os error 28)' });
  // The failed write does not stop the next one.
  await second;
  assert.equal(host.maxSavesInFlight, 1);
  assert.equal(host.saves.length, 2);
  assert.equal(host.saves[0], null);
  assert.equal(host.saves[1], JSON.stringify(studio.state));
  assert.deepEqual(JSON.parse(host.saves[1]).jobs, [{ id: 'j1' }]);
  // Saves asked for in the same moment, with nothing in flight, are one write; the in-memory
  // document is written again by it.
  studio.state.appSlug = 'tres';
  await Promise.all([studio.save(), studio.save(), studio.save()]);
  assert.equal(host.saves.length, 3);
  assert.equal(JSON.parse(host.stateText).appSlug, 'tres');
});

test('a change that may wait is written within soonMs, or sooner by any save, which takes it along', async (t) => {
  const clock = useFakeClock(t);
  const { platform, host } = createFakePlatform({});
  const studio = new Studio({ platform, base: BASE, soonMs: 1000 });
  const written = () => host.saves.map((text) => JSON.parse(text).appSlug);

  studio.state.appSlug = 'uno';
  studio.saveSoon();
  studio.saveSoon();
  await clock.settle(Promise.resolve());
  assert.deepEqual(written(), [], 'nothing at once');
  clock.tick(999);
  await clock.settle(Promise.resolve());
  assert.deepEqual(written(), []);
  clock.tick(1);
  await clock.settle(studio.settleSaves());
  assert.deepEqual(written(), ['uno'], 'one write for both, when the time is up');

  // A save meanwhile writes the waiting change with its own; nothing is written after it.
  studio.state.appSlug = 'dos';
  studio.saveSoon();
  studio.state.appSlug = 'tres';
  await clock.settle(studio.save());
  clock.tick(5000);
  await clock.settle(studio.settleSaves());
  assert.deepEqual(written(), ['uno', 'tres']);

  // Settling the saves writes a waiting change at once.
  studio.state.appSlug = 'cuatro';
  studio.saveSoon();
  const before = clock.elapsed();
  await clock.settle(studio.settleSaves(), { stepMs: 1 });
  assert.ok(clock.elapsed() - before < 1000, 'not after soonMs');
  assert.deepEqual(written(), ['uno', 'tres', 'cuatro']);
});

test('a save writes a copy taken when it starts, not the live document', async () => {
  const { studio, host } = hub();
  let release;
  const held = new Promise((resolve) => {
    release = resolve;
  });
  let seen = null;
  host.saveHook = async (json) => {
    await held;
    seen = json;
  };
  const saving = studio.save();
  await new Promise((resolve) => setImmediate(resolve));
  studio.state.appSlug = 'después';
  release();
  await saving;
  assert.equal(JSON.parse(seen).appSlug, null);
});

test('settings: defaults under the stored ones; unknown names fail before any change', async () => {
  const { studio, host, events } = hub({ stateText: '{"version":1,"settings":{"theme":"dark"}}' });
  await studio.load();
  assert.deepEqual(studio.settings, { maxQuality: '1080p', theme: 'dark', sidebarCollapsed: false });
  assert.notEqual(studio.settings, studio.settings);
  const saves = host.saves.length;
  await assert.rejects(studio.setSetting('color', 'red'), { message: 'Ajuste desconocido: color' });
  assert.equal(host.saves.length, saves);
  assert.equal(events.length, 0);

  await studio.setSetting('maxQuality', '720p');
  assert.deepEqual(JSON.parse(host.stateText).settings, { theme: 'dark', maxQuality: '720p' });
  assert.deepEqual(events, [{ type: 'state' }]);
  assert.deepEqual(DEFAULT_SETTINGS, { maxQuality: '1080p', theme: 'system', sidebarCollapsed: false });
});

test('setNotifications stores a boolean, saves and tells the listener', async () => {
  const { studio, host, events } = hub();
  await studio.setNotifications('sí');
  assert.equal(JSON.parse(host.stateText).notifications, true);
  await studio.setNotifications(0);
  assert.equal(JSON.parse(host.stateText).notifications, false);
  assert.deepEqual(events, [{ type: 'state' }, { type: 'state' }]);
});

test('changed() sends the state event synchronously and does not save', () => {
  const { studio, host, events } = hub();
  studio.changed();
  assert.deepEqual(events, [{ type: 'state' }]);
  assert.equal(host.saves.length, 0);
});

test('feature flags: the app decides, else the session; some only on the app\'s own true', () => {
  const reply = {
    token: 'T',
    tagsEnabled: true,
    encryptionEnabled: true,
    liveEnabled: true,
    statsEnabled: false,
    apps: [
      { slug: 'a', name: 'A', role: 'owner', tagsEnabled: false, statsEnabled: null },
      { slug: 'b', name: 'B', role: 'viewer', timeZone: 'America/Bogota' },
      { slug: 'c', name: 'C', encryptionEnabled: true, radioEnabled: 'yes', subtitlesEnabled: 1, timezone: 'Europe/Madrid' },
    ],
  };
  const apps = withFeatures(reply);
  const cases = [
    ['a', 'tagsEnabled', false],
    ['b', 'tagsEnabled', true],
    ['a', 'statsEnabled', false],
    ['a', 'encryptionEnabled', false],
    ['b', 'encryptionEnabled', false],
    ['c', 'encryptionEnabled', true],
    ['b', 'liveEnabled', false],
    ['c', 'radioEnabled', false],
    ['c', 'subtitlesEnabled', true],
    ['b', 'originalsEnabled', false],
  ];
  for (const [slug, flag, value] of cases) {
    assert.equal(apps.find((app) => app.slug === slug)[flag], value, `${slug} ${flag}`);
  }
  assert.equal(apps[0].name, 'A');
  assert.deepEqual(Object.keys(apps[1]).slice(0, 4), ['slug', 'name', 'role', 'timeZone']);
  assert.deepEqual(withFeatures({ tagsEnabled: true }), []);
  assert.deepEqual(withFeatures(null), []);

  const { studio } = hub();
  studio.state.apps = apps;
  assert.equal(studio.enabled('b', 'tagsEnabled'), true);
  assert.equal(studio.tagsEnabled('a'), false);
  assert.equal(studio.enabled('zz', 'tagsEnabled'), false);
  assert.equal(studio.enabled('b', 'name'), false);
  assert.equal(studio.zone('b'), 'America/Bogota');
  assert.equal(studio.zone('c'), 'Europe/Madrid');
  assert.equal(studio.zone('a'), 'America/Santiago');
  assert.equal(studio.zone('zz'), 'America/Santiago');
  assert.deepEqual([studio.canShare('a'), studio.canShare('b'), studio.canShare('c'), studio.canShare('zz')], [true, false, true, true]);
  assert.deepEqual(studio.writableApps.map((app) => app.slug), ['a']);
});

test('the batch notification text', () => {
  const uploading = [{ status: 'done', original: { status: 'uploading' } }];
  const cases = [
    [{ done: 3, failed: 1 }, [], '3 videos listos y 1 con error.'],
    [{ done: 1, failed: 0 }, uploading, '1 video listo. El original se sigue guardando: no cierres Studio.'],
    [{ done: 0, failed: 2 }, [{ original: { status: 'pending' } }], '2 con error. El original se sigue guardando: no cierres Studio.'],
    [{ done: 2, failed: 0 }, [{ original: { status: 'stored' } }, { original: null }], '2 videos listos.'],
    [{ done: 0, failed: 0 }, uploading, null],
  ];
  for (const [batch, jobs, text] of cases) assert.equal(batchMessage(batch, jobs), text);
});

test('module helpers', () => {
  assert.equal(baseName('/Users/ana/Videos/clip final.mov'), 'clip final.mov');
  assert.equal(baseName('C:\\videos\\a.mp4'), 'a.mp4');
  assert.equal(remoteId({ remote: { id: 'r1' }, videoId: 'v0' }), 'r1');
  assert.equal(remoteId({ remote: { id: 'r1', rejected: true }, videoId: 'v0' }), null);
  assert.equal(remoteId({ videoId: 'v0' }), 'v0');
});

test('the hub starts with its fields in place', () => {
  const { studio } = hub();
  assert.equal(JSON.stringify(studio.state), EMPTY_TEXT);
  assert.deepEqual(studio.rates, { convert: null, upload: null });
  assert.deepEqual(studio.batch, { done: 0, failed: 0 });
  assert.deepEqual([studio.running, studio.originalRunning, studio.loginAbort], [null, null, null]);
  assert.deepEqual([studio.minPollMs, studio.previewMs, studio.offlineMs, studio.detailsMs], [1000, 2000, 5000, 800]);
  assert.equal(studio.focused(), false);
  assert.ok(studio.progress instanceof Map && studio.waiting instanceof Set);
});
