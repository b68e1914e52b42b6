import { test } from 'node:test';
import assert from 'node:assert/strict';
import { createHash } from 'node:crypto';
import { createServiceDouble } from './index.js';
import * as model from './model.js';
import { assertCovered, newState, runTable } from './table.js';

const error = (code) => ({ error: code });

test('model download routes: each address answers its status and body shape', async (t) => {
  const double = createServiceDouble();
  const state = newState({ token: null });
  const whole = (b) => Buffer.isBuffer(b) && b.equals(double.model.bytes);
  const SIZE = 2 * double.model.size + 5;
  const rows = [
    { name: 'the model', req: ['GET', '/models/ggml-base.bin'], status: 200, body: whole, headers: { 'content-type': 'application/octet-stream' } },
    { name: 'the model without a length', req: ['GET', '/models/nolength/ggml-base.bin'], status: 200, body: whole },
    { name: 'the model in slow chunks', req: ['GET', '/models/ggml-base.bin?chunk=4096&pauseMs=1'], status: 200, body: whole },
    { name: 'two redirects', req: ['GET', '/models/redirect/2/ggml-base.bin?chunk=9'], status: 302, body: '',
      headers: { location: 'https://mirelo.test/models/redirect/1/ggml-base.bin?chunk=9' } },
    { name: 'the last redirect', req: ['GET', '/models/redirect/1/ggml-base.bin'], status: 302, headers: { location: 'https://mirelo.test/models/ggml-base.bin' } },
    { name: 'a redirect count out of range', req: ['GET', '/models/redirect/10/ggml-base.bin'], status: 404, body: error('not_found') },
    { name: 'a redirect to plain http', req: ['GET', '/models/http-redirect/ggml-base.bin'], status: 302, headers: { location: 'http://mirelo.test/models/ggml-base.bin' } },
    { name: 'a missing model', req: ['GET', '/models/missing/ggml-base.bin'], status: 404, body: error('not_found') },
    { name: 'an empty model', req: ['GET', '/models/empty/ggml-base.bin'], status: 200, body: (b) => Buffer.isBuffer(b) && b.length === 0 },
    { name: 'the model grown to a size', req: ['GET', `/models/size/${SIZE}/ggml-base.bin`], status: 200,
      body: (b) => Buffer.isBuffer(b) && b.equals(Buffer.concat([double.model.bytes, double.model.bytes, double.model.bytes.subarray(0, 5)])) },
    { name: 'a size past the largest', req: ['GET', `/models/size/${model.MAX_SIZED + 1}/ggml-base.bin`], status: 404, body: error('not_found') },
    { name: 'a size with a leading zero', req: ['GET', '/models/size/01/ggml-base.bin'], status: 404, body: error('not_found') },
    { name: 'another file name', req: ['GET', '/models/ggml-large.bin'], status: 404, body: error('not_found') },
    { name: 'an unknown variation', req: ['GET', '/models/other/ggml-base.bin'], status: 404, body: error('not_found') },
    { name: 'a replaced model', req: () => { double.setModel(Buffer.from('nuevo')); return ['GET', '/models/ggml-base.bin']; }, status: 200,
      body: (b) => Buffer.isBuffer(b) && b.toString() === 'nuevo', headers: { 'content-type': 'application/octet-stream' } },
  ];
  await runTable(t, double, state, rows);
  assertCovered(model, state.hits);
});

test('a truncated model states the whole length and breaks in the body', async () => {
  const double = createServiceDouble();
  await assert.rejects(double.handle({ method: 'GET', url: 'https://mirelo.test/models/truncated/ggml-base.bin', headers: {}, body: null }),
    (err) => err.code === 'ECONNRESET' && err.phase === 'body' && err.status === 200);
});

test('a sized model is the model repeated, with its own SHA-1', () => {
  const double = createServiceDouble();
  const sized = model.sizedModel(double.model, 100);
  const expected = Buffer.concat([double.model.bytes]).subarray(0, 100);
  assert.deepEqual([sized.size, sized.path, sized.bytes.equals(expected)], [100, '/models/size/100/ggml-base.bin', true]);
  assert.equal(sized.sha1, createHash('sha1').update(expected).digest('hex'));
  assert.equal(model.sizedModel(double.model, 0), null);
});
