// A tiny speech model in whisper.cpp's ggml format whose weights are chosen so that the real
// engine writes a given Spanish transcript whatever the audio. No model is ever downloaded by
// the tests; this one is written in a few milliseconds and is the same bytes every time.
//
// How it works: every weight is zero except
// - the decoder token embeddings of a chain of tokens
//   transcribe -> <|0.00|> -> word ... -> <|t|> -> <|endoftext|>, each on a basis dimension of
//   its own (the prompt ends with transcribe, so the chain starts there);
// - the decoder MLP, which maps dimension k to dimension k + 1;
// - the layer-norm weights, which are 1.
// Attention sees only zero weights and adds nothing, so the state after the one decoder layer
// is the token's own dimension plus a much larger next dimension; the output projection (the
// token embeddings again) then gives the next token of the chain a logit far above every other
// token, timestamps included. The encoder's output is never looked at.
//
// Use: import { tinyModel } from './tiny-model.js'; or, from a shell,
//   node tests/support/tiny-model.js <out.bin> [word ...]
import { writeFileSync } from 'node:fs';
import { fileURLToPath } from 'node:url';

export const DEFAULT_WORDS = ['Hola', 'a', 'todos', 'desde', 'Mirelo'];

const N_VOCAB = 51865; // multilingual, so "-l es" is honoured
const N_AUDIO_CTX = 1500;
const N_TEXT_CTX = 448;
const N_STATE = 32;
const N_HEAD = 2;
const N_MELS = 80;
const N_FFT = 201;
const FTYPE_F16 = 1; // F32 weights abort in the encoder's convolution

// Token ids of a multilingual vocabulary of this size.
const TOKEN_EOT = 50257;
const TOKEN_TRANSCRIBE = 50359;
const TOKEN_BEG = 50364; // <|0.00|>; one step is 20 ms
export const FIRST_WORD_ID = 1000;
const SPACE_ID = 220; // the engine suppresses " " at the start and looks it up by text

// Weights of the chain, exact in half precision.
const EMBED = 8; // the token embedding's one non-zero value
const NEXT = 4; // the MLP's weight from dimension k to k + 1

const F32 = 0;
const F16 = 1;

// IEEE half precision of a value with few mantissa bits (all this file writes).
function toHalf(value) {
  if (value === 0) return 0;
  const f32 = new Float32Array([value]);
  const bits = new Uint32Array(f32.buffer)[0];
  const sign = (bits >>> 16) & 0x8000;
  const exponent = ((bits >>> 23) & 0xff) - 127 + 15;
  const mantissa = (bits >>> 13) & 0x3ff;
  if (exponent <= 0 || exponent >= 31) throw new Error(`valor fuera de rango en media precisión: ${value}`);
  return sign | (exponent << 10) | mantissa;
}

class Writer {
  constructor() {
    this.parts = [];
  }
  int32(value) {
    const b = Buffer.alloc(4);
    b.writeInt32LE(value);
    this.parts.push(b);
  }
  uint32(value) {
    const b = Buffer.alloc(4);
    b.writeUInt32LE(value);
    this.parts.push(b);
  }
  bytes(buffer) {
    this.parts.push(buffer);
  }
  // A tensor: dimensions, name length, type, the shape (fastest dimension first), name, data.
  // `set` lists [flat index, value] pairs; everything else is zero.
  tensor(name, type, shape, set = []) {
    const count = shape.reduce((a, b) => a * b, 1);
    this.int32(shape.length);
    this.int32(Buffer.byteLength(name));
    this.int32(type);
    for (const n of shape) this.int32(n);
    this.bytes(Buffer.from(name));
    const data = Buffer.alloc(count * (type === F16 ? 2 : 4));
    for (const [index, value] of set) {
      if (type === F16) data.writeUInt16LE(toHalf(value), index * 2);
      else data.writeFloatLE(value, index * 4);
    }
    this.bytes(data);
  }
  ones(name, n) {
    this.tensor(name, F32, [n], Array.from({ length: n }, (_, i) => [i, 1]));
  }
  zeros(name, type, shape) {
    this.tensor(name, type, shape);
  }
  buffer() {
    return Buffer.concat(this.parts);
  }
}

