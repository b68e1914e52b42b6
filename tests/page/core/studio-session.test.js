import { test } from 'node:test';
import assert from 'node:assert/strict';

import { createServiceDouble } from '../../double/index.js';
import { Studio } from '../../../src/core/studio.js';
import { sessionAccount } from '../../../src/core/vault.js';
import { createFakePlatform } from '../../support/fake-platform.js';
import { useFakeClock } from './fake-clock.js';

const SEED = 'ana@mirelo.test';

async function setup({ keychain, stateText, doubleOptions } = {}) {
  const double = createServiceDouble(doubleOptions);
  const { platform, host } = createFakePlatform({ double, keychain, stateText });
  const events = [];
  const studio = new Studio({ platform, base: platform.apiBase, onChange: (event) => events.push(event) });
  await studio.load();
  return { double, platform, host, studio, events, account: sessionAccount(platform.apiBase) };
}

const tokenOf = (host, account) => JSON.parse(host.keychain.get(account) ?? '{}').token ?? null;
const lastSaved = (host) => JSON.parse(host.stateText);
const bodyOf = (double, route) => JSON.parse(double.requestsFor(route).at(-1).bodyText);

// The person opens the panel page in a browser and presses "Aprobar".
async function approveInPanel(double, pageUrl) {
  const page = await double.handle({ method: 'GET', url: pageUrl, headers: {}, body: null });
  assert.equal(page.status, 200);
  const code = /name="code" value="([^"]+)"/.exec(page.body)[1];
  const done = await double.handle({
    method: 'POST',
    url: new URL('/panel/approve', pageUrl).href,
    headers: { 'content-type': 'application/x-www-form-urlencoded' },
    body: new URLSearchParams({ code, decision: 'approve' }).toString(),
  });
  assert.match(done.body, /Listo/);
}

async function signInByCode(studio, double, email = SEED) {
  await studio.sendCode(email);
  await studio.verifyCode(email, double.otpFor(email));
}

function assertSignedIn({ studio, host, account, events }, email = SEED) {
  assert.equal(studio.signedIn, true);
  assert.equal(studio.sessionExpired, false);
  assert.equal(studio.state.user.email, email);
  const token = tokenOf(host, account);
  assert.match(token, /^tok_/);
  const record = JSON.parse(host.keychain.get(account));
  assert.deepEqual(Object.keys(record), ['token', 'email', 'expiresAt']);
  assert.equal(record.email, email);
  assert.equal(record.expiresAt, studio.state.expiresAt);
  // The token lives in the keychain and in memory, never in the state document.
  assert.equal(host.stateText.includes(token), false);
  assert.deepEqual(lastSaved(host).user, studio.state.user);
  assert.deepEqual(events.at(-1), { type: 'state' });
}

test('device code: approved in the panel, the wait signs in', async (t) => {
  const clock = useFakeClock(t);
  const ctx = await setup();
  const { studio, double } = ctx;
  const login = await studio.startLogin();
  assert.match(login.userCode, /^[A-Z]{4}-[A-Z]{4}$/);
  assert.equal(double.logins[0].deviceName, 'Equipo de prueba');
  assert.equal(studio.signedIn, false);

  await approveInPanel(double, login.verifyUrl);
  const { error } = await clock.settle(login.done);
  assert.equal(error, undefined);
  assertSignedIn(ctx);
  assert.equal(double.requestsFor('POST /auth/token').length, 1);
  assert.equal(studio.state.appSlug, 'radio-sur');
  assert.equal(studio.enabled('radio-sur', 'tagsEnabled'), true);
  assert.equal(studio.enabled('radio-sur', 'encryptionEnabled'), false);
  assert.equal(studio.zone('radio-sur'), 'America/Santiago');

  // The session now serves authenticated calls.
  const apps = await studio.authorized(() => studio.api.apps());
  assert.deepEqual(apps.apps.map((app) => app.slug), ['radio-sur']);
});

