// Sign-in: device code, browser login with a poll code, e-mail code with a second
// factor, token polling, revoke; and the web panel page that approves a sign-in.
import { randomBytes, randomInt } from 'node:crypto';
import { empty, escapeHtml, fail, json, readJson, text } from './http.js';
import { normEmail } from './store.js';

const CODE_LETTERS = 'BCDFGHJKLMNPQRSTVWXZ';

function userCode() {
  const pick = () => CODE_LETTERS[randomInt(CODE_LETTERS.length)];
  return `${pick()}${pick()}${pick()}${pick()}-${pick()}${pick()}${pick()}${pick()}`;
}

export function register({ api, web }, store) {
  const { options } = store;

  const newLogin = (kind, body) => {
    const login = {
      id: store.nextId('login'),
      kind,
      deviceName: typeof body.deviceName === 'string' ? body.deviceName : null,
      userCode: kind === 'device' ? userCode() : null,
      deviceCode: kind === 'device' ? `dc_${randomBytes(16).toString('hex')}` : null,
      pollCode: kind === 'browser' ? `pc_${randomBytes(16).toString('hex')}` : null,
      interval: options.pollInterval,
      expiresAt: store.now() + options.loginExpiresIn * 1000,
      state: 'pending',
      email: null,
      lastPollAt: null,
    };
    store.logins.push(login);
    return login;
  };

  api.add('POST', '/auth/device', (ctx) => {
    const login = newLogin('device', readJson(ctx.req));
    return json(200, {
      userCode: login.userCode,
      verifyUrl: `${store.origin()}/panel/device?code=${login.userCode}`,
      deviceCode: login.deviceCode,
      interval: login.interval,
      expiresIn: options.loginExpiresIn,
    });
  });

  api.add('POST', '/auth/browser', (ctx) => {
    const login = newLogin('browser', readJson(ctx.req));
    return json(200, {
      loginUrl: `${store.origin()}/panel/login/${login.id}`,
      pollCode: login.pollCode,
      interval: login.interval,
      expiresIn: options.loginExpiresIn,
    });
  });

  api.add('POST', '/auth/token', (ctx) => {
    const body = readJson(ctx.req);
    const login = store.logins.find((l) => (body.pollCode && l.pollCode === body.pollCode)
      || (body.deviceCode && l.deviceCode === body.deviceCode));
    if (!login || login.state === 'used') fail(400, 'invalid_grant');
    const now = store.now();
    if (login.state === 'expired' || now >= login.expiresAt) {
      login.state = 'expired';
      fail(400, 'expired_token');
    }
    if (login.state === 'denied') fail(400, 'access_denied');
    const early = login.lastPollAt !== null && now - login.lastPollAt < login.interval * 1000;
    login.lastPollAt = now;
    if (options.enforcePollInterval && early) {
      login.interval += 5;
      fail(400, 'slow_down');
    }
    if (login.state !== 'approved') fail(400, 'authorization_pending');
    login.state = 'used';
    return json(200, store.session(store.users.get(login.email)));
  });

  api.add('POST', '/auth/otp', (ctx) => {
    const email = normEmail(readJson(ctx.req).email ?? '');
    if (!/^[^@\s]+@[^@\s]+$/.test(email)) fail(400, 'invalid_email');
    // Unknown addresses get the same answer, so the reply tells nothing about accounts.
    if (store.users.has(email)) store.otps.set(email, { code: options.otpCode, sentAt: store.now() });
    return empty(204);
  });

  api.add('POST', '/auth/otp/verify', (ctx) => {
    const body = readJson(ctx.req);
    const email = normEmail(body.email ?? '');
    const sent = store.otps.get(email);
    if (!sent || String(body.code ?? '') !== sent.code) fail(400, 'invalid_code');
    store.otps.delete(email);
    const user = store.users.get(email);
    if (user.mfaCode) {
      const ticket = `mfa_${randomBytes(12).toString('hex')}`;
      store.mfaTickets.set(ticket, { email, expiresAt: store.now() + options.mfaTicketTtlSec * 1000 });
      return json(200, { mfaRequired: true, mfaTicket: ticket });
    }
    return json(200, store.session(user));
  });

  api.add('POST', '/auth/mfa', (ctx) => {
    const body = readJson(ctx.req);
    const ticket = store.mfaTickets.get(body.mfaTicket);
    if (!ticket || ticket.expiresAt <= store.now()) {
      store.mfaTickets.delete(body.mfaTicket);
      fail(400, 'expired_token');
    }
    const user = store.users.get(ticket.email);
    if (String(body.code ?? '') !== user.mfaCode) fail(400, 'invalid_code');
    store.mfaTickets.delete(body.mfaTicket);
    return json(200, store.session(user));
  });

  api.add('POST', '/auth/revoke', (ctx) => {
    const { token } = store.userOf(ctx.req);
    token.revoked = true;
    return empty(204);
  });

  api.add('GET', '/apps', (ctx) => {
    const { user } = store.userOf(ctx.req);
    return json(200, { apps: store.appsOf(user), ...store.sessionFlags });
  });

  // The web panel: the page a person opens to approve a sign-in of this computer.
  const panelPage = (login, code) => {
    const title = login ? 'Conectar Mirelo Studio' : 'Código no válido';
    const body = login
      ? `<p>Dispositivo: ${escapeHtml(login.deviceName ?? 'Mirelo Studio')}</p>
<form method="post" action="/panel/approve">
<input type="hidden" name="code" value="${escapeHtml(code)}">
<button name="decision" value="approve" id="approve">Aprobar</button>
<button name="decision" value="deny" id="deny">Rechazar</button>
</form>`
      : '<p>El código no existe o ya venció.</p>';
    return text(login ? 200 : 404, `<!doctype html><html lang="es"><meta charset="utf-8"><title>${title}</title><h1>${title}</h1>${body}</html>`, 'text/html; charset=utf-8');
  };

  web.add('GET', '/panel/device', (ctx) => {
    const code = ctx.query.get('code') ?? '';
    return panelPage(findLogin(store, code), code);
  });
  web.add('GET', '/panel/login/:id', (ctx) => panelPage(findLogin(store, ctx.params.id), ctx.params.id));
  web.add('POST', '/panel/approve', (ctx) => {
    const form = new URLSearchParams(ctx.req.body.toString('utf8'));
    const code = form.get('code') ?? '';
    const deny = form.get('decision') === 'deny';
    if (!findLogin(store, code)) return panelPage(null, code);
    if (deny) store.denyLogin(code); else store.approveLogin(code, { email: form.get('email') || undefined });
    const done = deny ? 'Acceso rechazado.' : 'Listo: vuelve a Mirelo Studio.';
    return text(200, `<!doctype html><html lang="es"><meta charset="utf-8"><p id="done">${done}</p></html>`, 'text/html; charset=utf-8');
  });

  store.approveLogin = (code, { email = store.seedUser?.email } = {}) => {
    const login = findLogin(store, code);
    if (!login) throw new Error(`no pending sign-in for ${code}`);
    if (!store.users.has(normEmail(email))) throw new Error(`unknown user ${email}`);
    login.state = 'approved';
    login.email = normEmail(email);
    return login;
  };
  store.denyLogin = (code) => { requireLogin(store, code).state = 'denied'; };
  store.expireLogin = (code) => { requireLogin(store, code).state = 'expired'; };
  store.otpFor = (email) => store.otps.get(normEmail(email))?.code ?? null;
}

function findLogin(store, code) {
  if (!code) return null;
  const c = String(code).trim();
  return store.logins.find((l) => (l.state === 'pending' || l.state === 'approved')
    && [l.id, l.userCode, l.deviceCode, l.pollCode].includes(c)
    && l.expiresAt > store.now()) ?? null;
}

function requireLogin(store, code) {
  const login = store.logins.find((l) => [l.id, l.userCode, l.deviceCode, l.pollCode].includes(code));
  if (!login) throw new Error(`no sign-in for ${code}`);
  return login;
}
