// The sign-in screen: five boxes of #view-login, one visible at a time. A
// successful sign-in needs nothing from here: the hub's state event makes the
// composition root switch views.
import { $, guard } from '../widgets/ui.js';

const STEPS = ['start', 'browser', 'code', 'mfa', 'device'];

/** Seconds before the e-mail code can be sent again. */
export const RESEND_SEC = 30;

// The forms skip the engine's own checks (its bubbles speak the system's language, not the
// page's): each check here says what is wrong in the alert line, like any other failure.
const LOGIN_CHECKS = {
  noEmail: 'Escribe tu correo.',
  badEmail: 'Revisa tu correo: debe ser como nombre@ejemplo.cl.',
  badCode: 'El código tiene 6 dígitos.',
  noMfa: 'Escribe el código de tu app de autenticación o uno de respaldo.',
};
// One "@" between a name and a domain with a dot, and no blanks: what a mailbox needs.
const EMAIL_SHAPE = /^[^\s@]+@[^\s@.]+(\.[^\s@.]+)+$/;

// A failed check leaves the person in the field to fix.
function check(field, ok, message) {
  if (ok) return;
  field.focus();
  throw Object.assign(new Error(message), { aboutField: true });
}

// What was typed is wrong: a check of this screen, or the service refusing it (an address it
// cannot take, a code that does not match). A lost connection is not the field's.
const aboutField = (err) => err?.aboutField === true || (err?.name === 'ApiError' && [400, 422].includes(err.status));

// A field whose text was refused is marked invalid and described by the alert line, which shows
// why, until the form is sent again.
function markField(field, invalid) {
  if (invalid) {
    field.setAttribute('aria-invalid', 'true');
    field.setAttribute('aria-describedby', 'notice');
  } else {
    field.removeAttribute('aria-invalid');
    field.removeAttribute('aria-describedby');
  }
}

// One submit at a time: the button stays disabled until the action settles.
function onSubmit(form, action) {
  const submit = form.querySelector('button[type="submit"]');
  const field = form.querySelector('input');
  form.addEventListener('submit', async (event) => {
    event.preventDefault();
    if (submit.disabled) return;
    submit.disabled = true;
    markField(field, false);
    try {
      await guard(async () => {
        try {
          await action();
        } catch (err) {
          if (aboutField(err) && field.isConnected && !field.closest('[hidden]')) markField(field, true);
          throw err;
        }
      });
    } finally {
      submit.disabled = false;
    }
  });
}

// "Reenviar código" counts down RESEND_SEC before the code can be sent again.
function createCountdown(resend) {
  let timer = null;
  function stop() {
    clearInterval(timer);
    timer = null;
  }
  function start() {
    let left = RESEND_SEC;
    stop();
    const tick = () => {
      resend.disabled = left > 0;
      resend.textContent = left > 0 ? `Reenviar código (${left} s)` : 'Reenviar código';
      left -= 1;
      if (left < 0) stop();
    };
    tick();
    timer = setInterval(tick, 1000);
  }
  return { start, stop, running: () => timer !== null };
}

// A sign-in in the browser or on another device: the link opened, its box shown, the hub's wait
// for it. `login` is the screen's attempt record ({ attempt, link }); a newer attempt (another
// start, an e-mail sent, a reset) makes this one stale, and a stale one ends quietly.
async function waitExternal({ platform, login, show }, start, step, prepare) {
  const current = ++login.attempt;
  const started = await start();
  if (login.attempt !== current) {
    // Whatever made this attempt stale already ended its wait in the hub; cancelling here would
    // end the newer one instead.
    started.done.catch(() => {});
    return;
  }
  login.link = prepare(started);
  show(step);
  // Not awaited, and a failure is ignored: the person can press the reopen button.
  Promise.resolve()
    .then(() => platform.openExternal(login.link))
    .catch(() => {});
  try {
    await started.done;
  } catch (err) {
    if (login.attempt !== current) return;
    show('start');
    throw err;
  }
}

// The screen's boxes' fields and buttons, as the page holds them.
function loginParts() {
  return {
    emailForm: $('#email-form'),
    emailField: $('#email'),
    otpForm: $('#otp-form'),
    otp: $('#otp'),
    mfaForm: $('#mfa-form'),
    mfa: $('#mfa'),
    resend: $('#resend'),
    sentTo: $('#sent-to'),
    userCode: $('#user-code'),
  };
}