test('browser sign-in: the passkey page approves the poll code', async (t) => {
  const clock = useFakeClock(t);
  const ctx = await setup();
  const login = await ctx.studio.startBrowserLogin();
  assert.match(login.loginUrl, /\/panel\/login\//);
  await clock.settle(new Promise((resolve) => setTimeout(resolve, 3000)));
  await approveInPanel(ctx.double, login.loginUrl);
  const { error } = await clock.settle(login.done);
  assert.equal(error, undefined);
  assertSignedIn(ctx);
  assert.ok(bodyOf(ctx.double, 'POST /auth/token').pollCode.startsWith('pc_'));
});

test('e-mail code with a second factor', async () => {
  const ctx = await setup();
  const { studio, double } = ctx;
  double.createUser({ email: 'bea@mirelo.test', name: 'Bea Soto', mfaCode: '654321', apps: [{ slug: 'radio-sur', role: 'editor' }] });

  await studio.sendCode('  Bea@Mirelo.TEST ');
  assert.deepEqual(bodyOf(double, 'POST /auth/otp'), { email: 'bea@mirelo.test' });
  const first = await studio.verifyCode(' BEA@mirelo.test', ` ${double.otpFor('bea@mirelo.test')} `);
  assert.deepEqual(bodyOf(double, 'POST /auth/otp/verify'), { email: 'bea@mirelo.test', code: '123456', deviceName: 'Equipo de prueba' });
  assert.match(first.mfaTicket, /^mfa_/);
  assert.equal(studio.signedIn, false);
  assert.equal(tokenOf(ctx.host, ctx.account), null);

  await assert.rejects(studio.verifyMfa(first.mfaTicket, '000000'), {
    name: 'ApiError',
    status: 400,
    code: 'invalid_code',
    message: 'Mirelo no aceptó los datos. Revísalos e inténtalo de nuevo.',
  });
  assert.equal(studio.signedIn, false);

  await studio.verifyMfa(first.mfaTicket, ' 654321 ');
  assertSignedIn(ctx, 'bea@mirelo.test');
  assert.deepEqual(bodyOf(double, 'POST /auth/mfa'), { mfaTicket: first.mfaTicket, code: '654321' });
});

test('e-mail code without a second factor signs in at once', async () => {
  const ctx = await setup();
  await ctx.studio.sendCode(SEED);
  assert.deepEqual(await ctx.studio.verifyCode(SEED, ctx.double.otpFor(SEED)), {});
  assertSignedIn(ctx);
});

test('an expired second-factor ticket comes back with code expired_token', async (t) => {
  const clock = useFakeClock(t);
  const ctx = await setup();
  ctx.double.createUser({ email: 'bea@mirelo.test', mfaCode: '654321', apps: [{ slug: 'radio-sur' }] });
  await ctx.studio.sendCode('bea@mirelo.test');
  const { mfaTicket } = await ctx.studio.verifyCode('bea@mirelo.test', '123456');
  clock.tick(301_000);
  await assert.rejects(ctx.studio.verifyMfa(mfaTicket, '654321'), { status: 400, code: 'expired_token' });
});

test('a cancel during a device wait rejects with AbortError and stores nothing, even when the token arrives', async (t) => {
  const clock = useFakeClock(t);
  const ctx = await setup();
  const { studio, double, host } = ctx;
  const saves = host.saves.length;
  const login = await studio.startLogin();
  login.done.catch(() => {});
  await approveInPanel(double, login.verifyUrl);

  let release;
  const gate = new Promise((resolve) => {
    release = resolve;
  });
  let held = false;
  host.httpHook = async (request) => {
    if (request.url.endsWith('/auth/token')) {
      held = true;
      await gate;
    }
  };
  for (let step = 0; step < 20 && !held; step += 1) {
    await clock.flush();
    clock.tick(500);
  }
  assert.ok(held, 'the poll is in flight');
  studio.cancelLogin();
  release();
  const { error } = await clock.settle(login.done);
  assert.equal(error?.name, 'AbortError');
  assert.equal(error?.message, 'Cancelado');
  assert.equal(double.logins[0].state, 'used', 'the service handed out the token');
  assert.equal(studio.signedIn, false);
  assert.equal(host.keychainLog.some(({ op }) => op === 'write'), false);
  assert.equal(host.saves.length, saves);
});

test('a newer sign-in or an e-mail code abandons the waiting one', async (t) => {
  const clock = useFakeClock(t);
  const { studio, double } = await setup();
  const first = await studio.startLogin();
  const second = await studio.startBrowserLogin();
  assert.equal((await clock.settle(first.done)).error?.name, 'AbortError');
  await studio.sendCode(SEED);
  assert.equal((await clock.settle(second.done)).error?.name, 'AbortError');
  assert.equal(double.requestsFor('POST /auth/token').length, 0);
});

test('a denied sign-in reports the panel refusal', async (t) => {
  const clock = useFakeClock(t);
  const { studio, double } = await setup();
  const login = await studio.startLogin();
  double.denyLogin(login.userCode);
  const { error } = await clock.settle(login.done);
  assert.equal(error?.message, 'Rechazaste el acceso en el panel.');
  assert.equal(studio.signedIn, false);
});

test('the chosen app after a sign-in', async (t) => {
  const cases = [
    { name: 'one writable app among others is chosen', apps: [['a', 'owner'], ['b', 'viewer']], before: null, slug: 'a' },
    { name: 'two writable apps: none chosen', apps: [['a', 'owner'], ['b', 'editor']], before: null, slug: null },
    { name: 'a chosen app that is still writable stays', apps: [['a', 'owner'], ['b', 'editor']], before: 'b', slug: 'b' },
    { name: 'a chosen app that is no longer writable goes', apps: [['a', 'viewer'], ['b', 'viewer']], before: 'b', slug: null },
  ];
  for (const c of cases) {
    await t.test(c.name, async () => {
      const stateText = JSON.stringify({ version: 1, appSlug: c.before });
      const ctx = await setup({ stateText, doubleOptions: { seed: false } });
      for (const [slug] of c.apps) ctx.double.createApp({ slug, name: slug.toUpperCase() });
      ctx.double.createUser({ email: 'eva@mirelo.test', apps: c.apps.map(([slug, role]) => ({ slug, role })) });
      await signInByCode(ctx.studio, ctx.double, 'eva@mirelo.test');
      assert.equal(ctx.studio.state.appSlug, c.slug);
      assert.equal(lastSaved(ctx.host).appSlug, c.slug);
    });
  }
});

test('authorized: a 401 ends the session, saves and repaints, and still rejects', async () => {
  const ctx = await setup();
  const { studio, double, host } = ctx;
  await signInByCode(studio, double);
  double.faults.script('GET /apps', [{ status: 500 }]);
  await assert.rejects(studio.authorized(() => studio.api.apps()), { status: 500 });
  assert.equal(studio.signedIn, true);

  double.revokeToken(tokenOf(host, ctx.account));
  ctx.events.length = 0;
  await assert.rejects(studio.authorized(() => studio.api.apps()), {
    status: 401,
    message: 'Tu sesión venció o fue revocada. Vuelve a iniciar sesión.',
  });
  assert.equal(studio.signedIn, false);
  assert.equal(studio.sessionExpired, true);
  assert.deepEqual(ctx.events, [{ type: 'state' }]);
  await studio.saving;
  assert.deepEqual([lastSaved(host).user, lastSaved(host).apps, lastSaved(host).appSlug], [null, [], 'radio-sur']);
  assert.equal(host.keychain.get(ctx.account), '{}');
});

test('a 401 answered to an older token does not end a newer session', async () => {
  const ctx = await setup();
  const { studio, double, host } = ctx;
  await signInByCode(studio, double);

  // A call made with the first session is still on its way...
  let release;
  const gate = new Promise((resolve) => {
    release = resolve;
  });
  host.httpHook = async (request) => {
    if (request.method === 'GET' && request.url.endsWith('/apps')) await gate;
  };
  const late = studio.authorized(() => studio.api.apps());
  late.catch(() => {});
  await new Promise((resolve) => setImmediate(resolve));

  // ...while the person signs out and in again.
  assert.deepEqual(await studio.logout(), { revoked: true });
  host.httpHook = null;
  await signInByCode(studio, double);
  const second = tokenOf(host, ctx.account);
  ctx.events.length = 0;

  release();
  await assert.rejects(late, { status: 401 });
  assert.equal(studio.signedIn, true);
  assert.equal(studio.sessionExpired, false);
  assert.equal(await studio.vault.token(), second);
  assert.equal(tokenOf(host, ctx.account), second);
  assert.deepEqual(ctx.events, []);
});

test('after a sign-out, a call made with no token does not mark the session as expired', async () => {
  const ctx = await setup();
  const { studio, double } = ctx;
  await signInByCode(studio, double);
  await studio.logout();
  ctx.events.length = 0;
  await assert.rejects(studio.authorized(() => studio.api.apps()), { status: 401 });
  assert.equal(studio.sessionExpired, false);
  assert.deepEqual(ctx.events, []);
  // Signed in, a missing token is a lost session all the same.
  await signInByCode(studio, double);
  await studio.vault.clear();
  await assert.rejects(studio.authorized(() => studio.api.apps()), { status: 401 });
  assert.equal(studio.sessionExpired, true);
  assert.equal(studio.signedIn, false);
});

test('logout: the service answering 401 counts as revoked', async () => {
  const ctx = await setup();
  const { studio, double, host } = ctx;
  await signInByCode(studio, double);
  double.revokeToken(tokenOf(host, ctx.account));
  assert.deepEqual(await studio.logout(), { revoked: true });
  assert.equal(studio.signedIn, false);
  assert.equal(studio.sessionExpired, false);
  await studio.saving;
  assert.equal(lastSaved(host).user, null);
  assert.equal(host.keychain.get(ctx.account), '{}');
});

test('logout without a connection signs out here and reports not revoked', async () => {
  const ctx = await setup();
  await signInByCode(ctx.studio, ctx.double);
  const token = tokenOf(ctx.host, ctx.account);
  ctx.host.offline = true;
  assert.deepEqual(await ctx.studio.logout(), { revoked: false });
  assert.equal(ctx.studio.signedIn, false);
  assert.equal(ctx.host.keychain.get(ctx.account), '{}');
  ctx.host.offline = false;
  const check = await ctx.double.handle({ method: 'GET', url: `${ctx.platform.apiBase}/apps`, headers: { authorization: `Bearer ${token}` }, body: null });
  assert.equal(check.status, 200, 'the token was never revoked');
});

test('logout ends only once the keychain holds no session', async () => {
  const ctx = await setup();
  const { studio, double, host } = ctx;
  await signInByCode(studio, double);
  // The sign-out write waits on the keychain (an unlock prompt, say).
  let release;
  const held = new Promise((resolve) => {
    release = resolve;
  });
  host.keychainHook = async (op, account, value) => {
    if (op === 'write' && value === '{}') await held;
  };
  let ended = false;
  const out = studio.logout().then((result) => {
    ended = true;
    return result;
  });
  for (let i = 0; i < 20 && !host.requests.some((r) => r.url.endsWith('/auth/revoke')); i += 1) {
    await new Promise((resolve) => setImmediate(resolve));
  }
  for (let i = 0; i < 5; i += 1) await new Promise((resolve) => setImmediate(resolve));
  assert.equal(studio.signedIn, false);
  assert.equal(ended, false, 'logout still waits for the keychain');
  assert.notEqual(host.keychain.get(ctx.account), '{}');
  release();
  assert.deepEqual(await out, { revoked: true });
  assert.equal(host.keychain.get(ctx.account), '{}');
});

test('logout pauses the running job and backup before revoking', async () => {
  const ctx = await setup();
  const { studio, double } = ctx;
  await signInByCode(studio, double);
  const order = [];
  const runner = (name) => {
    const controller = new AbortController();
    const promise = new Promise((resolve) => {
      controller.signal.addEventListener('abort', () => {
        order.push(`${name}:${controller.signal.reason}`);
        setImmediate(() => {
          order.push(`${name} ended`);
          resolve();
        });
      });
    });
    return { id: name, controller, promise };
  };
  studio.running = runner('job');
  studio.originalRunning = runner('backup');
  const out = studio.logout();
  assert.equal(studio.signedIn, false, 'no further video starts');
  assert.deepEqual(await out, { revoked: true });
  const revoke = double.requestsFor('POST /auth/revoke')[0];
  assert.deepEqual(order, ['job:pause', 'backup:pause', 'job ended', 'backup ended']);
  assert.ok(revoke, 'revoke was sent');
  assert.equal(double.requests.indexOf(revoke), double.requests.length - 1);
});

test('selectApp saves the choice and refreshes the flags; refreshApps keeps what it cannot replace', async () => {
  const ctx = await setup();
  const { studio, double, host, events } = ctx;
  double.createApp({ slug: 'canal-norte', name: 'Canal Norte', encryptionEnabled: true });
  double.grant(SEED, 'canal-norte', 'editor');
  await signInByCode(studio, double);
  assert.equal(studio.state.appSlug, null);
  assert.deepEqual(studio.writableApps.map((app) => app.slug), ['radio-sur', 'canal-norte']);

  double.sessionFlags.tagsEnabled = false;
  await studio.selectApp('canal-norte');
  assert.equal(lastSaved(host).appSlug, 'canal-norte');
  assert.equal(studio.enabled('canal-norte', 'encryptionEnabled'), true);
  assert.equal(studio.enabled('radio-sur', 'tagsEnabled'), false);

  const apps = studio.state.apps;
  events.length = 0;
  double.faults.script('GET /apps', [{ status: 200, json: { tagsEnabled: true } }, { fault: 'reset' }, { status: 503 }]);
  for (let i = 0; i < 3; i += 1) await studio.refreshApps();
  assert.equal(studio.state.apps, apps);
  assert.deepEqual(events, []);
  assert.equal(studio.signedIn, true);

  await studio.logout();
  const before = double.requests.length;
  await studio.refreshApps();
  assert.equal(double.requests.length, before, 'nobody signed in: nothing asked');
});

test('an apps reply that outlives its session is dropped', async () => {
  const { studio, double, host, platform } = await setup();
  await signInByCode(studio, double);
  // The service answers at once; the answer reaches the page only after the sign-out.
  const answer = platform.http.bind(platform);
  let arrived;
  let deliver;
  const answered = new Promise((resolve) => { arrived = resolve; });
  const delivered = new Promise((resolve) => { deliver = resolve; });
  platform.http = async (request) => {
    const reply = await answer(request);
    if (request.method === 'GET' && request.url.endsWith('/apps')) {
      arrived();
      await delivered;
    }
    return reply;
  };
  const refreshing = studio.refreshApps();
  await answered;
  await studio.logout();
  deliver();
  await refreshing;
  assert.equal(studio.signedIn, false);
  assert.deepEqual(studio.state.apps, []);
  assert.deepEqual(lastSaved(host).apps, []);
});

test('a stored session survives a restart; a refused keychain signs out', async () => {
  const first = await setup();
  await signInByCode(first.studio, first.double);
  const keychain = Object.fromEntries(first.host.keychain);

  const { platform } = createFakePlatform({ double: first.double, keychain, stateText: first.host.stateText });
  const again = new Studio({ platform, base: platform.apiBase });
  await again.load();
  assert.equal(again.signedIn, true);
  assert.deepEqual((await again.authorized(() => again.api.apps())).apps.length, 1);

  const refused = createFakePlatform({ double: first.double, keychain, stateText: first.host.stateText });
  refused.host.keychainError = 'Se rechazó el acceso al llavero';
  const locked = new Studio({ platform: refused.platform, base: refused.platform.apiBase });
  await locked.load();
  assert.equal(locked.signedIn, false);
  assert.equal(locked.sessionExpired, true);
});
