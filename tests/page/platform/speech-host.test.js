// The speech engine on the real host: the test build's command pipe downloads the tiny model
// from the service double over loopback HTTPS, and the real whisper-cli (built beside the pipe)
// transcribes a WAV made here with ffmpeg, through the page's own platform calls.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import { mkdirSync, readFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { promisify } from 'node:util';

import { speechSkip as skip, startSpeechHost, stopSpeechHost } from '../../support/speech-host.js';
import { DEFAULT_WORDS } from '../../support/tiny-model.js';

const run = promisify(execFile);
let host;

before(async () => {
  if (!skip) host = await startSpeechHost();
});
after(() => stopSpeechHost(host));

async function wav(name, seconds) {
  const folder = join(host.workDir, 'job-1', 'audio');
  mkdirSync(folder, { recursive: true });
  const path = join(folder, name);
  await run('ffmpeg', ['-hide_banner', '-v', 'error', '-y', '-f', 'lavfi', '-i', `sine=f=300:d=${seconds}`,
    '-ar', '16000', '-ac', '1', '-c:a', 'pcm_s16le', path]);
  return path;
}

test('model download, then the real engine writes the designed words with progress on the channel', { skip }, async () => {
  const { platform } = host;
  assert.deepEqual(await platform.subtitleStatus(), { engine: true, model: false });
  await platform.downloadModel({ onProgress: () => {} });
  assert.deepEqual(await platform.subtitleStatus(), { engine: true, model: true });

  const wavPath = await wav('audio.wav', 2);
  const outBase = join(dirname(wavPath), 'es');
  const progress = [];
  const result = await platform.transcribe({ wavPath, outBase, hint: 'Mirelo', onProgress: (v) => progress.push(v) });
  assert.equal(result, null);
  const vtt = readFileSync(`${outBase}.vtt`, 'utf8');
  assert.match(vtt, /^WEBVTT\n/);
  const lines = vtt.split('\n');
  const cues = lines.flatMap((line, i) => (line.includes(' --> ') ? [lines[i + 1]] : []));
  // The engine's own format: an empty first cue, then one word per cue with a leading space.
  assert.deepEqual(cues, ['', ...DEFAULT_WORDS.map((w) => ` ${w}`)]);
  assert.ok(progress.length >= 1);
  assert.ok(progress.every((v) => typeof v === 'number' && Number.isFinite(v) && v <= 1), String(progress));
});

test('a WAV outside the work folder is refused with the guard\'s text', { skip }, async () => {
  await assert.rejects(
    host.platform.transcribe({ wavPath: '/tmp/audio.wav', outBase: join(host.workDir, 'es'), onProgress: () => {} }),
    (error) => String(error.message ?? error).includes('Ruta fuera de la carpeta de trabajo'),
  );
});
