// Subtitles through a whole job on the real host: the person agrees to the model, which comes
// from the service double over loopback HTTPS; the job is converted by the real ffmpeg, the real
// whisper-cli writes the designed words, and the laid-out file travels with the video to the
// double, which keeps it as the video's subtitles. A clip without audio still becomes a video.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync } from 'node:fs';

import { speechClip, speechSkip as skip, startSpeechHost, stopSpeechHost } from '../../support/speech-host.js';
import { DEFAULT_WORDS } from '../../support/tiny-model.js';
import { Studio } from '../../../src/core/studio.js';
import { parseVtt } from '../../../src/core/vtt.js';

const SEED = 'ana@mirelo.test';
const SLUG = 'radio-sur';
let host;

before(async () => {
  if (!skip) host = await startSpeechHost();
});
after(() => stopSpeechHost(host));

const clip = (name, options) => speechClip(host.home, name, options);

async function finish(studio, path) {
  const job = await studio.addFile(path, { appSlug: SLUG });
  await studio.setWantsSubtitles(job.id, true);
  await studio.start(job.id);
  await studio.idle();
  return studio.job(job.id);
}

test('a job asked for subtitles uploads the engine\'s words with its video', { skip }, async () => {
  const { platform, double } = host;
  const studio = new Studio({ platform, base: platform.apiBase, retry: { baseMs: 20 }, previewMs: 600000 });
  await studio.load();
  await studio.sendCode(SEED);
  await studio.verifyCode(SEED, double.otpFor(SEED));

  // The consent's download: nothing is there until the person agrees.
  assert.deepEqual(await studio.speechStatus(), { engine: true, model: false });
  await studio.downloadModel({ onProgress: () => {} });
  assert.deepEqual(await studio.speechStatus(), { engine: true, model: true });

  const job = await finish(studio, await clip('Entrevista con audio.mp4', { audio: true }));
  assert.equal(job.status, 'done', job.error ?? '');
  assert.equal(job.subtitlesError, null);
  const video = double.videos(SLUG).find((v) => v.id === job.videoId);
  assert.equal(video.status, 'ready');
  const sent = video.files.get('subtitles/es.vtt')?.bytes.toString('utf8');
  assert.ok(sent, 'the subtitles went with the video');
  assert.deepEqual(parseVtt(sent).map((cue) => cue.text), [DEFAULT_WORDS.join(' ')]);
  // The local copy serves the editor when the service cannot be read.
  assert.equal(await studio.loadSubtitles(job.videoId), sent);
  assert.equal(existsSync(platform.workDir(job.id)), false, 'the work folder is gone');

  const silent = await finish(studio, await clip('Sin audio.mp4', { audio: false }));
  assert.equal(silent.status, 'done', silent.error ?? '');
  assert.equal(silent.subtitlesError, 'El video no tiene audio');
  const plain = double.videos(SLUG).find((v) => v.id === silent.videoId);
  assert.equal(plain.files.has('subtitles/es.vtt'), false);
});
