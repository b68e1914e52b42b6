// The hub's subtitles on this computer with the fake platform: engine status, model download,
// the job's choice, the pipeline step between conversion and upload, and the local copy. Files
// are real, in a temporary data folder; ffmpeg and the engine are stand-ins.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, statSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

import { newJob } from '../../../src/core/queue.js';
import { Studio } from '../../../src/core/studio.js';
import { createSubtitleStep } from '../../../src/core/subtitle-step.js';
import { createFakePlatform } from '../../support/fake-platform.js';
import { engineVtt, fakeSpeech } from '../../support/fake-speech.js';

const SLUG = 'radio-sur';
const PROBE = { durationSec: 60, width: 1280, height: 720, fps: 30, hasAudio: true, videoCodec: 'h264' };
const GOOD_VTT = 'WEBVTT\n\n00:00:00.000 --> 00:00:01.000\nYa estaba hecho.\n';

async function setup(t, { job: fields = {}, flag = true, overrides = {} } = {}) {
  const dataDir = mkdtempSync(join(tmpdir(), 'mirelo-subs-'));
  t.after(() => rmSync(dataDir, { recursive: true, force: true }));
  const speech = fakeSpeech(dataDir, { vtt: engineVtt([['Hola', 0, 0.4], ['Chiloé.', 0.4, 1]]) });
  const { platform, host } = createFakePlatform({
    dataDir,
    stateText: JSON.stringify({ version: 1, appSlug: SLUG, jobs: [] }),
    overrides: { ...speech.overrides, ...overrides },
  });
  const events = [];
  const studio = new Studio({ platform, base: platform.apiBase, onChange: (e) => events.push(e) });
  await studio.load();
  studio.state.apps = [{ slug: SLUG, role: 'owner', subtitlesEnabled: flag }];
  const job = {
    ...newJob({ id: 'j1', appSlug: SLUG, path: '/videos/entrevista.mp4', stat: { size: 1, mtimeMs: 1 }, probe: PROBE }),
    status: 'uploading',
    wantsSubtitles: true,
    ...fields,
  };
  studio.state.jobs.push(job);
  // The step as the hub wires it: its progress goes to the hub's progress map.
  const reports = [];
  const step = createSubtitleStep(studio, {
    save: () => studio.save(),
    changed: () => studio.changed(),
    report: (j, progress) => {
      reports.push(progress);
      studio.progress.set(j.id, progress);
      studio.onChange({ type: 'progress', id: j.id });
    },
  });
  const outDir = platform.workDir('j1');
  mkdirSync(outDir, { recursive: true });
  const vttPath = join(outDir, 'subtitles', 'es.vtt');
  const savesBefore = () => host.saves.length;
  return { studio, step, job, host, speech, events, reports, outDir, vttPath, savesBefore };
}

const saved = (host) => JSON.parse(host.stateText).jobs[0];

test('the step makes the subtitles, with the job converting and the progress of its step', async (t) => {
  const { step, job, host, speech, reports, outDir, vttPath } = await setup(t, { job: { subtitlesError: 'antes', title: 'ENTREVISTA_EN_CHILOÉ.mp4' } });
  const seen = [];
  speech.engine.during = () => seen.push(job.status);
  await step.ensureSubtitles(job, outDir, new AbortController().signal);

  assert.deepEqual(seen, ['converting']);
  assert.deepEqual(speech.calls.find((c) => c.engine).engine.hint, 'Entrevista En Chiloé.');
  assert.deepEqual(reports, [0, 0, 0.5, 1].map((fraction) => ({ step: 'subtitles', fraction })));
  assert.equal(readFileSync(vttPath, 'utf8'), 'WEBVTT\n\n00:00:00.000 --> 00:00:01.000\nHola Chiloé.\n');
  assert.equal(job.subtitleBytes, statSync(vttPath).size);
  assert.equal(job.subtitlesError, null);
  assert.equal(existsSync(join(outDir, 'audio')), false);
  assert.equal(saved(host).subtitleBytes, job.subtitleBytes);
});

test('subtitles left by an earlier run are reused only when they pass the rules', async (t) => {
  const cases = [
    ['a finished file is reused as it is', GOOD_VTT, false],
    ['a file without cues is made again', 'WEBVTT\n\n00:00:00.000 --> 00:00:00.000\n\n', true],
    ['a file that is not WebVTT is made again', '00:00:00.000 --> 00:00:00.500\n Hola\n', true],
  ];
  for (const [name, text, remade] of cases) {
    await t.test(name, async (tt) => {
      const { step, job, host, speech, outDir, vttPath, savesBefore } = await setup(tt);
      mkdirSync(join(outDir, 'subtitles'));
      writeFileSync(vttPath, text);
      const before = savesBefore();
      await step.ensureSubtitles(job, outDir, new AbortController().signal);
      assert.equal(speech.calls.some((c) => c.engine), remade);
      assert.equal(job.subtitleBytes, statSync(vttPath).size);
      assert.equal(readFileSync(vttPath, 'utf8') === text, !remade);
      // A reuse is not a run of the step: nothing to save.
      assert.equal(host.saves.length > before, remade);
    });
  }
});

