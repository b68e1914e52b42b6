import { test } from 'node:test';
import assert from 'node:assert/strict';
import { createHash } from 'node:crypto';
import { DEFAULT_WORDS, FIRST_WORD_ID, tinyModel } from './tiny-model.js';
import { createServiceDouble } from '../double/index.js';

// The loader's order: magic, 11 hyper-parameters, mel filters, vocabulary, tensors.
function readHead(bytes) {
  let at = 0;
  const i32 = () => {
    const v = bytes.readInt32LE(at);
    at += 4;
    return v;
  };
  const magic = bytes.readUInt32LE(0);
  at = 4;
  const hparams = Array.from({ length: 11 }, i32);
  const [nMel, nFft] = [i32(), i32()];
  at += nMel * nFft * 4;
  const vocab = [];
  for (let n = i32(); n > 0; n--) {
    const len = bytes.readUInt32LE(at);
    vocab.push(bytes.subarray(at + 4, at + 4 + len).toString());
    at += 4 + len;
  }
  const tensors = [];
  while (at < bytes.length) {
    const [dims, nameLen, type] = [i32(), i32(), i32()];
    const shape = Array.from({ length: dims }, i32);
    const name = bytes.subarray(at, at + nameLen).toString();
    at += nameLen;
    at += shape.reduce((a, b) => a * b, 1) * (type === 1 ? 2 : 4);
    tensors.push({ name, type, shape });
  }
  return { magic, hparams, nMel, nFft, vocab, tensors, end: at };
}

test('the tiny model is small, quick to make, the same bytes each time and laid out as the loader reads it', () => {
  const started = performance.now();
  const a = tinyModel();
  const took = performance.now() - started;
  const b = tinyModel();
  assert.ok(a.equals(b), 'byte-identical');
  // Quick is a benchmark's word; here only a bound no machine misses.
  assert.ok(took < 60_000, `${took} ms`);
  assert.ok(a.length > 3_000_000 && a.length < 4_500_000, `${a.length} bytes`);

  const head = readHead(a);
  assert.equal(head.magic, 0x67676d6c);
  assert.deepEqual(head.hparams, [51865, 1500, 32, 2, 1, 448, 32, 2, 1, 80, 1]);
  assert.deepEqual([head.nMel, head.nFft], [80, 201]);
  assert.equal(head.end, a.length);
  assert.equal(head.vocab[220], ' ');
  assert.deepEqual(head.vocab.slice(FIRST_WORD_ID), DEFAULT_WORDS.map((w) => ` ${w}`));
  // 7 encoder tensors + 15 per encoder layer, 4 decoder tensors + 24 per decoder layer.
  assert.equal(head.tensors.length, 7 + 15 + 4 + 24);
  assert.equal(new Set(head.tensors.map((t) => t.name)).size, head.tensors.length);
  const embedding = head.tensors.find((t) => t.name === 'decoder.token_embedding.weight');
  assert.deepEqual(embedding, { name: 'decoder.token_embedding.weight', type: 1, shape: [32, 51865] });
});

test('the words are the caller\'s and their count is bounded by the state size', () => {
  const head = readHead(tinyModel(['Buenas', 'tardes']));
  assert.deepEqual(head.vocab.slice(FIRST_WORD_ID), [' Buenas', ' tardes']);
  assert.throws(() => tinyModel([]), /palabras/);
  assert.throws(() => tinyModel(Array(29).fill('x')), /palabras/);
});

test('the service double serves the tiny model with its SHA-1', async () => {
  const bytes = tinyModel();
  const double = createServiceDouble({ model: bytes });
  assert.equal(double.model.sha1, createHash('sha1').update(bytes).digest('hex'));
  assert.equal(double.model.size, bytes.length);
});
