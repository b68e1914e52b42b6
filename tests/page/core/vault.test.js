import { test } from 'node:test';
import assert from 'node:assert/strict';

import { createVault, sessionAccount } from '../../../src/core/vault.js';
import { createFakePlatform } from '../../support/fake-platform.js';

const BASE = 'https://mirelo.test/api/studio/v1';
const SESSION = sessionAccount(BASE);

function vaultWith(keychain = {}) {
  const { platform, host } = createFakePlatform({ keychain });
  return { vault: createVault({ platform, base: BASE }), host, platform };
}

const ops = (host) => host.keychainLog.map(({ op, account, value }) => [op, account, value].filter((x) => x !== undefined));

test('the session account is named after the API base', () => {
  assert.equal(SESSION, 'session|https://mirelo.test/api/studio/v1');
});

test('first read: what is stored decides the session', async (t) => {
  const cases = [
    { name: 'nothing stored: no session, nothing written', keychain: {}, token: null, log: [['read', SESSION], ['read', BASE]] },
    {
      name: 'a stored record',
      keychain: { [SESSION]: '{"token":"T1","email":"ana@mirelo.test","expiresAt":"2099-01-01T00:00:00Z"}' },
      token: 'T1',
      log: [['read', SESSION]],
    },
    { name: 'an item holding {} does not try the legacy item', keychain: { [SESSION]: '{}', [BASE]: 'OLD' }, token: null, log: [['read', SESSION]] },
    { name: 'text that is not JSON', keychain: { [SESSION]: 'token=T1' }, token: null, log: [['read', SESSION]] },
    { name: 'a record with an empty token', keychain: { [SESSION]: '{"token":""}' }, token: null, log: [['read', SESSION]] },
  ];
  for (const c of cases) {
    await t.test(c.name, async () => {
      const { vault, host } = vaultWith(c.keychain);
      assert.equal(await vault.token(), c.token);
      assert.equal(await vault.token(), c.token);
      assert.deepEqual(ops(host), c.log);
    });
  }
});

test('the legacy token moves to the session item before the old item is deleted', async () => {
  const { vault, host, platform } = vaultWith({ [BASE]: 'LEGACY' });
  assert.equal(await vault.token(), 'LEGACY');
  assert.deepEqual(ops(host), [
    ['read', SESSION],
    ['read', BASE],
    ['write', SESSION, '{"token":"LEGACY"}'],
    ['delete', BASE],
  ]);
  assert.equal(host.keychain.has(BASE), false);

  // The next run reads the session item alone.
  host.keychainLog.length = 0;
  const next = createVault({ platform, base: BASE });
  assert.equal(await next.token(), 'LEGACY');
  assert.deepEqual(ops(host), [['read', SESSION]]);
});

test('a failed migration write keeps the legacy item', async () => {
  const { vault, host } = vaultWith({ [BASE]: 'LEGACY' });
  host.keychainHook = async (op) => {
    if (op === 'write') throw new Error('Cannot create an item in a locked collection');
  };
  assert.equal(await vault.token(), 'LEGACY');
  assert.equal(host.keychain.get(BASE), 'LEGACY');
  assert.deepEqual(ops(host), [['read', SESSION], ['read', BASE]]);
});

test('a refused first read blocks the vault silently for the run', async () => {
  const { vault, host } = vaultWith({ [SESSION]: '{"token":"T1"}' });
  host.keychainError = 'El llavero está bloqueado';
  assert.equal(await vault.token(), null);
  host.keychainError = null;
  await vault.save({ token: 'T2', email: 'ana@mirelo.test', expiresAt: 1 });
  assert.equal(await vault.token(), 'T2', 'the new session stays in memory');
  await vault.clear();
  assert.equal(await vault.token(), null);
  assert.deepEqual(ops(host), [], 'no keychain call after the failure');
  assert.equal(host.keychain.get(SESSION), '{"token":"T1"}');
});

test('save writes the record in key order; clear writes {} once', async () => {
  const { vault, host } = vaultWith({ [SESSION]: '{"token":"T1"}' });
  await vault.save({ token: 'T2', email: 'ana@mirelo.test', expiresAt: '2099-01-01T00:00:00Z' });
  assert.equal(host.keychain.get(SESSION), '{"token":"T2","email":"ana@mirelo.test","expiresAt":"2099-01-01T00:00:00Z"}');
  await vault.save({ token: 'T3', email: undefined, expiresAt: 1700000000 });
  assert.equal(host.keychain.get(SESSION), '{"token":"T3","expiresAt":1700000000}');
  await vault.clear();
  await vault.clear();
  assert.equal(host.keychain.get(SESSION), '{}');
  assert.deepEqual(
    ops(host).filter(([op]) => op === 'write').map(([, , value]) => value),
    ['{"token":"T2","email":"ana@mirelo.test","expiresAt":"2099-01-01T00:00:00Z"}', '{"token":"T3","expiresAt":1700000000}', '{}'],
  );
});

test('a sign-out and the sign-in after it reach the keychain in call order', async () => {
  const { vault, host } = vaultWith({ [SESSION]: '{"token":"T1"}' });
  await vault.load();
  // The first write is slow (a permission dialog); the second would otherwise land first.
  let release;
  const slow = new Promise((resolve) => {
    release = resolve;
  });
  host.keychainHook = async (op, account, value) => {
    if (op === 'write' && value === '{}') await slow;
  };
  const out = vault.clear();
  const inAgain = vault.save({ token: 'T2', email: 'ana@mirelo.test', expiresAt: null });
  await new Promise((resolve) => setImmediate(resolve));
  assert.equal(host.keychainLog.length, 1, 'the sign-in waits for the sign-out write');
  release();
  await Promise.all([out, inAgain]);
  assert.deepEqual(ops(host).map(([op, , value]) => value ?? op), ['read', '{}', '{"token":"T2","email":"ana@mirelo.test","expiresAt":null}']);
  assert.equal(host.keychain.get(SESSION), '{"token":"T2","email":"ana@mirelo.test","expiresAt":null}');
  assert.equal(await vault.token(), 'T2');
});

test('the keychain is read once, at the first need', async () => {
  const { vault, host } = vaultWith({ [SESSION]: '{"token":"T1"}' });
  assert.equal(host.keychainLog.length, 0);
  await Promise.all([vault.token(), vault.load(), vault.token()]);
  assert.equal(host.keychainLog.length, 1);
});
