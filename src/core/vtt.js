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
// (as the engine may write it) stays text. References are read as HTML reads them in text, the
// way viewers do: the whole named table, the old names that need no ";" ("caf&eacute";
// "&notit;" is "¬it;"), and a number that names no character (0, a surrogate, past U+10FFFF)
// is U+FFFD; so is a NUL. The text between two tags is read on its own, as viewers read it.
const TAG = /<[^\s<>][^<>]*>/g;
const NUL = /\0/g;

function readCueText(text) {
  return text
    .replace(NUL, '\uFFFD')
    .split(TAG)
    .map((piece) => decodeHTML(piece, DecodingMode.Legacy))
    .join('');
}

// Only these three can be taken for markup or, as in "-->", for a timing line.
const ESCAPES = { '&': '&amp;', '<': '&lt;', '>': '&gt;' };
const writeCueText = (text) => text.replace(/[&<>]/g, (c) => ESCAPES[c]);

// The lines of a text, each as its text and where it starts and where its text ends in the text
// as given (its line break left out); a byte-order mark is no part of the first line's text.
function textLines(text) {
  const lines = [];
  const breaks = /\r\n|\r|\n/g;
  let at = 0;
  for (;;) {
    const found = breaks.exec(text);
    const end = found ? found.index : text.length;
    lines.push({ start: at, end, text: text.slice(at, end) });
    if (!found) break;
    at = breaks.lastIndex;
  }
  lines[0].text = lines[0].text.replace(/^\uFEFF/, '');
  return lines;
}

// The parts of one block (lines first..last): cues, each from its identifier (the one line before
// a timing line that opens the block) or its timing line to its last text line, and runs of lines
// that belong to no cue (timing -1). As viewers read it, a line holding "-->" ends a cue's text
// and starts a part of its own; `arrowsInText` keeps it in the text (the engine's own file).
function blockParts(lines, first, last, arrowsInText) {
  const parts = [];
  let from = first;
  while (from <= last) {
    let timing = from;
    while (timing <= last && !TIMING.test(lines[timing].text)) timing += 1;
    if (timing > last) {
      parts.push({ first: from, last, timing: -1 });
      break;
    }
    const lead = timing - from;
    if (lead > 1 || (lead === 1 && lines[from].text.includes('-->'))) {
      parts.push({ first: from, last: timing - 1, timing: -1 });
      from = timing;
    }
    let end = timing;
    while (end < last && (arrowsInText || !lines[end + 1].text.includes('-->'))) end += 1;
    const [, startTime, endTime] = lines[timing].text.match(TIMING);
    parts.push({ first: from, last: end, timing, start: parseTime(startTime), end: parseTime(endTime) });
    from = end + 1;
  }
  return parts;
}

// A WebVTT text as its lines and its blocks (runs of lines between empty lines, so a line of
// spaces separates nothing), each block cut into its parts. Every place is an offset into the
// text as given, so that what a save does not change is written back byte for byte.
function readDocument(value, { arrowsInText = false } = {}) {
  const text = String(value ?? '');
  const lines = textLines(text);
  const blocks = [];
  for (let first = 0; first < lines.length; first += 1) {
    if (lines[first].text === '') continue;
    let last = first;
    while (last + 1 < lines.length && lines[last + 1].text !== '') last += 1;
    blocks.push({ first, last, parts: blockParts(lines, first, last, arrowsInText) });
    first = last;
  }
  return { text, lines, blocks };
}

// The raw text of a cue part (the lines after its timing line) as it stands in the text.
const rawOf = ({ text, lines }, part) =>
  (part.last > part.timing ? text.slice(lines[part.timing + 1].start, lines[part.last].end) : '');

// Every cue of a document with its part, its raw text (line breaks made "\n") and the text a
// viewer is shown (empty for a cue that shows nothing).
function documentCues(doc) {
  const cues = [];
  for (const block of doc.blocks) {
    for (const part of block.parts) {
      if (part.timing < 0) continue;
      const raw = rawOf(doc, part).replace(/\r\n?/g, '\n');
      cues.push({ part, start: part.start, end: part.end, raw, text: readCueText(raw).trim() });
    }
  }
  return cues;
}