// One box shown, the others hidden, and the focus in its field.
function showStep({ otp, mfa, emailField }, step) {
  for (const name of STEPS) $(`#login-${name}`).hidden = name !== step;
  if (step === 'code') otp.focus();
  else if (step === 'mfa') mfa.focus();
  else if (step === 'start') emailField.focus();
}

// The road by e-mail: the address, the code it brings, the second factor when the account has
// one, and the code sent again. `road` keeps the address and the second factor's ticket.
function wireCodeForms({ studio, parts, login, road, countdown, show, reset }) {
  const { emailForm, emailField, otpForm, otp, mfaForm, mfa, resend, sentTo } = parts;

  async function sendCode() {
    // A new attempt: a browser or device start still on its way must not bring its box back
    // over the code box.
    const current = ++login.attempt;
    await studio.sendCode(road.email);
    if (login.attempt !== current) return;
    sentTo.textContent = road.email;
    otp.value = '';
    show('code');
    countdown.start();
  }

  onSubmit(emailForm, () => {
    const typed = emailField.value.trim().toLowerCase();
    check(emailField, typed !== '', LOGIN_CHECKS.noEmail);
    check(emailField, EMAIL_SHAPE.test(typed), LOGIN_CHECKS.badEmail);
    road.email = typed;
    return sendCode();
  });

  onSubmit(otpForm, async () => {
    // Blanks, dashes and the like from a pasted code are dropped here: only the digits count.
    const code = otp.value.replace(/\D/g, '');
    check(otp, code.length === 6, LOGIN_CHECKS.badCode);
    const current = login.attempt;
    const result = await studio.verifyCode(road.email, code);
    if (result?.mfaTicket && login.attempt === current) {
      road.mfaTicket = result.mfaTicket;
      show('mfa');
    }
  });

  onSubmit(mfaForm, async () => {
    check(mfa, mfa.value.trim() !== '', LOGIN_CHECKS.noMfa);
    try {
      await studio.verifyMfa(road.mfaTicket, mfa.value);
    } catch (err) {
      if (err?.code === 'expired_token') reset();
      throw err;
    }
  });

  // Disabled while the code goes out too, so a double click sends one e-mail.
  resend.addEventListener('click', async () => {
    if (resend.disabled) return;
    resend.disabled = true;
    await guard(sendCode);
    if (!countdown.running()) resend.disabled = false;
  });
}

// The roads through the browser and another device, their links opened again, and the ways
// back to the start.
function wireExternal({ studio, platform, login, show, reset, userCode }) {
  const external = { platform, login, show };
  $('#passkey').addEventListener('click', () =>
    guard(() => waitExternal(external, () => studio.startBrowserLogin(), 'browser', (started) => started.loginUrl)));

  $('#other-method').addEventListener('click', () =>
    guard(() =>
      waitExternal(external, () => studio.startLogin(), 'device', (started) => {
        userCode.textContent = started.userCode;
        return started.verifyUrl;
      })));

  for (const button of document.querySelectorAll('#view-login .reopen')) {
    button.addEventListener('click', () => guard(() => platform.openExternal(login.link)));
  }
  for (const button of document.querySelectorAll('#view-login .back')) {
    button.addEventListener('click', reset);
  }
}

export function setupLogin({ studio, platform }) {
  const parts = loginParts();
  const countdown = createCountdown(parts.resend);
  // Every start, e-mail send and reset takes a new attempt number; an action that finishes
  // under an older number is stale and must not move the screen.
  const login = { attempt: 0, link: null };
  const road = { email: '', mfaTicket: null };
  const show = (step) => showStep(parts, step);

  function reset() {
    login.attempt += 1;
    countdown.stop();
    studio.cancelLogin();
    parts.otp.value = '';
    parts.mfa.value = '';
    for (const field of [parts.otp, parts.mfa]) markField(field, false);
    road.mfaTicket = null;
    show('start');
  }

  wireCodeForms({ studio, parts, login, road, countdown, show, reset });
  wireExternal({ studio, platform, login, show, reset, userCode: parts.userCode });
  return { reset };
}
