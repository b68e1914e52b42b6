// The sign-in screen on the page's own markup, driven by a real hub over the fake platform,
// with the service double answering in process. Time is virtual: the hub's polls and the
// resend countdown move only when a test moves the clock.
import { test, beforeEach, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';

import { createServiceDouble } from '../double/index.js';
import { Studio } from '../../src/core/studio.js';
import { RESEND_SEC, setupLogin } from '../../src/screens/login-view.js';
import { installDom } from '../support/dom.js';
import { createFakePlatform } from '../support/fake-platform.js';

const SEED = 'ana@mirelo.test';
const PAGE = readFileSync(new URL('../../src/index.html', import.meta.url), 'utf8');
// The page's body without its module script: the view is set up by the test.
const BODY = /<body>([\s\S]*)<\/body>/.exec(PAGE)[1].replace(/<script[\s\S]*?<\/script>/g, '');

const flush = async () => {
  for (let i = 0; i < 30; i += 1) await new Promise((resolve) => setImmediate(resolve));
};

let cleanup;
beforeEach(() => {
  cleanup = installDom({ html: BODY });
  document.getElementById('view-login').hidden = false;
});
afterEach(() => cleanup());

async function setup(t, { doubleOptions, overrides } = {}) {
  t.mock.timers.enable({ apis: ['setTimeout', 'setInterval', 'Date'], now: Date.UTC(2025, 0, 15, 12) });
  const double = createServiceDouble(doubleOptions);
  const { platform, host } = createFakePlatform({ double, overrides });
  const studio = new Studio({ platform, base: platform.apiBase });
  await studio.load();
  const view = setupLogin({ studio, platform });
  const $ = (selector) => document.querySelector(selector);
  const shown = () => [...document.querySelectorAll('#view-login .login-box')].filter((box) => !box.hidden).map((box) => box.id);
  const notice = () => ($('#notice').hidden ? null : $('#notice').textContent);
  const calls = (route) => double.requestsFor(route).length;
  // Moves the clock one second at a time until `done()` holds.
  const until = async (what, done, steps = 60) => {
    for (let i = 0; i < steps; i += 1) {
      await flush();
      if (done()) return;
      t.mock.timers.tick(1000);
    }
    assert.fail(`still waiting for ${what}`);
  };
  const submit = async (formId, fields = {}) => {
    for (const [id, value] of Object.entries(fields)) $(`#${id}`).value = value;
    $(`#${formId}`).dispatchEvent(new Event('submit', { cancelable: true }));
    await flush();
  };
  return { double, platform, host, studio, view, $, shown, notice, calls, until, submit };
}

// The person opens the panel page in a browser and presses "Aprobar" or "Rechazar".
async function decideInPanel(double, pageUrl, decision = 'approve') {
  const page = await double.handle({ method: 'GET', url: pageUrl, headers: {}, body: null });
  const code = /name="code" value="([^"]+)"/.exec(page.body)[1];
  await double.handle({
    method: 'POST',
    url: new URL('/panel/approve', pageUrl).href,
    headers: { 'content-type': 'application/x-www-form-urlencoded' },
    body: new URLSearchParams({ code, decision }).toString(),
  });
}