// The cues of a WebVTT text in file order. `arrowsInText` is for the engine's own file, whose
// words are never markup: a word holding "-->" stays a word there.
export function parseVtt(value, { arrowsInText = false } = {}) {
  return documentCues(readDocument(value, { arrowsInText }))
    .filter(({ text }) => text)
    .map(({ start, end, text }) => ({ start, end, text }));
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

// Spans a viewer nests, and the one end tag that closes each (an end tag closes only the
// innermost open span of its name, </ruby> an open <rt> too).
const NESTED = new Set(['c', 'i', 'b', 'u', 'v', 'lang', 'ruby']);
const SPAN = /^<(c|i|b|u|v|lang)(?=[\s.>])[^<>]*>/;
const tagName = (tag) => tag.match(/^<\/?([^\s.>]*)/)[1];

// Where the span opened at the start of `body` closes: the index of its end tag, or -1 when it
// stays open to the end of the cue.
function spanClose(body, open) {
  const stack = [tagName(open)];
  const tags = new RegExp(TAG.source, 'g');
  tags.lastIndex = open.length;
  for (let found = tags.exec(body); found; found = tags.exec(body)) {
    const tag = found[0];
    const name = tagName(tag);
    const top = stack[stack.length - 1];
    if (!tag.startsWith('</')) {
      if (NESTED.has(name) || (name === 'rt' && top === 'ruby')) stack.push(name);
    } else if (name === top || (name === 'ruby' && top === 'rt')) {
      stack.pop();
      if (name === 'ruby' && top === 'rt') stack.pop();
      if (!stack.length) return found.index;
    }
  }
  return -1;
}

// The spans that hold the whole of a cue's raw text, outermost first, as {open, close} (close
// empty for one the cue never closed): "<v Ana><i>Hola</i></v>" has two, "Hola <b>tú</b>" none.
function wholeSpans(raw) {
  const spans = [];
  let body = raw.trim();
  for (let open = body.match(SPAN); open; open = body.match(SPAN)) {
    const at = spanClose(body, open[0]);
    const close = at < 0 ? '' : body.slice(at, body.indexOf('>', at) + 1);
    if (at >= 0 && body.slice(at + close.length).trim() !== '') break;
    spans.push({ open: open[0], close });
    body = body.slice(open[0].length, at < 0 ? body.length : at).trim();
  }
  return spans;
}

// A text of bare cues: the header "WEBVTT" alone, then cues without identifier, cue settings or
// markup. serializeVtt writes such a text without losing anything of it.
function bareDocument(doc) {
  const { lines, blocks } = doc;
  const header = (block, i) => i === 0 && block.first === block.last && lines[block.first].text === 'WEBVTT';
  const bare = (part) => {
    if (part.timing !== part.first) return false;
    const timing = lines[part.timing].text;
    return timing.slice(timing.match(TIMING)[0].length).trim() === '' && !new RegExp(TAG.source).test(rawOf(doc, part));
  };
  return blocks.every((block, i) => header(block, i) || block.parts.every(bare));
}

// The text as it is once the editor's changes are in: `cues` are parseVtt's cues of `loaded`, in
// order, with the texts the person edited. What the person did not change stays as it was, byte
// for byte: the header, notes, styles, regions, the blank lines, each cue's identifier and
// timing line, and the raw text of every cue whose shown text is the same. An edited cue gets
// its new text, escaped; the spans that held the whole of its old text (a voice, italics, a
// class) hold the new one too, the markup inside them is not kept. A cue emptied goes, with its
// identifier. A text of bare cues is written by serializeVtt, as are cues from elsewhere.
export function editVtt(loaded, cues) {
  const doc = readDocument(loaded);
  const shown = documentCues(doc).filter(({ text }) => text);
  if (loaded === null || loaded === undefined || bareDocument(doc) || shown.length !== cues.length) return serializeVtt(cues);
  const { text, lines } = doc;
  const changes = new Map();
  shown.forEach(({ part, raw, text: was }, i) => {
    const typed = cleanText(cues[i].text);
    if (cues[i].text === was || typed === was) return;
    if (!typed) {
      changes.set(part, null);
      return;
    }
    const eol = text.slice(lines[part.timing].end, lines[part.timing + 1].start);
    const spans = wholeSpans(raw);
    const written = writeCueText(typed).replace(/\n/g, eol);
    changes.set(part, `${spans.map((s) => s.open).join('')}${written}${spans.map((s) => s.close).reverse().join('')}`);
  });
  const slice = (first, last) => text.slice(lines[first].start, lines[last].end);
  const partText = (part) => {
    const change = changes.get(part);
    if (change === undefined) return slice(part.first, part.last);
    return `${text.slice(lines[part.first].start, lines[part.timing + 1].start)}${change}`;
  };
  // Each block and each part keeps the line breaks before it; the first one kept takes the
  // place of the first one, whatever goes.
  const out = [];
  const { blocks } = doc;
  for (const [b, block] of blocks.entries()) {
    const kept = block.parts.filter((part) => changes.get(part) !== null);
    if (!kept.length) continue;
    const before = b === 0 ? 0 : lines[blocks[b - 1].last].end;
    out.push(out.length ? text.slice(before, lines[block.first].start) : text.slice(0, lines[blocks[0].first].start));
    kept.forEach((part, p) => {
      if (p > 0) out.push(text.slice(lines[part.first - 1].end, lines[part.first].start));
      out.push(partText(part));
    });
  }
  out.push(blocks.length ? text.slice(lines[blocks[blocks.length - 1].last].end) : text);
  return out.join('');
}

// Whether a WebVTT text can go as it is, read the same by any viewer as by parseVtt: each of its
// cues is timed and holds text, and none holds markup, a reference or an arrow ("&", "<", ">").
export function plainVtt(value) {
  return documentCues(readDocument(value, { arrowsInText: true }))
    .every(({ start, end, raw }) => end > start && raw.trim() !== '' && !/[&<>]/.test(raw));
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
