import { test } from 'node:test';
import { createServiceDouble } from './index.js';
import * as auth from './auth.js';
import { ISO, assertCovered, newState, runTable } from './table.js';

const FLAGS = { originalsEnabled: true, tagsEnabled: true, scheduleEnabled: true, subtitlesEnabled: true, templatesEnabled: true, statsEnabled: true };
const ANA_APPS = [{ slug: 'radio-sur', name: 'Radio Sur', role: 'owner', timezone: 'America/Santiago', encryptionEnabled: false }];
const session = (email, name, apps) => ({
  token: /^tok_[\w-]+$/, expiresAt: ISO, user: { id: /^usr-/, email, name }, apps, ...FLAGS,
});
const error = (code) => ({ error: code });
const form = { 'content-type': 'application/x-www-form-urlencoded' };

test('sign-in routes: each request answers its status and body shape', async (t) => {
  const double = createServiceDouble();
  double.createUser({ email: 'beto@mirelo.test', name: 'Beto', mfaCode: '777000', apps: [{ slug: 'radio-sur', role: 'editor' }] });
  const state = newState({ token: null });
  const rows = [
    { name: 'device code', req: ['POST', '/auth/device', { deviceName: 'Mac de Ana' }], status: 200,
      body: { userCode: /^[B-Z]{4}-[B-Z]{4}$/, verifyUrl: /^https:\/\/mirelo\.test\/panel\/device\?code=[A-Z]{4}-[A-Z]{4}$/, deviceCode: /^dc_[0-9a-f]{32}$/, interval: 1, expiresIn: 600 },
      then: (r, s) => { s.device = r.data; } },
    { name: 'device code with a body not labelled JSON', req: ['POST', '/auth/device', '{}', { 'content-type': 'text/plain' }], status: 415, body: error('unsupported_media_type') },
    { name: 'device code with a body that is not JSON', req: ['POST', '/auth/device', '{', { 'content-type': 'application/json' }], status: 400, body: error('invalid_json') },
    { name: 'browser login', req: ['POST', '/auth/browser', { deviceName: 'Mac de Ana' }], status: 200,
      body: { loginUrl: /^https:\/\/mirelo\.test\/panel\/login\/login-/, pollCode: /^pc_[0-9a-f]{32}$/, interval: 1, expiresIn: 600 },
      then: (r, s) => { s.browser = r.data; } },
    { name: 'poll before approval', req: (s) => ['POST', '/auth/token', { pollCode: s.browser.pollCode }], status: 400, body: error('authorization_pending') },
    { name: 'poll with an unknown code', req: ['POST', '/auth/token', { pollCode: 'pc_0' }], status: 400, body: error('invalid_grant') },
    { name: 'panel page of a browser login', req: (s) => ['GET', new URL(s.browser.loginUrl).pathname], status: 200,
      body: /<h1>Conectar Mirelo Studio<\/h1><p>Dispositivo: Mac de Ana<\/p>[^]*name="code" value="login-/ },
    { name: 'panel page of an unknown code', req: ['GET', '/panel/device?code=BBBB-BBBB'], status: 404, body: /<h1>Código no válido<\/h1>/ },
    { name: 'panel page of the device code', req: (s) => ['GET', `/panel/device?code=${s.device.userCode}`], status: 200, body: /Aprobar[^]*Rechazar/ },
    { name: 'panel refusal of the browser login', req: (s) => ['POST', '/panel/approve', `code=${s.browser.pollCode}&decision=deny`, form], status: 200, body: /<p id="done">Acceso rechazado\.<\/p>/ },
    { name: 'poll after the refusal', req: (s) => ['POST', '/auth/token', { pollCode: s.browser.pollCode }], status: 400, body: error('access_denied') },
    { name: 'panel approval of the device code', req: (s) => ['POST', '/panel/approve', `code=${s.device.userCode}&decision=approve`, form], status: 200, body: /Listo: vuelve a Mirelo Studio\./ },
    { name: 'panel approval of an unknown code', req: ['POST', '/panel/approve', 'code=BBBB-BBBB&decision=approve', form], status: 404, body: /Código no válido/ },
    { name: 'poll after approval: the session', req: (s) => ['POST', '/auth/token', { deviceCode: s.device.deviceCode }], status: 200,
      body: session('ana@mirelo.test', 'Ana Rojas', ANA_APPS), then: (r, s) => { s.token = r.data.token; } },
    { name: 'the same code polled again', req: (s) => ['POST', '/auth/token', { deviceCode: s.device.deviceCode }], status: 400, body: error('invalid_grant') },
    { name: 'another device code', req: ['POST', '/auth/device', {}], status: 200, then: (r, s) => { s.device2 = r.data; } },
    { name: 'panel approval for another person', req: (s) => ['POST', '/panel/approve', `code=${s.device2.userCode}&decision=approve&email=beto%40mirelo.test`, form], status: 200 },
    { name: 'that person\'s session', req: (s) => ['POST', '/auth/token', { deviceCode: s.device2.deviceCode }], status: 200,
      body: session('beto@mirelo.test', 'Beto', [{ ...ANA_APPS[0], role: 'editor' }]) },
    { name: 'apps of the session', req: ['GET', '/apps'], status: 200, body: { apps: ANA_APPS, ...FLAGS } },
    { name: 'apps without a token', token: null, req: ['GET', '/apps'], status: 401, body: error('invalid_token') },
    { name: 'e-mail code to a known address', req: ['POST', '/auth/otp', { email: ' Ana@Mirelo.test ' }], status: 204, body: '' },
    { name: 'e-mail code to an unknown address', req: ['POST', '/auth/otp', { email: 'nadie@mirelo.test' }], status: 204, body: '' },
    { name: 'e-mail code to a malformed address', req: ['POST', '/auth/otp', { email: 'ana' }], status: 400, body: error('invalid_email') },
    { name: 'a wrong e-mail code', req: ['POST', '/auth/otp/verify', { email: 'ana@mirelo.test', code: '000000' }], status: 400, body: error('invalid_code') },
    { name: 'the right e-mail code: a session', req: ['POST', '/auth/otp/verify', { email: 'ana@mirelo.test', code: '123456', deviceName: 'Mac' }], status: 200,
      body: session('ana@mirelo.test', 'Ana Rojas', ANA_APPS) },
    { name: 'the code is used once', req: ['POST', '/auth/otp/verify', { email: 'ana@mirelo.test', code: '123456' }], status: 400, body: error('invalid_code') },
    { name: 'e-mail code of a user with a second factor', req: ['POST', '/auth/otp', { email: 'beto@mirelo.test' }], status: 204 },
    { name: 'the code asks for the second factor', req: ['POST', '/auth/otp/verify', { email: 'beto@mirelo.test', code: '123456' }], status: 200,
      body: { mfaRequired: true, mfaTicket: /^mfa_[0-9a-f]{24}$/ }, then: (r, s) => { s.ticket = r.data.mfaTicket; } },
    { name: 'a wrong second factor', req: (s) => ['POST', '/auth/mfa', { mfaTicket: s.ticket, code: '000000' }], status: 400, body: error('invalid_code') },
    { name: 'the right second factor: a session', req: (s) => ['POST', '/auth/mfa', { mfaTicket: s.ticket, code: '777000' }], status: 200,
      body: session('beto@mirelo.test', 'Beto', [{ ...ANA_APPS[0], role: 'editor' }]) },
    { name: 'the ticket is used once', req: (s) => ['POST', '/auth/mfa', { mfaTicket: s.ticket, code: '777000' }], status: 400, body: error('expired_token') },
    { name: 'revoke the session', req: ['POST', '/auth/revoke', {}], status: 204, body: '' },
    { name: 'a revoked token', req: ['GET', '/apps'], status: 401, body: error('invalid_token') },
    { name: 'revoke without a token', token: null, req: ['POST', '/auth/revoke', {}], status: 401, body: error('invalid_token') },
    { name: 'a method the route does not have', req: ['GET', '/auth/device'], status: 405, body: error('method_not_allowed') },
    { name: 'an unknown API path', req: ['GET', 'https://mirelo.test/api/studio/v1/nothing-here'], status: 404, body: error('not_found') },
  ];
  await runTable(t, double, state, rows);
  assertCovered(auth, state.hits);
});
