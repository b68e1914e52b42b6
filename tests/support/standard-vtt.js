// What a standard WebVTT parser (the validator published as webvtt-parser) makes of a text: its
// errors, and each cue as a viewer reads it, markup left out and every character reference of
// the standard's full table read.
import { readFileSync } from 'node:fs';
import { createRequire } from 'node:module';

const require = createRequire(import.meta.url);
const { WebVTTParser } = require('webvtt-parser');

const entities = JSON.parse(readFileSync(require.resolve('webvtt-parser/html-entities.json'), 'utf8'));

const shown = (node) => (node.type === 'text' ? node.value : (node.children ?? []).map(shown).join(''));

export function standardVtt(text) {
  const { cues, errors } = new WebVTTParser(entities).parse(text, 'subtitles');
  return {
    errors: errors.map((e) => `${e.line}: ${e.message}`),
    cues: cues.map((cue) => ({ start: cue.startTime, end: cue.endTime, text: shown(cue.tree) })),
  };
}

// Everything the standard parser reads from a text: each cue's identifier, times, settings and
// markup tree, the style sheets, and its errors.
export function standardReading(text) {
  const { cues, errors, styles } = new WebVTTParser(entities).parse(text, 'subtitles');
  return {
    errors: errors.map((e) => `${e.line}: ${e.message}`),
    styles,
    cues: cues.map(({ id, startTime, endTime, direction, snapToLines, linePosition, lineAlign, textPosition, positionAlign, size, alignment, tree }) => ({
      id, startTime, endTime, direction, snapToLines, linePosition, lineAlign, textPosition, positionAlign, size, alignment, tree,
    })),
  };
}
