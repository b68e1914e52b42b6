// The API client against the service double through the fake platform: the
// host's error texts reach the page's rules unchanged.
import { test } from 'node:test';
import assert from 'node:assert/strict';

import { createServiceDouble } from '../../double/index.js';
import { createApi, isOffline, isRetryable, withRetries } from '../../../src/core/api.js';
import { UNEXPECTED } from '../../../src/core/replies.js';
import { createFakePlatform } from '../../support/fake-platform.js';
import { useFakeClock } from './fake-clock.js';

function setup() {
  const double = createServiceDouble();
  const { platform, host } = createFakePlatform({ double });
  const token = double.issueToken();
  const api = createApi({ platform, base: platform.apiBase, getToken: async () => token });
  return { double, platform, host, api };
}

test('network faults become the host texts and the page rules read them', async () => {
  const { double, api } = setup();
  const cases = [
    [{ fault: 'refuse' }, "Sin conexión con Mirelo: Couldn't connect to server", true],
    [{ fault: 'reset' }, 'Sin conexión con Mirelo: Recv failure: Connection reset by peer', true],
    [{ fault: 'reset-after-head' }, 'Recv failure: Connection reset by peer', false],
  ];
  for (const [step, message, offline] of cases) {
    double.faults.script('GET /apps', [step]);
    const err = await api.apps().catch((e) => e);
    assert.equal(err.message, message);
    assert.equal(isOffline(err), offline);
    assert.equal(isRetryable(err), true);
  }
  double.faults.script('GET /apps', [{ fault: 'malformed' }]);
  const malformed = await api.apps().catch((e) => e);
  assert.deepEqual([malformed.message, isOffline(malformed), isRetryable(malformed)], [UNEXPECTED, false, true]);
});

test('withRetries gives a lost service up after three tries and outlasts two 503s', async (t) => {
  const clock = useFakeClock(t);
  const { double, api } = setup();
  double.faults.script('GET /apps', [{ fault: 'refuse', times: 5 }]);
  const lost = await clock.settle(withRetries(() => api.apps()));
  assert.match(lost.error.message, /^Sin conexión/);
  assert.equal(double.requestsFor('GET /apps').length, 3);

  double.faults.clear();
  double.clearRequests();
  double.faults.script('GET /apps', [{ status: 503, times: 2 }]);
  const back = await clock.settle(withRetries(() => api.apps()));
  assert.equal(back.value.apps[0].slug, 'radio-sur');
  assert.equal(double.requestsFor('GET /apps').length, 3);
});

test('the host guards: addresses, keychain items, links', async () => {
  const { platform } = setup();
  const base = platform.apiBase;
  for (const url of [base, `${base}2/apps`, base.replace('https:', 'http:') + '/apps', 'https://otro.test/api/studio/v1/apps']) {
    await assert.rejects(platform.http({ method: 'GET', url, headers: {} }), { message: 'Dirección no permitida' });
  }
  await assert.rejects(platform.http({ method: 'GE T', url: `${base}/apps`, headers: {} }), { message: 'invalid HTTP method' });
  await assert.rejects(platform.keychainRead('otra-cuenta'), { message: 'Ítem del llavero no permitido' });
  await assert.rejects(platform.openExternal('https://xmirelo.test/'), { message: 'Enlace no permitido' });
  await platform.openExternal('https://panel.mirelo.test:8443/admin');
  const missing = await platform.http({ method: 'GET', url: `${base}/apps/nada/videos/v1`, headers: { authorization: 'Bearer x' } });
  assert.deepEqual(Object.keys(missing), ['status', 'body', 'etag']);
  assert.equal(missing.status, 401);
});

test('uploads are cancelled as AbortError with nothing sent when already aborted', async () => {
  const { api, host } = setup();
  const controller = new AbortController();
  controller.abort();
  await assert.rejects(api.putBytes('radio-sur', 'v1', 'a.ts', new Uint8Array([1, 2]), controller.signal), {
    name: 'AbortError',
    message: 'Cancelado',
  });
  assert.equal(host.requests.length, 0);
});
