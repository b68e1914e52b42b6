// Spanish subtitles made on this computer: the model shown before consent, the audio cut with
// ffmpeg, the title hint, the engine's run through the host and the layout of its word cues.

import { abortError } from './api.js';
import { runTool } from './convert.js';
import { fromSource } from './media.js';
import { withTrim } from './trim.js';
import { SUBTITLES_PATH, checkVtt, layoutCues, parseVtt, plainVtt, serializeVtt } from './vtt.js';

// Shown to the person; the host alone knows the address it downloads from.
export const MODEL = Object.freeze({
  name: 'ggml-base.bin',
  megabytes: 148,
  source: 'huggingface.co (ggerganov/whisper.cpp)',
});

export const SPEECH_MESSAGES = {
  noSpeech: 'No se reconoció voz en el audio',
};

const noop = () => {};

// 16 kHz mono 16-bit PCM without video: what the engine reads.
export function wavArgs(input, output) {
  return ['-hide_banner', '-nostdin', '-y', '-v', 'error', '-i', input, '-vn', '-ac', '1', '-ar', '16000', '-c:a', 'pcm_s16le', output];
}

const VIDEO_EXTENSION = /\.(?:mp4|m4v|mov|mkv|avi|webm|mpeg|mpg|wmv|mts|m2ts)$/i;
const HINT_CHARS = 150;

// The title primes the engine with its proper names. A title in capitals confuses it, so it is
// written with initials instead; a title with no word in it gives no hint at all.
export function speechHint(title) {
  const cleaned = String(title ?? '').replace(VIDEO_EXTENSION, '').replace(/[_\s]+/g, ' ').trim();
  let text = Array.from(cleaned).slice(0, HINT_CHARS).join('');
  if (!/\p{L}{3}/u.test(text)) return '';
  const upper = (text.match(/\p{Lu}/gu) ?? []).length;
  const lower = (text.match(/\p{Ll}/gu) ?? []).length;
  if (upper > lower) {
    text = text
      .toLocaleLowerCase('es')
      .replace(/(^|\s)(\p{L})/gu, (_, space, letter) => space + letter.toLocaleUpperCase('es'));
  }
  return /[.!?…]$/.test(text) ? text : `${text}.`;
}

// Only finite fractions within 0..1 reach the panel.
const fractionOf = (value) => {
  const n = Number(value);
  return Number.isFinite(n) ? Math.min(1, Math.max(0, n)) : null;
};

// Makes outDir/subtitles/es.vtt from the source's audio and answers its size in UTF-8 bytes.
// The engine writes into the temporary audio folder; the subtitles file is written only once
// laid out, so a file found there later is always a finished one.
export async function transcribe({ platform, input, probe = null, trim, outDir, title, signal, onProgress = noop }) {
  const audioDir = `${outDir}/audio`;
  try {
    await platform.mkdir(audioDir);
    await platform.mkdir(`${outDir}/subtitles`);
    const wavPath = `${audioDir}/audio.wav`;
    await runTool(platform, 'ffmpeg', withTrim(fromSource(wavArgs(input, wavPath), probe), trim ?? null), { signal });
    onProgress(0);
    const outBase = `${audioDir}/es`;
    await platform.transcribe({
      wavPath,
      outBase,
      hint: speechHint(title),
      signal,
      onProgress: (value) => {
        const fraction = fractionOf(value);
        if (fraction !== null) onProgress(fraction);
      },
    });
    // The engine may have finished although a cancel was asked meanwhile.
    if (signal?.aborted) throw abortError();

    const raw = await platform.readText(`${outBase}.vtt`);
    const cues = parseVtt(raw, { arrowsInText: true });
    const blocks = layoutCues(cues);
    // Silence gives ellipses and notes such as "[Música]": nothing to read.
    if (!blocks.length) throw new Error(SPEECH_MESSAGES.noSpeech);
    // The engine's own file goes as it is when the layout changes nothing in it; ours is written
    // when it does, and when the engine's file holds what viewers would not read as we do: the
    // empty zero-length cue it opens with, or "<", "&" and "-->" left unescaped in its text.
    const laidOut = serializeVtt(blocks);
    const text = laidOut === serializeVtt(cues) && plainVtt(raw) ? raw : laidOut;
    const bytes = checkVtt(text);
    if (signal?.aborted) throw abortError();
    await platform.writeText(`${outDir}/${SUBTITLES_PATH}`, text);
    return bytes;
  } finally {
    await Promise.resolve()
      .then(() => platform.remove(audioDir))
      .catch(noop);
  }
}
