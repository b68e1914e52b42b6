// core/speech.js: the WAV arguments, the title hint, and transcribe's run of ffmpeg and the
// engine with the reshaping of the engine's word cues, on a temporary work folder.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

import { MODEL, speechHint, transcribe, wavArgs } from '../../../src/core/speech.js';
import { parseVtt } from '../../../src/core/vtt.js';
import { createFakePlatform } from '../../support/fake-platform.js';
import { engineVtt, fakeSpeech } from '../../support/fake-speech.js';
import { standardVtt } from '../../support/standard-vtt.js';

test('the model shown before consent', () => {
  assert.equal(MODEL.name, 'ggml-base.bin');
  assert.equal(MODEL.megabytes, 148);
  assert.match(MODEL.source, /^huggingface\.co \(ggerganov\/whisper\.cpp\)$/);
});

test('wavArgs: one 16 kHz channel of 16-bit PCM, no video', () => {
  assert.deepEqual(wavArgs('/v/a b.mov', '/w/audio/audio.wav'), [
    '-hide_banner', '-nostdin', '-y', '-v', 'error', '-i', '/v/a b.mov', '-vn', '-ac', '1', '-ar', '16000',
    '-c:a', 'pcm_s16le', '/w/audio/audio.wav',
  ]);
});

test('speechHint', async (t) => {
  const long = `${'palabra '.repeat(25)}final`; // 205 characters
  const cases = [
    ['ENTREVISTA_CON_LA_MINISTRA.mov', 'Entrevista Con La Ministra.'],
    ['viaje a chiloé', 'viaje a chiloé.'],
    ['¿Qué pasó?', '¿Qué pasó?'],
    ['IMG_42.MP4', 'Img 42.'],
    ['12_34.mp4', ''],
    ['', ''],
    [undefined, ''],
    ['ab_12', ''],
    ['Clase  de\tbiología__2.M2TS', 'Clase de biología 2.'],
    ['Sermón.mp4.mkv', 'Sermón.mp4.'],
    ['NOTICIAS DE ÑUÑOA Y ÁVILA!', 'Noticias De Ñuñoa Y Ávila!'],
    ['Así terminó…', 'Así terminó…'],
    ['  東京の夜  ', '東京の夜.'],
    [long, `${long.slice(0, 150)}.`],
  ];
  for (const [title, hint] of cases) await t.test(JSON.stringify(title), () => assert.equal(speechHint(title), hint));
  assert.equal(speechHint(long).length, 151);
});

async function setup(t, options) {
  const dataDir = mkdtempSync(join(tmpdir(), 'mirelo-speech-'));
  t.after(() => rmSync(dataDir, { recursive: true, force: true }));
  const speech = fakeSpeech(dataDir, options);
  const { platform } = createFakePlatform({ dataDir, overrides: speech.overrides });
  const outDir = platform.workDir('j1');
  const progress = [];
  const run = (extra = {}) =>
    transcribe({ platform, input: '/videos/Clip.mov', trim: null, outDir, title: 'CLIP_DE_PRUEBA.mov', onProgress: (f) => progress.push(f), ...extra });
  const vttPath = join(outDir, 'subtitles', 'es.vtt');
  return { speech, platform, outDir, progress, run, vttPath };
}

test('transcribe: the trimmed audio to the engine in the audio folder, the laid-out file last', async (t) => {
  const { speech, outDir, progress, run, vttPath } = await setup(t, {
    vtt: engineVtt([['Hola', 0, 0.3], ['a', 0.3, 0.4], ['todos.', 0.4, 0.9]]),
  });
  speech.engine.progress = [0.25, NaN, 'x', Infinity, 1.5, 1];
  const bytes = await run({ trim: { startSec: 2, endSec: 7.5 }, probe: { container: 'mov' } });

  const wav = `${outDir}/audio/audio.wav`;
  // The sound is read from the source as the demuxer that probed it, local files only.
  const guard = ['-protocol_whitelist', 'file', '-format_whitelist', 'mov,matroska,avi,mpegts,mpeg,mpegvideo,asf,flv,mxf', '-f', 'mov'];
  assert.deepEqual(speech.calls[0], {
    tool: 'ffmpeg',
    args: ['-hide_banner', '-nostdin', '-y', '-v', 'error', ...guard, '-ss', '2.000', '-t', '5.500', '-i', '/videos/Clip.mov', '-vn', '-ac', '1', '-ar', '16000', '-c:a', 'pcm_s16le', wav],
  });
  // The engine writes beside the audio; only the finished file lands in subtitles/.
  assert.deepEqual(speech.calls[1], { engine: { wavPath: wav, outBase: `${outDir}/audio/es`, hint: 'Clip De Prueba.' } });
  assert.deepEqual(speech.calls[2], { write: vttPath });
  assert.equal(readFileSync(vttPath, 'utf8'), 'WEBVTT\n\n00:00:00.000 --> 00:00:01.000\nHola a todos.\n');
  assert.equal(bytes, readFileSync(vttPath).length);
  assert.deepEqual(progress, [0, 0.25, 1, 1]);
  assert.equal(existsSync(`${outDir}/audio`), false);
});