test('a failure is recorded in the job, leaves no subtitles or audio, and the job goes on', async (t) => {
  const cases = [
    ['no audio', { job: { probe: { ...PROBE, hasAudio: false } } }, () => {}, 'El video no tiene audio'],
    ['no engine', {}, (s) => { s.engine.available = false; }, 'Este equipo no tiene el motor de subtítulos'],
    ['no model', {}, (s) => { s.engine.model = false; }, 'Falta descargar el modelo de subtítulos'],
    ['the engine fails', {}, (s) => { s.engine.fail = 'El motor de subtítulos falló: boom'; }, 'El motor de subtítulos falló: boom'],
    ['ffmpeg fails', {}, (s) => { s.ffmpeg.code = 1; s.ffmpeg.stderr = 'Output file is empty'; }, 'ffmpeg falló: Output file is empty'],
    ['no speech', {}, (s) => { s.engine.vtt = engineVtt([['[Música]', 0, 3]]); }, 'No se reconoció voz en el audio'],
    ['the engine ends without its file', {}, (s) => { s.engine.writes = false; }, 'No such file or directory'],
  ];
  for (const [name, options, arrange, message] of cases) {
    await t.test(name, async (tt) => {
      const { step, job, host, speech, outDir, savesBefore } = await setup(tt, { ...options, job: { subtitleBytes: 99, ...options.job } });
      arrange(speech);
      const before = savesBefore();
      await step.ensureSubtitles(job, outDir, new AbortController().signal);
      assert.equal(job.subtitlesError, message);
      assert.equal(job.subtitleBytes, null);
      assert.equal(existsSync(join(outDir, 'subtitles')), false);
      assert.equal(existsSync(join(outDir, 'audio')), false);
      assert.ok(host.saves.length > before);
      assert.equal(saved(host).subtitlesError, message);
    });
  }
});

test('a job that does not want subtitles, or whose app has them off, skips the step', async (t) => {
  const cases = [
    ['not wanted', { job: { wantsSubtitles: false, subtitleBytes: 12 } }],
    ['flag off', { flag: false, job: { subtitleBytes: 12 } }],
  ];
  for (const [name, options] of cases) {
    await t.test(name, async (tt) => {
      const { step, job, host, speech, outDir, savesBefore } = await setup(tt, options);
      const before = savesBefore();
      await step.ensureSubtitles(job, outDir, new AbortController().signal);
      assert.equal(job.subtitleBytes, null);
      assert.deepEqual(speech.calls, []);
      assert.equal(host.saves.length, before);
    });
  }
});

test('a cancel during the engine stops the step: the abort goes on, nothing is left or recorded', async (t) => {
  const { step, job, speech, outDir } = await setup(t);
  const controller = new AbortController();
  speech.engine.during = () => {
    assert.equal(existsSync(join(outDir, 'audio', 'audio.wav')), true);
    controller.abort('cancel');
  };
  await assert.rejects(step.ensureSubtitles(job, outDir, controller.signal), { name: 'AbortError', message: 'Cancelado' });
  assert.equal(job.subtitlesError, null);
  assert.equal(job.subtitleBytes, null);
  assert.equal(existsSync(join(outDir, 'subtitles')), false);
  assert.equal(existsSync(join(outDir, 'audio')), false);
});

test('engine status and model download through the hub', async (t) => {
  const downloads = [];
  const { studio, events } = await setup(t, {
    overrides: {
      async downloadModel({ signal, onProgress }) {
        downloads.push(signal);
        onProgress?.(0.5);
        if (downloads.length > 1) throw new Error('La descarga llegó dañada. Inténtalo otra vez.');
        return null;
      },
    },
  });
  assert.deepEqual(await studio.speechStatus(), { engine: true, model: true });
  const signal = new AbortController().signal;
  const seen = [];
  const count = events.length;
  await studio.downloadModel({ signal, onProgress: (f) => seen.push(f) });
  assert.deepEqual([downloads[0], seen], [signal, [0.5]]);
  assert.deepEqual(events.slice(count), [{ type: 'state' }]);
  await assert.rejects(studio.downloadModel(), { message: 'La descarga llegó dañada. Inténtalo otra vez.' });

  const none = await setup(t, { overrides: { subtitleStatus: undefined } });
  assert.deepEqual(await none.studio.speechStatus(), { engine: false, model: false });
  const failing = await setup(t, { overrides: { subtitleStatus: async () => { throw new Error('falló'); } } });
  await assert.rejects(failing.studio.speechStatus(), { message: 'falló' });
});

test('setWantsSubtitles: only a draft or a cancelled job changes, saved and told', async (t) => {
  const cases = [['draft', true], ['cancelled', true], ['queued', false], ['converting', false], ['done', false]];
  for (const [status, changes] of cases) {
    await t.test(status, async (tt) => {
      const { studio, job, host, events } = await setup(tt, { job: { status, wantsSubtitles: false, subtitlesError: 'x' } });
      const before = host.saves.length;
      const told = events.length;
      await studio.setWantsSubtitles('j1', 1);
      assert.equal(job.wantsSubtitles, changes);
      assert.equal(job.subtitlesError, changes ? null : 'x');
      assert.equal(host.saves.length - before, changes ? 1 : 0);
      if (changes) assert.equal(saved(host).wantsSubtitles, true);
      // Where nothing changes, nothing is told either.
      assert.deepEqual(events.slice(told), changes ? [{ type: 'state' }] : []);
    });
  }
  const { studio } = await setup(t);
  await assert.rejects(studio.setWantsSubtitles('nadie', true));
});

test('the local copy of a video\'s subtitles', async (t) => {
  const { studio, step } = await setup(t);
  assert.equal(await studio.loadSubtitles('v42'), null);
  await step.keepSubtitles('v42', GOOD_VTT);
  const path = `${studio.platform.workDir('subs-v42')}/es.vtt`;
  assert.equal(readFileSync(path, 'utf8'), GOOD_VTT);
  assert.equal(await studio.loadSubtitles('v42'), GOOD_VTT);
  for (const bad of ['', '../v42', 'a/b', null]) {
    assert.equal(await studio.loadSubtitles(bad), null);
    await assert.rejects(step.keepSubtitles(bad, GOOD_VTT));
  }
});