// The attention and MLP tensors of one block, zero but for the layer norms (and `mlp` when
// given: [mlp.0 entries, mlp.2 entries]).
function block(w, prefix, { cross = false, mlp = [[], []] } = {}) {
  const s = N_STATE;
  w.ones(`${prefix}.mlp_ln.weight`, s);
  w.zeros(`${prefix}.mlp_ln.bias`, F32, [s]);
  w.tensor(`${prefix}.mlp.0.weight`, F16, [s, 4 * s], mlp[0]);
  w.zeros(`${prefix}.mlp.0.bias`, F32, [4 * s]);
  w.tensor(`${prefix}.mlp.2.weight`, F16, [4 * s, s], mlp[1]);
  w.zeros(`${prefix}.mlp.2.bias`, F32, [s]);
  const attention = (ln, attn) => {
    w.ones(`${prefix}.${ln}.weight`, s);
    w.zeros(`${prefix}.${ln}.bias`, F32, [s]);
    w.zeros(`${prefix}.${attn}.query.weight`, F16, [s, s]);
    w.zeros(`${prefix}.${attn}.query.bias`, F32, [s]);
    w.zeros(`${prefix}.${attn}.key.weight`, F16, [s, s]);
    w.zeros(`${prefix}.${attn}.value.weight`, F16, [s, s]);
    w.zeros(`${prefix}.${attn}.value.bias`, F32, [s]);
    w.zeros(`${prefix}.${attn}.out.weight`, F16, [s, s]);
    w.zeros(`${prefix}.${attn}.out.bias`, F32, [s]);
  };
  attention('attn_ln', 'attn');
  if (cross) attention('cross_attn_ln', 'cross_attn');
}

// The model's bytes. `words` are written with a leading space, as the engine's vocabulary
// keeps them; `endStep` is the closing timestamp in 20 ms steps (default 1 s).
export function tinyModel(words = DEFAULT_WORDS, { endStep = 50 } = {}) {
  if (!Array.isArray(words) || words.length < 1 || words.length > N_STATE - 4) {
    throw new Error(`entre 1 y ${N_STATE - 4} palabras`);
  }
  const w = new Writer();
  w.uint32(0x67676d6c); // "ggml"
  for (const v of [N_VOCAB, N_AUDIO_CTX, N_STATE, N_HEAD, 1, N_TEXT_CTX, N_STATE, N_HEAD, 1, N_MELS, FTYPE_F16]) {
    w.int32(v);
  }
  // Mel filters: never used for anything that matters here.
  w.int32(N_MELS);
  w.int32(N_FFT);
  w.bytes(Buffer.alloc(N_MELS * N_FFT * 4));

  // Vocabulary up to the last word; the engine names the rest (specials, timestamps) itself.
  const vocab = Array.from({ length: FIRST_WORD_ID + words.length }, () => '');
  vocab[SPACE_ID] = ' ';
  words.forEach((word, i) => {
    vocab[FIRST_WORD_ID + i] = ` ${word}`;
  });
  w.int32(vocab.length);
  for (const token of vocab) {
    const bytes = Buffer.from(token);
    w.uint32(bytes.length);
    if (bytes.length) w.bytes(bytes);
  }

  // The chain: dimension k holds chain[k].
  const chain = [
    TOKEN_TRANSCRIBE,
    TOKEN_BEG,
    ...words.map((_, i) => FIRST_WORD_ID + i),
    TOKEN_BEG + endStep,
    TOKEN_EOT,
  ];
  const s = N_STATE;

  // Encoder: all zero but its layer norms.
  w.zeros('encoder.positional_embedding', F32, [s, N_AUDIO_CTX]);
  w.zeros('encoder.conv1.weight', F16, [3, N_MELS, s]);
  w.zeros('encoder.conv1.bias', F32, [1, s]);
  w.zeros('encoder.conv2.weight', F16, [3, s, s]);
  w.zeros('encoder.conv2.bias', F32, [1, s]);
  w.ones('encoder.ln_post.weight', s);
  w.zeros('encoder.ln_post.bias', F32, [s]);
  block(w, 'encoder.blocks.0');

  // Decoder.
  w.zeros('decoder.positional_embedding', F32, [s, N_TEXT_CTX]);
  w.tensor(
    'decoder.token_embedding.weight',
    F16,
    [s, N_VOCAB],
    chain.map((token, k) => [token * s + k, EMBED]),
  );
  w.ones('decoder.ln.weight', s);
  w.zeros('decoder.ln.bias', F32, [s]);
  // mlp.0 ([in 32, out 128]): hidden k = input k; mlp.2 ([in 128, out 32]): output k + 1 = hidden k.
  const up = [];
  const down = [];
  for (let k = 0; k + 1 < chain.length; k++) {
    up.push([k * s + k, 1]);
    down.push([(k + 1) * 4 * s + k, NEXT]);
  }
  block(w, 'decoder.blocks.0', { cross: true, mlp: [up, down] });
  return w.buffer();
}

export function writeTinyModel(path, words, options) {
  const bytes = tinyModel(words, options);
  writeFileSync(path, bytes);
  return bytes;
}

if (process.argv[1] && fileURLToPath(import.meta.url) === process.argv[1]) {
  const [out, ...words] = process.argv.slice(2);
  if (!out) {
    console.error('uso: node tests/support/tiny-model.js <salida.bin> [palabra ...]');
    process.exit(2);
  }
  writeTinyModel(out, words.length ? words : DEFAULT_WORDS);
}