test('passkey: the browser box, the page opened once, approval signs in', async (t) => {
  const s = await setup(t);
  s.$('#passkey').click();
  await flush();
  assert.deepEqual(s.shown(), ['login-browser']);
  assert.equal(s.host.opened.length, 1);
  assert.match(s.host.opened[0], /\/panel\/login\//);

  await decideInPanel(s.double, s.host.opened[0]);
  await s.until('the sign-in', () => s.studio.signedIn);
  assert.equal(s.studio.state.user.email, SEED);
  assert.equal(s.notice(), null);
  // Nothing moves the screen on success: the composition root switches views.
  assert.deepEqual(s.shown(), ['login-browser']);
});

test('device code: the code shown, a refusal in the panel returns to start with its text', async (t) => {
  const s = await setup(t);
  s.$('#other-method').click();
  await flush();
  assert.deepEqual(s.shown(), ['login-device']);
  const code = s.$('#user-code').textContent;
  assert.match(code, /^[A-Z]{4}-[A-Z]{4}$/);
  assert.ok(s.host.opened.at(-1).endsWith(`code=${code}`));

  await decideInPanel(s.double, s.host.opened.at(-1), 'deny');
  await s.until('the refusal', () => s.notice() !== null);
  assert.equal(s.notice(), 'Rechazaste el acceso en el panel.');
  assert.deepEqual(s.shown(), ['login-start']);
  assert.equal(document.activeElement, s.$('#email'));
  assert.equal(s.studio.signedIn, false);
});

test('e-mail code with a second factor, the code pasted with a blank', async (t) => {
  const s = await setup(t);
  s.double.createUser({ email: 'bea@mirelo.test', name: 'Bea Soto', mfaCode: '654321', apps: [{ slug: 'radio-sur', role: 'editor' }] });

  await s.submit('email-form', { email: '  Bea@Mirelo.TEST ' });
  assert.deepEqual(s.shown(), ['login-code']);
  assert.equal(s.$('#sent-to').textContent, 'bea@mirelo.test');
  assert.equal(document.activeElement, s.$('#otp'));
  assert.deepEqual(JSON.parse(s.double.requestsFor('POST /auth/otp').at(-1).bodyText), { email: 'bea@mirelo.test' });

  // The field's limit leaves room for what a person pastes; only the digits are sent.
  assert.ok(s.$('#otp').maxLength >= '1 2 3 4 5 6'.length);
  await s.submit('otp-form', { otp: '123 456' });
  assert.equal(JSON.parse(s.double.requestsFor('POST /auth/otp/verify').at(-1).bodyText).code, '123456');
  assert.deepEqual(s.shown(), ['login-mfa']);
  assert.equal(document.activeElement, s.$('#mfa'));
  assert.equal(s.studio.signedIn, false);

  await s.submit('mfa-form', { mfa: '000000' });
  assert.equal(s.notice(), 'Mirelo no aceptó los datos. Revísalos e inténtalo de nuevo.');
  assert.deepEqual(s.shown(), ['login-mfa']);
  assert.equal(s.$('#mfa-form button[type="submit"]').disabled, false);

  await s.submit('mfa-form', { mfa: ' 654321 ' });
  assert.equal(s.notice(), null);
  assert.equal(s.studio.signedIn, true);
  assert.equal(s.studio.state.user.email, 'bea@mirelo.test');
});

test('the one-time code: what is sent for what is typed', async (t) => {
  const cases = [
    // [typed, code sent or null, alert line]
    ['123456', '123456', null],
    ['123 456', '123456', null],
    ['1 2 3 4 5 6', '123456', null],
    ['123-456', '123456', null],
    ['12345', null, 'El código tiene 6 dígitos.'],
    ['12 345 67', null, 'El código tiene 6 dígitos.'],
    ['abcdef', null, 'El código tiene 6 dígitos.'],
  ];
  for (const [typed, sent, alert] of cases) {
    await t.test(JSON.stringify(typed), async (tt) => {
      const s = await setup(tt);
      await s.submit('email-form', { email: SEED });
      await s.submit('otp-form', { otp: typed });
      const verifies = s.double.requestsFor('POST /auth/otp/verify');
      assert.equal(verifies.length, sent === null ? 0 : 1);
      if (sent !== null) assert.equal(JSON.parse(verifies[0].bodyText).code, sent);
      assert.equal(s.notice(), alert);
      assert.equal(s.studio.signedIn, sent !== null);
      assert.equal(s.$('#otp-form button[type="submit"]').disabled, false);
    });
  }
});

// The person presses the form's button: the engine's own checks would stop the submit with
// their bubbles before the screen saw it, so the screen's checks and texts must answer instead.
test('the forms\' own checks: a Spanish text in the alert line, no request, the field focused', async (t) => {
  const BEA = 'bea@mirelo.test';
  const cases = [
    // [step reached first, form, field, typed, alert line or null when it goes out, route]
    ['start', 'email-form', 'email', '', 'Escribe tu correo.', 'POST /auth/otp'],
    ['start', 'email-form', 'email', '   ', 'Escribe tu correo.', 'POST /auth/otp'],
    ['start', 'email-form', 'email', 'ana', 'Revisa tu correo: debe ser como nombre@ejemplo.cl.', 'POST /auth/otp'],
    ['start', 'email-form', 'email', 'ana@mirelo', 'Revisa tu correo: debe ser como nombre@ejemplo.cl.', 'POST /auth/otp'],
    ['start', 'email-form', 'email', 'ana @mirelo.test', 'Revisa tu correo: debe ser como nombre@ejemplo.cl.', 'POST /auth/otp'],
    ['start', 'email-form', 'email', 'ana@@mirelo.test', 'Revisa tu correo: debe ser como nombre@ejemplo.cl.', 'POST /auth/otp'],
    ['start', 'email-form', 'email', ' Bea@Mirelo.TEST ', null, 'POST /auth/otp'],
    ['code', 'otp-form', 'otp', '', 'El código tiene 6 dígitos.', 'POST /auth/otp/verify'],
    ['mfa', 'mfa-form', 'mfa', '', 'Escribe el código de tu app de autenticación o uno de respaldo.', 'POST /auth/mfa'],
    ['mfa', 'mfa-form', 'mfa', '   ', 'Escribe el código de tu app de autenticación o uno de respaldo.', 'POST /auth/mfa'],
    ['mfa', 'mfa-form', 'mfa', '654321', null, 'POST /auth/mfa'],
  ];
  for (const [step, form, field, typed, alert, route] of cases) {
    await t.test(`${form} ${JSON.stringify(typed)}`, async (tt) => {
      const s = await setup(tt);
      s.double.createUser({ email: BEA, name: 'Bea Soto', mfaCode: '654321', apps: [{ slug: 'radio-sur', role: 'editor' }] });
      if (step !== 'start') await s.submit('email-form', { email: BEA });
      if (step === 'mfa') await s.submit('otp-form', { otp: '123456' });
      assert.deepEqual(s.shown(), [`login-${step}`]);
      const before = s.calls(route);
      const button = s.$(`#${form} button[type="submit"]`);
      s.$(`#${field}`).value = typed;
      button.focus();
      button.click();
      await flush();
      assert.equal(s.notice(), alert);
      assert.equal(s.calls(route), before + (alert === null ? 1 : 0));
      assert.equal(button.disabled, false);
      if (alert !== null) {
        assert.deepEqual(s.shown(), [`login-${step}`]);
        assert.equal(document.activeElement, s.$(`#${field}`));
      }
      // The message is tied to the field that was refused.
      assert.equal(s.$(`#${field}`).getAttribute('aria-invalid'), alert === null ? null : 'true');
      assert.equal(s.$(`#${field}`).getAttribute('aria-describedby'), alert === null ? null : 'notice');
    });
  }
});

test('a code the service refuses is tied to its field, a lost connection is not, and sending again clears it', async (t) => {
  const s = await setup(t);
  await s.submit('email-form', { email: SEED });
  const otp = s.$('#otp');
  const marks = () => [otp.getAttribute('aria-invalid'), otp.getAttribute('aria-describedby')];

  await s.submit('otp-form', { otp: '000000' });
  assert.equal(s.notice(), 'Mirelo no aceptó los datos. Revísalos e inténtalo de nuevo.');
  assert.deepEqual(marks(), ['true', 'notice']);
  assert.equal(document.getElementById(otp.getAttribute('aria-describedby')).textContent, s.notice());

  s.host.offline = true;
  await s.submit('otp-form', { otp: '111111' });
  assert.match(s.notice(), /^Sin conexión/);
  assert.deepEqual(marks(), [null, null]);

  await s.submit('otp-form', { otp: '12345' });
  assert.deepEqual(marks(), ['true', 'notice']);
  s.host.offline = false;
  await s.submit('otp-form', { otp: '123456' });
  assert.equal(s.studio.signedIn, true);
  assert.equal(s.notice(), null);
  assert.deepEqual(marks(), [null, null]);
});

test('a submit button stays disabled while its request runs', async (t) => {
  const s = await setup(t);
  let release;
  const held = new Promise((resolve) => {
    release = resolve;
  });
  s.host.httpHook = async (request) => {
    if (request.url.endsWith('/auth/otp')) await held;
  };
  const button = s.$('#email-form button[type="submit"]');
  await s.submit('email-form', { email: SEED });
  assert.equal(button.disabled, true);
  await s.submit('email-form');
  release();
  await flush();
  assert.equal(button.disabled, false);
  assert.equal(s.calls('POST /auth/otp'), 1);
  assert.deepEqual(s.shown(), ['login-code']);
});

test('the resend countdown: 30 s down to 1 s, then the button sends again', async (t) => {
  const s = await setup(t);
  await s.submit('email-form', { email: SEED });
  const resend = s.$('#resend');
  const seen = [];
  for (let second = 0; second <= RESEND_SEC; second += 1) {
    seen.push([resend.textContent, resend.disabled]);
    t.mock.timers.tick(1000);
  }
  assert.equal(seen.length, 31);
  assert.deepEqual(seen[0], ['Reenviar código (30 s)', true]);
  assert.deepEqual(seen[1], ['Reenviar código (29 s)', true]);
  assert.deepEqual(seen[29], ['Reenviar código (1 s)', true]);
  assert.deepEqual(seen[30], ['Reenviar código', false]);
  // Each second shown once, in order.
  assert.deepEqual(seen.slice(0, 30).map(([text]) => Number(/\((\d+) s\)/.exec(text)[1])),
    Array.from({ length: 30 }, (_, i) => 30 - i));

  // A click during the countdown does nothing; after it, the code goes out again.
  assert.equal(s.calls('POST /auth/otp'), 1);
  resend.click();
  await flush();
  assert.equal(s.calls('POST /auth/otp'), 2);
  assert.deepEqual([resend.textContent, resend.disabled], ['Reenviar código (30 s)', true]);
  resend.click();
  await flush();
  assert.equal(s.calls('POST /auth/otp'), 2);
});

test('the passkey pressed twice: the second wait survives the first start and signs in', async (t) => {
  const s = await setup(t);
  s.$('#passkey').click();
  s.$('#passkey').click();
  await flush();
  assert.equal(s.calls('POST /auth/browser'), 2);
  // Only the second start opened a page.
  assert.equal(s.host.opened.length, 1);
  assert.deepEqual(s.shown(), ['login-browser']);
  assert.equal(s.double.logins.length, 2);
  assert.ok(s.host.opened[0].endsWith(`/panel/login/${s.double.logins[1].id}`));

  await decideInPanel(s.double, s.host.opened[0]);
  await s.until('the sign-in', () => s.studio.signedIn);
  assert.equal(s.notice(), null);
});

test('a browser start still on its way cannot pull the code box back', async (t) => {
  for (const [button, route] of [['#passkey', 'POST /auth/browser'], ['#other-method', 'POST /auth/device']]) {
    await t.test(button, async (tt) => {
      const s = await setup(tt);
      let release;
      const held = new Promise((resolve) => {
        release = resolve;
      });
      s.host.httpHook = async (request) => {
        if (`${request.method} ${new URL(request.url).pathname}`.endsWith(route.split(' ')[1])) await held;
      };
      s.$(button).click();
      await flush();
      await s.submit('email-form', { email: SEED });
      assert.deepEqual(s.shown(), ['login-code']);
      release();
      await flush();
      assert.equal(s.calls(route), 1);
      assert.deepEqual(s.shown(), ['login-code']);
      assert.deepEqual(s.host.opened, []);
      assert.equal(s.notice(), null);
      await s.submit('otp-form', { otp: s.double.otpFor(SEED) });
      assert.equal(s.studio.signedIn, true);
    });
  }
});

test('"Cancelar" while waiting: start at once, the wait ends, nothing shown', async (t) => {
  const s = await setup(t);
  s.$('#other-method').click();
  await flush();
  await s.until('a first check', () => s.calls('POST /auth/token') > 0);
  s.$('#login-device .back').click();
  assert.deepEqual(s.shown(), ['login-start']);
  assert.equal(document.activeElement, s.$('#email'));
  const before = s.calls('POST /auth/token');
  for (let i = 0; i < 5; i += 1) {
    t.mock.timers.tick(1000);
    await flush();
  }
  assert.equal(s.calls('POST /auth/token'), before);
  assert.equal(s.notice(), null);
  assert.equal(s.studio.loginAbort, null);
});

test('cancelled while the last check is in flight: quiet whatever it answers', async (t) => {
  for (const decision of ['approve', 'deny']) {
    await t.test(decision, async (tt) => {
      const s = await setup(tt);
      s.$('#passkey').click();
      await flush();
      await decideInPanel(s.double, s.host.opened[0], decision);
      let checked;
      const checking = new Promise((resolve) => {
        checked = resolve;
      });
      s.host.httpHook = async (request) => {
        if (!request.url.endsWith('/auth/token')) return;
        // The person presses "Cancelar" while this check is on its way.
        s.$('#login-browser .back').click();
        checked();
      };
      tt.mock.timers.tick(1000);
      await checking;
      await flush();
      assert.deepEqual(s.shown(), ['login-start']);
      assert.equal(s.notice(), null);
      assert.equal(s.studio.signedIn, false);
    });
  }
});

test('the browser cannot be opened: the wait runs and "Abrir otra vez" retries', async (t) => {
  const opened = [];
  let fails = 1;
  const s = await setup(t, {
    overrides: {
      async openExternal(url) {
        if (fails > 0) {
          fails -= 1;
          throw new Error('No se pudo abrir el navegador');
        }
        opened.push(url);
        return null;
      },
    },
  });
  s.$('#passkey').click();
  await flush();
  assert.deepEqual(s.shown(), ['login-browser']);
  assert.equal(s.notice(), null);
  await s.until('a check', () => s.calls('POST /auth/token') > 0);
  s.$('#login-browser .reopen').click();
  await flush();
  assert.equal(opened.length, 1);
  assert.match(opened[0], /\/panel\/login\//);
  await decideInPanel(s.double, opened[0]);
  await s.until('the sign-in', () => s.studio.signedIn);
});

test('an expired second-factor ticket returns to start with the service text', async (t) => {
  const s = await setup(t, { doubleOptions: { mfaTicketTtlSec: 0 } });
  s.double.createUser({ email: 'bea@mirelo.test', name: 'Bea Soto', mfaCode: '654321', apps: [{ slug: 'radio-sur', role: 'editor' }] });
  await s.submit('email-form', { email: 'bea@mirelo.test' });
  await s.submit('otp-form', { otp: '123456' });
  assert.deepEqual(s.shown(), ['login-mfa']);
  await s.submit('mfa-form', { mfa: '654321' });
  assert.deepEqual(s.shown(), ['login-start']);
  assert.equal(s.notice(), 'Mirelo no aceptó los datos. Revísalos e inténtalo de nuevo.');
  assert.equal(s.$('#mfa').value, '');
  assert.equal(s.studio.signedIn, false);
});

test('reset(): back on start, fields emptied, countdown and wait stopped, e-mail kept', async (t) => {
  const s = await setup(t);
  await s.submit('email-form', { email: SEED });
  s.$('#otp').value = '12';
  s.$('#mfa').value = 'x';
  t.mock.timers.tick(3000);
  const text = s.$('#resend').textContent;
  assert.equal(text, 'Reenviar código (27 s)');

  s.view.reset();
  assert.deepEqual(s.shown(), ['login-start']);
  assert.equal(document.activeElement, s.$('#email'));
  assert.deepEqual([s.$('#otp').value, s.$('#mfa').value, s.$('#email').value], ['', '', SEED]);
  t.mock.timers.tick(5000);
  assert.equal(s.$('#resend').textContent, text);

  // A device wait under way is given up.
  s.$('#other-method').click();
  await flush();
  const signal = s.studio.loginAbort.signal;
  s.view.reset();
  assert.equal(signal.aborted, true);
  await flush();
  assert.deepEqual(s.shown(), ['login-start']);
  assert.equal(s.notice(), null);
});