test('transcribe: the engine\'s file is kept byte for byte when the layout changes nothing in it', async (t) => {
  // Without the empty zero-length cue the engine opens its file with, and with nothing to escape.
  const plain = engineVtt([['Hola.', 0, 1.2], ['Chao.', 2, 3.5]]).replace('00:00:00.000 --> 00:00:00.000\n\n\n', '');
  assert.deepEqual(standardVtt(plain).errors, []);
  const { run, vttPath } = await setup(t, { vtt: plain });
  const bytes = await run();
  assert.equal(readFileSync(vttPath, 'utf8'), plain);
  assert.equal(bytes, Buffer.byteLength(plain));
});

test('transcribe: our own file is written when the engine\'s holds what a viewer reads otherwise', async (t) => {
  const cases = [
    // The engine's file opens with an empty zero-length cue: it must not reach the service.
    ['the empty zero-length first cue', engineVtt([['Él', 0, 1.2]]), 'WEBVTT\n\n00:00:00.000 --> 00:00:01.200\nÉl\n', 'Él'],
    ['a word holding "<", "&" and "-->"', engineVtt([['a-->b&c<d', 0, 1.2]]).replace('00:00:00.000 --> 00:00:00.000\n\n\n', ''),
      'WEBVTT\n\n00:00:00.000 --> 00:00:01.200\na--&gt;b&amp;c&lt;d\n', 'a-->b&c<d'],
  ];
  for (const [name, raw, expected, shown] of cases) {
    await t.test(name, async (tt) => {
      assert.notDeepEqual(standardVtt(raw).errors, []);
      const { run, vttPath, outDir } = await setup(tt, { vtt: raw });
      const bytes = await run();
      const written = readFileSync(vttPath, 'utf8');
      assert.equal(written, expected);
      assert.equal(bytes, Buffer.byteLength(expected));
      assert.deepEqual(standardVtt(written), { errors: [], cues: [{ start: 0, end: 1.2, text: shown }] });
      assert.equal(existsSync(`${outDir}/audio`), false);
    });
  }
});

test('transcribe: failures leave no subtitles file and no audio', async (t) => {
  // One word per sentence, so layout is cheap, and enough of them to pass 1 MiB.
  const many = Array.from({ length: 25000 }, (_, i) => [`palabrita${i}.`, i, i + 0.5]);
  const cases = [
    ['only notes and ellipses', (s) => { s.engine.vtt = engineVtt([['[Música]', 0, 2], ['...', 2, 3]]); }, 'No se reconoció voz en el audio'],
    ['ffmpeg fails', (s) => { s.ffmpeg.code = 1; s.ffmpeg.stderr = 'x\nInvalid data found when processing input'; }, 'ffmpeg falló: x Invalid data found when processing input'],
    ['the engine fails', (s) => { s.engine.fail = 'El motor de subtítulos falló: sin memoria'; }, 'El motor de subtítulos falló: sin memoria'],
    ['the result is over 1 MB', (s) => { s.engine.vtt = engineVtt(many); }, 'Los subtítulos pesan más de 1 MB'],
  ];
  for (const [name, arrange, message] of cases) {
    await t.test(name, async (tt) => {
      const { speech, run, vttPath, outDir } = await setup(tt);
      arrange(speech);
      await assert.rejects(run(), { message });
      assert.equal(existsSync(vttPath), false);
      assert.equal(existsSync(`${outDir}/audio`), false);
    });
  }
});

test('transcribe: a cancel asked while the engine finished still cancels', async (t) => {
  const { run, vttPath, outDir } = await setup(t);
  const controller = new AbortController();
  await assert.rejects(
    run({ signal: controller.signal, onProgress: (f) => f === 1 && controller.abort('cancel') }),
    { name: 'AbortError', message: 'Cancelado' },
  );
  assert.equal(existsSync(vttPath), false);
  assert.equal(existsSync(`${outDir}/audio`), false);
});

test('transcribe: the written file reads back as the laid-out cues', async (t) => {
  const words = 'Esta es una frase bastante larga que no cabe, por eso se corta en dos líneas'.split(' ');
  const { run, vttPath } = await setup(t, { vtt: engineVtt(words.map((w, i) => [w, i * 0.3, i * 0.3 + 0.25])) });
  await run();
  const cues = parseVtt(readFileSync(vttPath, 'utf8'));
  assert.equal(cues.length, 1);
  assert.deepEqual(cues[0].text.split('\n'), ['Esta es una frase bastante larga que no', 'cabe, por eso se corta en dos líneas']);
});
