// WebVTT as the page knows it: reading and writing cues, the rules the service applies to any
// subtitles it receives, and the layout that turns the engine's one-word cues into readable
// blocks of one or two short lines. Pure functions, no state.

import { DecodingMode, decodeHTML } from '../vendor/entities/decode.js';

export const MAX_VTT_BYTES = 1024 * 1024;
export const SUBTITLES_PATH = 'subtitles/es.vtt';

const LINE = 42;
const MAX_SECONDS = 7;
const MIN_SECONDS = 1;
const PAUSE = 0.45;
// Times come from millisecond texts and shares of them: compare with a margin so that a gap of
// exactly 0.45 s or a span of exactly 7 s is not tipped over by floating-point noise.
const EPSILON = 1e-6;
// A note whose closer never comes ("(" typed as speech, a stray "*") stops hiding words at the
// next sentence end, at a pause or after this many pieces.
const NOTE_PIECES = 8;

const WEAK = new Set([
  'a', 'al', 'de', 'del', 'el', 'en', 'la', 'las', 'lo', 'los', 'un', 'una', 'y', 'o', 'que', 'con',
  'por', 'para', 'su', 'sus', 'mi', 'tu', 'se', 'nos', 'le',
]);

const TIME = '(?:\\d+:)?\\d{2}:\\d{2}[.,]\\d{3}';
const TIMING = new RegExp(`^\\s*(${TIME})\\s*-->\\s*(${TIME})`);
const NOTE_CLOSERS = { '[': ']', '(': ')', '*': '*' };
const WORDLIKE = /[\p{L}\p{N}]/u;
const PUNCTUATION = /^[.,;:!?…»"”]+$/;
const SENTENCE_END = /[.!?…]["»”]?$/;
const CUT_MARK = /[,;:.!?…]$/;

const pad = (n, width = 2) => String(n).padStart(width, '0');

export function parseTime(text) {
  return String(text)
    .replace(',', '.')
    .split(':')
    .reduce((total, piece) => total * 60 + Number(piece), 0);
}

export function formatTime(seconds) {
  const ms = Math.round(Math.max(0, Number.isFinite(seconds) ? seconds : 0) * 1000);
  const hours = Math.floor(ms / 3600000);
  const minutes = Math.floor(ms / 60000) % 60;
  const secs = Math.floor(ms / 1000) % 60;
  return `${pad(hours)}:${pad(minutes)}:${pad(secs)}.${pad(ms % 1000, 3)}`;
}

// Cue text is markup: a viewer reads neither its tags (<i>, <v Ana>, <c.x>, <00:01.000>) nor
// its character references, so the editor must not show them either. A lone "<" with no ">"
// (as the engine may write it) stays text. Named references are read with the whole table that
// viewers use (files from other tools write "&oacute;" or "&hellip;"); a name outside it, or one
// without its ";", stays as written.
const TAG = /<[^\s<>][^<>]*>/g;
const REFERENCE = /&(?:#(\d+)|#[xX]([\da-fA-F]+)|([A-Za-z][A-Za-z\d]*));/g;

function codePoint(value) {
  return Number.isInteger(value) && value > 0 && value <= 0x10ffff && (value < 0xd800 || value > 0xdfff)
    ? String.fromCodePoint(value)
    : null;
}

function readCueText(text) {
  return text.replace(TAG, '').replace(REFERENCE, (whole, decimal, hex, name) => {
    if (name) return decodeHTML(whole, DecodingMode.Strict);
    return codePoint(decimal !== undefined ? Number(decimal) : parseInt(hex, 16)) ?? whole;
  });
}

// Only these three can be taken for markup or, as in "-->", for a timing line.
const ESCAPES = { '&': '&amp;', '<': '&lt;', '>': '&gt;' };
const writeCueText = (text) => text.replace(/[&<>]/g, (c) => ESCAPES[c]);

// Every block of a WebVTT text that holds a timing line, as its times and its raw cue text (the
// lines after the timing line); headers, notes, styles and regions have none.
function timedBlocks(value) {
  const text = String(value ?? '')
    .replace(/^\uFEFF/, '')
    .replace(/\r\n?/g, '\n');
  const blocks = [];
  for (const block of text.split(/\n{2,}/)) {
    const lines = block.split('\n');
    const at = lines.findIndex((line) => TIMING.test(line));
    if (at < 0) continue;
    const [, start, end] = lines[at].match(TIMING);
    blocks.push({ start: parseTime(start), end: parseTime(end), raw: lines.slice(at + 1).join('\n') });
  }
  return blocks;
}

export function parseVtt(value) {
  const cues = [];
  for (const { start, end, raw } of timedBlocks(value)) {
    const text = readCueText(raw).trim();
    if (text) cues.push({ start, end, text });
  }
  return cues;
}

// A blank line inside a cue would end its block: squeeze it out.
const cleanText = (text) => String(text ?? '').replace(/\r\n?/g, '\n').replace(/\n\s*\n/g, '\n').trim();

// A cue shown for no time at all (zero-length, or ending before it starts) is an error for
// players and validators; the engine opens its file with one.
const timed = (cue) => cue.end > cue.start;

export function serializeVtt(cues) {
  const blocks = [];
  for (const cue of cues) {
    const text = cleanText(cue.text);
    if (text && timed(cue)) blocks.push(`${formatTime(cue.start)} --> ${formatTime(cue.end)}\n${writeCueText(text)}`);
  }
  return blocks.length ? `WEBVTT\n\n${blocks.join('\n\n')}\n` : 'WEBVTT\n\n\n';
}

// Whether a WebVTT text can go as it is, read the same by any viewer as by parseVtt: each of its
// cues is timed and holds text, and none holds markup, a reference or an arrow ("&", "<", ">").
export function plainVtt(value) {
  return timedBlocks(value).every(({ start, end, raw }) => end > start && raw.trim() !== '' && !/[&<>]/.test(raw));
}

export function utf8Bytes(text) {
  return new TextEncoder().encode(String(text)).length;
}

export function checkVtt(text) {
  const value = String(text ?? '');
  if (!value.replace(/^\uFEFF/, '').startsWith('WEBVTT')) throw new Error('El archivo no es un subtítulo WebVTT (.vtt)');
  if (parseVtt(value).length === 0) throw new Error('Los subtítulos no tienen ninguna línea de texto');
  const bytes = utf8Bytes(value);
  if (bytes > MAX_VTT_BYTES) throw new Error('Los subtítulos pesan más de 1 MB');
  return bytes;
}

// ---- Layout ----

// The engine's cues cut at white space, each piece with a share of its cue's time by length.
function toPieces(cues) {
  const pieces = [];
  for (const cue of cues) {
    const texts = String(cue.text ?? '').split(/\s+/).filter(Boolean);
    const total = texts.reduce((sum, text) => sum + text.length, 0);
    let at = cue.start;
    for (const text of texts) {
      const start = at;
      at = start + ((cue.end - cue.start) * text.length) / total;
      pieces.push({ start, end: at, text });
    }
  }
  return pieces;
}

// The piece that closes the note opened at pieces[from], however far; -1 when another note of
// the same kind opens first or the text ends, as for a "(" spoken as part of a sentence.
function closingPiece(pieces, from, closer) {
  const opener = pieces[from].text[0];
  if (pieces[from].text.includes(closer, 1)) return from;
  for (let i = from + 1; i < pieces.length; i += 1) {
    const { text } = pieces[i];
    if (opener !== closer && text[0] === opener) return -1;
    if (text.includes(closer)) return i;
  }
  return -1;
}

// The last piece a note hides: its closer, or for one that never closes the piece before the
// next pause or note, at a sentence end or after NOTE_PIECES, so that little speech is lost.
function noteEnd(pieces, from, closer) {
  const closing = closingPiece(pieces, from, closer);
  if (closing >= 0) return closing;
  let last = from;
  while (
    last + 1 < pieces.length
    && last + 1 - from < NOTE_PIECES
    && !SENTENCE_END.test(pieces[last].text)
    && pieces[last + 1].start - pieces[last].end <= PAUSE + EPSILON
    && !NOTE_CLOSERS[pieces[last + 1].text[0]]
  ) last += 1;
  return last;
}

// Words with their own time spans; notes such as "[Música]" are dropped but keep their share of
// time, lone punctuation is glued to the word before it.
function toWords(cues) {
  const pieces = toPieces(cues);
  const words = [];
  for (let i = 0; i < pieces.length; i += 1) {
    const { start, end, text } = pieces[i];
    const closer = NOTE_CLOSERS[text[0]];
    if (closer) i = noteEnd(pieces, i, closer);
    else if (WORDLIKE.test(text)) words.push({ start, end, text });
    else if (PUNCTUATION.test(text) && words.length) words[words.length - 1].text += text;
  }
  return words;
}

function sentences(words) {
  const runs = [];
  let run = [];
  for (const word of words) {
    const previous = run[run.length - 1];
    if (previous && (SENTENCE_END.test(previous.text) || word.start - previous.end > PAUSE + EPSILON)) {
      runs.push(run);
      run = [];
    }
    run.push(word);
  }
  if (run.length) runs.push(run);
  return runs;
}

const joined = (words) => words.map((word) => word.text).join(' ');

// The cut position (1..n-1) that gives the most even sides, preferring a cut after punctuation
// and avoiding a side that ends with a weak word; -1 when no position is allowed.
function bestCut(words, allowed = () => true) {
  let best = -1;
  let bestScore = Infinity;
  for (let i = 1; i < words.length; i += 1) {
    const left = joined(words.slice(0, i));
    const right = joined(words.slice(i));
    if (!allowed(left, right)) continue;
    const last = words[i - 1].text;
    let score = Math.abs(left.length - right.length);
    if (CUT_MARK.test(last)) score -= 25;
    if (WEAK.has(last.toLowerCase())) score += 20;
    if (score < bestScore) {
      best = i;
      bestScore = score;
    }
  }
  return best;
}

const lineCut = (words) => bestCut(words, (left, right) => left.length <= LINE && right.length <= LINE);

function fits(words) {
  if (words.length === 1) return true;
  const span = words[words.length - 1].end - words[0].start;
  if (span > MAX_SECONDS + EPSILON) return false;
  return joined(words).length <= LINE || lineCut(words) > 0;
}

function split(words) {
  if (fits(words)) return [words];
  const cut = bestCut(words);
  return [...split(words.slice(0, cut)), ...split(words.slice(cut))];
}

function wrap(words) {
  const text = joined(words);
  if (text.length <= LINE) return text;
  const cut = lineCut(words);
  if (cut < 0) return text;
  return `${joined(words.slice(0, cut))}\n${joined(words.slice(cut))}`;
}

export function layoutCues(cues) {
  // A word the engine timed badly (zero length, or ending before it starts) is still speech: it
  // is kept, and every block gets a length of its own below.
  const blocks = sentences(toWords(cues))
    .flatMap(split)
    .map((words) => ({ start: words[0].start, end: words[words.length - 1].end, text: wrap(words) }));
  blocks.forEach((block, i) => {
    const next = i + 1 < blocks.length ? blocks[i + 1].start : Infinity;
    block.end = Math.max(block.start + 0.1, block.end, Math.min(block.start + MIN_SECONDS, next));
  });
  return blocks;
}
