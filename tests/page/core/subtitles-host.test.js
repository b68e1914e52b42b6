// The subtitle step on the real host: the tiny model downloaded from the service double over
// loopback HTTPS, real ffprobe and ffmpeg on clips made here, the real whisper-cli beside the
// test build's command pipe, and the laid-out subtitles file in the job's work folder.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, mkdirSync, readFileSync, statSync } from 'node:fs';
import { join } from 'node:path';

import { speechClip, speechSkip as skip, startSpeechHost, stopSpeechHost } from '../../support/speech-host.js';
import { DEFAULT_WORDS } from '../../support/tiny-model.js';
import { probeFile } from '../../../src/core/convert.js';
import { newJob } from '../../../src/core/queue.js';
import { Studio } from '../../../src/core/studio.js';
import { createSubtitleStep } from '../../../src/core/subtitle-step.js';
import { checkVtt, parseVtt } from '../../../src/core/vtt.js';

const SLUG = 'radio-sur';
let host;

before(async () => {
  if (!skip) host = await startSpeechHost();
});
after(() => stopSpeechHost(host));

const clip = (name, options) => speechClip(host.home, name, options);

async function jobFor(studio, id, source) {
  const probe = await probeFile(host.platform, source);
  const job = { ...newJob({ id, appSlug: SLUG, path: source, stat: statSync(source), probe }), status: 'uploading', wantsSubtitles: true };
  studio.state.jobs.push(job);
  const outDir = host.platform.workDir(id);
  mkdirSync(outDir, { recursive: true });
  return { job, outDir };
}

test('a 5 s clip with audio gets laid-out Spanish subtitles from the real engine', { skip }, async () => {
  const { platform } = host;
  const studio = new Studio({ platform, base: platform.apiBase });
  studio.state.apps = [{ slug: SLUG, subtitlesEnabled: true }];
  const reports = [];
  const step = createSubtitleStep(studio, {
    save: () => studio.save(),
    changed: () => {},
    report: (_, progress) => reports.push(progress),
  });

  assert.deepEqual(await studio.speechStatus(), { engine: true, model: false });
  await studio.downloadModel({ onProgress: () => {} });
  assert.deepEqual(await studio.speechStatus(), { engine: true, model: true });

  const { job, outDir } = await jobFor(studio, 'con-audio', await clip('con-audio.mp4', { audio: true }));
  await step.ensureSubtitles(job, outDir, new AbortController().signal);
  assert.equal(job.subtitlesError, null);
  const path = join(outDir, 'subtitles', 'es.vtt');
  const text = readFileSync(path, 'utf8');
  assert.equal(job.subtitleBytes, statSync(path).size);
  assert.equal(checkVtt(text), job.subtitleBytes);
  // The engine's one-word cues became one readable block.
  assert.deepEqual(parseVtt(text).map((cue) => cue.text), [DEFAULT_WORDS.join(' ')]);
  assert.equal(existsSync(join(outDir, 'audio')), false);
  assert.ok(reports.length >= 2 && reports.every((r) => r.step === 'subtitles' && Number.isFinite(r.fraction)));

  const silent = await jobFor(studio, 'sin-audio', await clip('sin-audio.mp4', { audio: false }));
  await step.ensureSubtitles(silent.job, silent.outDir, new AbortController().signal);
  assert.equal(silent.job.subtitlesError, 'El video no tiene audio');
  assert.equal(silent.job.subtitleBytes, null);
});
