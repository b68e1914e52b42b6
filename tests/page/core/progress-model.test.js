import { test } from 'node:test';
import assert from 'node:assert/strict';

import { createServiceDouble } from '../../double/index.js';
import { expectedOutputBytes, originalWeight, overall, queueOverall, STAGE_WEIGHTS } from '../../../src/core/overall.js';
import { newJob } from '../../../src/core/queue.js';
import {
  OFFLINE_MESSAGE,
  STAGE_TITLES,
  clock,
  encoderTag,
  headline,
  humanError,
  megabytesPerSecond,
  qualityRows,
  queuedText,
  shortEta,
  stages,
  times,
} from '../../../src/core/stages.js';
import { Studio } from '../../../src/core/studio.js';
import { snapshot, transitions } from '../../../src/core/transitions.js';
import { createFakePlatform } from '../../support/fake-platform.js';

const PROBE = { durationSec: 100, width: 1920, height: 1080, fps: 30, hasAudio: true, videoCodec: 'h264' };
const CONVERSION = {
  renditions: [{ name: '1080p' }],
  files: [{ path: 'master.m3u8', size: 1_000_000 }, { path: '1080p/seg_00001.ts', size: 99_000_000 }],
  segmentSec: 6,
  encoder: 'libx264',
};
const BACKUP_HINT = 'Puede seguir en segundo plano. No cierres Studio.';

const jobOf = (fields = {}) => ({
  ...newJob({ id: fields.id ?? 'j1', appSlug: 'radio-sur', path: '/v/clip_final.mp4', stat: { size: 200_000_000, mtimeMs: 1 }, probe: PROBE }),
  ...fields,
});
const states = (list) => Object.fromEntries(list.map((s) => [s.key, s.state]));
const byKey = (list, key) => list.find((s) => s.key === key);
const conversionProgress = (fraction, step = '1080p', extra = {}) => ({
  fraction,
  step,
  etaSec: 60,
  encoder: 'libx264',
  hardware: false,
  renditions: [],
  ...extra,
});

test('stages and overall: states, weights, percent and step of each place a job can stand', () => {
  const P = 'pending';
  const A = 'active';
  const D = 'done';
  const S = 'skipped';
  const E = 'error';
  // [name, job fields, progress, original progress, states of the seven stages, total weight, percent, current, step, steps]
  const cases = [
    ['a draft without a backup', {}, null, null, [D, P, P, P, S, P, P], 92, 0, 'analyze', 1, 6],
    ['converting at half', { status: 'converting' }, conversionProgress(0.5), null, [D, A, P, P, S, P, P], 92, 33, 'convert', 2, 6],
    ['queued with a conversion that survived', { status: 'queued', conversion: CONVERSION }, null, null, [D, D, D, P, S, P, P], 92, 65, 'upload', 4, 6],
    ['queued without a conversion', { status: 'queued' }, null, null, [D, P, P, P, S, P, P], 92, 3, 'convert', 2, 6],
    ['making the thumbnails', { status: 'converting' }, conversionProgress(0.96, 'miniaturas'), null, [D, D, A, P, S, P, P], 92, 63, 'images', 3, 6],
    ['uploading at a quarter', { status: 'uploading', conversion: CONVERSION }, { fraction: 0.25 }, null, [D, D, D, A, S, P, P], 92, 73, 'upload', 4, 6],
    ['finalizing', { status: 'finalizing', conversion: CONVERSION }, null, null, [D, D, D, D, S, A, P], 92, 97, 'verify', 5, 6],
    ['done', { status: 'done' }, null, null, [D, D, D, D, S, D, D], 92, 100, 'ready', 6, 6],
    ['failed while uploading', { status: 'error', errorStage: 'uploading', error: 'HTTP 500' }, null, null, [D, D, D, E, S, P, P], 92, 65, 'upload', 4, 6],
    ['failed before converting', { status: 'error', errorStage: null, error: 'x' }, null, null, [D, E, P, P, S, P, P], 92, 3, 'convert', 2, 6],
    ['cancelled', { status: 'cancelled', conversion: CONVERSION }, null, null, [D, P, P, P, S, P, P], 92, 0, 'analyze', 1, 6],
    // A backup asked for counts from the start, weighed 30 x 200 MB / 100 MB = 60.
    ['a draft that keeps its original', { keepOriginal: true, conversion: CONVERSION }, null, null, [D, P, P, P, P, P, P], 152, 0, 'analyze', 1, 7],
    [
      'done, its backup half sent',
      { status: 'done', original: { videoId: 'v', bytes: 200_000_000, partSize: 1, parts: 4, done: [], status: 'uploading', error: null } },
      null,
      { fraction: 0.5, sentBytes: 100_000_000, totalBytes: 200_000_000, speedBps: 2_500_000, partsDone: 2, parts: 4, etaSec: 40 },
      [D, D, D, D, A, D, D],
      92 + originalWeight(200_000_000, expectedOutputBytes(jobOf())),
      Math.floor((100 * (92 + 0.5 * originalWeight(200_000_000, 100 * 1_050_000))) / (92 + originalWeight(200_000_000, 100 * 1_050_000))),
      'original',
      5,
      7,
    ],
  ];
  for (const [name, fields, progress, backup, expected, total, percent, current, step, steps] of cases) {
    const job = jobOf(fields);
    const result = overall(job, progress, backup, {}, 'America/Santiago');
    assert.deepEqual(Object.values(states(result.list)), expected, name);
    assert.deepEqual(result.list.map((s) => s.key), Object.keys(STAGE_TITLES), name);
    const weights = result.list
      .filter((s) => s.state !== 'skipped' && s.key !== 'ready')
      .reduce((sum, s) => sum + (s.key === 'original' ? originalWeight(job.original?.bytes ?? job.sourceBytes, expectedOutputBytes(job)) : STAGE_WEIGHTS[s.key]), 0);
    assert.equal(weights, total, name);
    assert.equal(result.percent, percent, name);
    assert.equal(result.current.key, current, name);
    assert.deepEqual([result.step, result.steps], [step, steps], name);
  }
  assert.equal(overall(jobOf({ status: 'converting' }), conversionProgress(0.5), null).fraction, 30.5 / 92);
});

test('stage messages: analysis line, active texts, offline wait, failures, backup and ready texts', () => {
  const draft = jobOf({ trim: { startSec: 10, endSec: 70 }, sourceBytes: 3 * 1024 ** 3 });
  assert.equal(stages(draft)[0].message, 'Duración 1 min 40 s · se subirá 1 min 0 s · 1920×1080 · con audio · pesa 3,0 GB');
  assert.equal(stages(jobOf({ probe: { ...PROBE, hasAudio: false } }))[0].message, 'Duración 1 min 40 s · 1920×1080 · sin audio · pesa 191 MB');

  const converting = jobOf({ status: 'converting' });
  assert.equal(byKey(stages(converting, null), 'convert').message, 'Preparando tu video…');
  assert.equal(byKey(stages(converting, null), 'convert').fraction, null);
  assert.equal(byKey(stages(converting, conversionProgress(0.2)), 'convert').message, '');

  const thumbs = byKey(stages(converting, conversionProgress(0.97, 'miniaturas')), 'images');
  assert.deepEqual(thumbs, {
    key: 'images',
    title: 'Portada y miniaturas',
    state: 'active',
    message: 'Sacamos la portada y las miniaturas para adelantar el video.',
    // The conversion's fraction spans the whole conversion: the thumbnails' own amount is unknown.
    fraction: null,
  });
  const subtitles = byKey(stages(converting, { step: 'subtitles', fraction: 0.4 }), 'images');
  assert.deepEqual([subtitles.title, subtitles.message, subtitles.fraction], ['Subtítulos', 'Escribiendo los subtítulos en este computador.', 0.4]);

  const uploading = jobOf({ status: 'uploading', conversion: CONVERSION });
  assert.equal(byKey(stages(uploading, null), 'upload').message, 'Conectando con Mirelo…');
  const upload = { fraction: 0.5, sentBytes: 50 * 1024 ** 2, totalBytes: 100 * 1024 ** 2, etaSec: 9, filesDone: 3, filesTotal: 12, speedBps: 12_345_678 };
  assert.equal(byKey(stages(uploading, upload), 'upload').message, '3 de 12 archivos · 50 MB de 100 MB · 12,3 MB/s');
  assert.equal(byKey(stages(uploading, { ...upload, speedBps: null }), 'upload').message, '3 de 12 archivos · 50 MB de 100 MB');
  const offline = byKey(stages(uploading, upload, null, { job: true }), 'upload');
  assert.deepEqual([offline.state, offline.waiting, offline.message, offline.fraction], ['active', true, OFFLINE_MESSAGE, 0.5]);

  const verify = byKey(stages(jobOf({ status: 'finalizing' }), { fraction: 0.9 }), 'verify');
  assert.deepEqual([verify.message, verify.fraction], ['Mirelo revisa que todo haya llegado bien. Toma unos segundos.', null]);

  const failed = byKey(stages(jobOf({ status: 'error', errorStage: 'converting', error: 'ffmpeg falló: roto' })), 'convert');
  assert.deepEqual([failed.state, failed.retry, failed.message], ['error', true, 'No pudimos convertir este archivo. Puede estar dañado o en un formato poco común.']);

  const backup = (original, progress, waiting = {}, fields = {}) =>
    byKey(stages(jobOf({ status: 'done', original, ...fields }), null, progress, waiting), 'original');
  const record = { videoId: 'v', bytes: 5 * 1024 ** 2, partSize: 1024 ** 2, parts: 5, done: [], error: null };
  const sending = { fraction: 0.4, sentBytes: 2 * 1024 ** 2, totalBytes: 5 * 1024 ** 2, speedBps: 1_500_000, partsDone: 2, parts: 5, etaSec: 3 };
  const backupCases = [
    ['waiting for the renditions', { ...record, status: 'waiting' }, null, {}, { state: 'pending', message: 'Se guardará cuando las calidades estén arriba.' }],
    ['preparing', { ...record, status: 'pending' }, null, {}, { state: 'active', message: 'Preparando el respaldo…', fraction: null, hint: BACKUP_HINT, waiting: false }],
    ['sending', { ...record, status: 'uploading' }, sending, {}, { state: 'active', message: 'parte 3 de 5 · 2 MB de 5 MB · 1,5 MB/s', fraction: 0.4, hint: BACKUP_HINT, waiting: false }],
    ['last part sent', { ...record, status: 'uploading' }, { ...sending, partsDone: 5 }, {}, { message: 'parte 5 de 5 · 2 MB de 5 MB · 1,5 MB/s' }],
    ['waiting for the network', { ...record, status: 'uploading' }, sending, { original: true }, { state: 'active', waiting: true, message: OFFLINE_MESSAGE }],
    ['stored', { ...record, status: 'stored' }, null, {}, { state: 'done', message: 'Respaldo guardado (5 MB).' }],
    ['failed, retryable', { ...record, status: 'failed', error: 'Sin conexión con Mirelo: x' }, null, {}, { state: 'error', retry: true, message: 'Se cortó la conexión. Revisa internet y reintenta.' }],
    ['failed for good', { ...record, status: 'failed', permanent: true, error: 'El archivo original cambió o ya no está donde lo elegiste' }, null, {}, { state: 'error', retry: false }],
    ['cancelled', { ...record, status: 'cancelled' }, null, {}, { state: 'skipped' }],
    ['stopping', { ...record, status: 'stopping' }, null, {}, { state: 'pending' }],
  ];
  for (const [name, original, progress, waiting, expected] of backupCases) {
    const stage = backup(original, progress, waiting);
    for (const [field, value] of Object.entries(expected)) assert.deepEqual(stage[field], value, `${name}: ${field}`);
  }

  const ready = (fields) => byKey(stages(jobOf({ status: 'done', ...fields }), null, null, {}, 'America/Santiago'), 'ready').message;
  assert.equal(ready({ published: true }), '¡Publicado! Ya se puede ver en tu app y tu TV.');
  assert.match(ready({ publishAt: '2030-03-05T18:30:00Z' }), /^¡Listo! Se publicará solo: .*2030, 15:30\.$/);
  assert.equal(ready({}), '¡Listo! Tu video está en Mirelo, todavía oculto. Publícalo cuando quieras.');
  assert.equal(byKey(stages(jobOf({ status: 'finalizing', published: true })), 'ready').state, 'pending');
});

test('a backup is a stage only when it will run: asked for and offered by the app', () => {
  const cases = [
    // [keepOriginal, originals offered, status, backup state, steps, total weight]
    [true, true, 'draft', 'pending', 7, 92 + 30],
    [true, false, 'draft', 'skipped', 6, 92],
    [false, true, 'queued', 'skipped', 6, 92],
    [true, true, 'done', 'skipped', 6, 92],
  ];
  for (const [keepOriginal, originals, status, state, steps] of cases) {
    // No sizes known: the backup weighs 30.
    const job = jobOf({ keepOriginal, status, sourceBytes: 0 });
    const result = overall(job, null, null, {}, undefined, { originals });
    assert.equal(byKey(result.list, 'original').state, state, `${keepOriginal} ${originals} ${status}`);
    assert.equal(result.steps, steps);
  }
  // Not offered: a queued job with its conversion done is at 65 %, as without a backup.
  const queued = jobOf({ keepOriginal: true, status: 'queued', conversion: CONVERSION });
  assert.equal(overall(queued, null, null, {}, undefined, { originals: false }).percent, 65);
  assert.equal(overall(queued, null, null, {}, undefined, { originals: true }).percent, Math.floor((60 / (92 + 60)) * 100));
});

test('backup weight and expected converted size', () => {
  const cases = [
    [2e9, 5e8, 60],
    [1e8, 1e9, 5],
    [1e9, 1e9, 30],
    [3e8, 6e8, 15],
    [0, 1e9, 30],
    [1e9, 0, 30],
  ];
  for (const [original, output, weight] of cases) assert.equal(originalWeight(original, output), weight, `${original} ${output}`);
  assert.equal(expectedOutputBytes(jobOf({ conversion: CONVERSION, outputBytes: 5 })), 100_000_000);
  assert.equal(expectedOutputBytes(jobOf({ outputBytes: 7_000_000 })), 7_000_000);
  assert.equal(expectedOutputBytes(jobOf({ trim: { startSec: 0, endSec: 10 } })), 10_500_000);
});

test('texts: time left, clock, speeds, failures, headline, queue line', () => {
  const table = [
    [shortEta, null, 'calculando…'],
    [shortEta, undefined, 'calculando…'],
    [shortEta, 20, '~1 min'],
    [shortEta, 150, '~3 min'],
    [shortEta, 3600, '~1 h 0 min'],
    [shortEta, 5400, '~1 h 30 min'],
    [clock, 59.4, '59 s'],
    [clock, 59.6, '1 min 0 s'],
    [clock, 3725, '1 h 2 min'],
    [times, 5.94, '5,9×'],
    [times, 2, '2×'],
    [times, 0, ''],
    [times, null, ''],
    [megabytesPerSecond, 12_345_678, '12,3 MB/s'],
    [megabytesPerSecond, null, ''],
    [queuedText, 'Mi viaje', 'En cola · empieza cuando termine «Mi viaje»'],
    [queuedText, null, 'En cola · empieza en un momento'],
  ];
  for (const [fn, input, expected] of table) assert.equal(fn(input), expected, `${fn.name}(${input})`);

  const errors = [
    ['ffmpeg falló: moov atom not found', 'No pudimos convertir este archivo. Puede estar dañado o en un formato poco común.'],
    ['ffprobe falló: x', 'No pudimos convertir este archivo. Puede estar dañado o en un formato poco común.'],
    ['Sin conexión con Mirelo: timeout', 'Se cortó la conexión. Revisa internet y reintenta.'],
    ['TypeError: fetch failed', 'Se cortó la conexión. Revisa internet y reintenta.'],
    ['Failed to fetch', 'Se cortó la conexión. Revisa internet y reintenta.'],
    ['Load failed', 'Se cortó la conexión. Revisa internet y reintenta.'],
    ['No te alcanza el saldo o el pack. Revísalo en Biblioteca.', 'No te alcanza el saldo o el pack. Revísalo en Biblioteca.'],
    [null, ''],
  ];
  for (const [message, shown] of errors) assert.deepEqual(humanError(message), { message: shown });

  const base = { step: 2, steps: 7, title: 'Convirtiendo', percent: 13, etaSec: 50 };
  assert.equal(headline(base), 'Paso 2 de 7: Convirtiendo · 13 % · ~1 min');
  assert.equal(headline({ ...base, etaSec: null }), 'Paso 2 de 7: Convirtiendo · 13 % · calculando…');
  assert.equal(headline({ ...base, state: 'waiting' }), 'Paso 2 de 7: Convirtiendo · 13 % · esperando conexión');
  const failed = overall(jobOf({ status: 'error', errorStage: 'uploading', error: 'x' }), null, null);
  assert.equal(
    headline({ step: failed.step, steps: failed.steps, title: failed.current.title, percent: failed.percent, state: failed.current.state }),
    'Paso 4 de 6: Subiendo a Mirelo · se detuvo',
  );
});

test('quality rows and the encoder line of a conversion record', () => {
  const progress = {
    encoder: 'h264_nvenc',
    renditions: [
      { name: '1080p', width: 1920, height: 1080, fraction: 1, speed: 3.1 },
      { name: '720p', width: 1280, height: 720, fraction: 0.456, speed: 5.94 },
      { name: '360p', width: 640, height: 360, fraction: 0, speed: null },
      { name: '480p', width: 854, height: 480, fraction: 0, speed: 1 },
    ],
  };
  assert.deepEqual(qualityRows(progress), [
    { name: '1080p', use: 'para TV', fraction: 1, detail: 'lista' },
    { name: '720p', use: 'para teléfonos y tablets', fraction: 0.456, detail: '45 %' },
    { name: '360p', use: 'para conexiones lentas', fraction: 0, detail: 'en espera' },
    { name: '480p', use: '', fraction: 0, detail: '0 %' },
  ]);
  assert.deepEqual(encoderTag(progress), { hardware: true, text: 'GPU activa · 5,9×' });
  assert.deepEqual(encoderTag({ ...progress, encoder: 'libx264' }), { hardware: false, text: 'Con el procesador · 5,9×' });
  assert.deepEqual(encoderTag({ encoder: 'libx264', renditions: [] }), { hardware: false, text: 'Con el procesador' });
  assert.deepEqual(encoderTag(null), { hardware: false, text: '' });
});

test('transitions between two looks at a card', () => {
  const look = (fields, progress, backup, waiting) => {
    const job = jobOf(fields);
    return snapshot(job, stages(job, progress, backup, waiting));
  };
  const converting = look({ status: 'converting' }, conversionProgress(0.7));
  const thumbs = look({ status: 'converting' }, conversionProgress(0.97, 'miniaturas'));
  const original = { videoId: 'v', bytes: 1, done: [], status: 'pending', error: null };
  const uploading = look({ status: 'uploading', original: { ...original, status: 'waiting' } }, { fraction: 0.9 });
  const verifying = look({ status: 'finalizing', original }, null);
  const cases = [
    ['the first look', null, converting, []],
    ['nothing ended', converting, converting, []],
    ['conversion ended', converting, thumbs, [{ type: 'stage', stage: 'convert', next: 'images', text: '✓ Conversión lista · creando la portada' }]],
    ['upload ended, verify and backup active', uploading, verifying, [{ type: 'stage', stage: 'upload', next: 'verify', text: '✓ Subida lista · verificando en Mirelo' }]],
    ['done', verifying, look({ status: 'done', original }), [{ type: 'finished', text: '✓ «Mi video» está listo' }]],
    ['failed', thumbs, look({ status: 'error', errorStage: 'converting', error: 'x' }), [{ type: 'failed', text: '«Mi video» se detuvo. Revisa el detalle.' }]],
    [
      'only the backup ended',
      look({ status: 'done', original: { ...original, status: 'uploading' } }),
      look({ status: 'done', original: { ...original, status: 'stored' } }),
      [{ type: 'stage', stage: 'original', next: null, text: '✓ Original guardado' }],
    ],
  ];
  for (const [name, before, after, events] of cases) assert.deepEqual(transitions(before, after, 'Mi video'), events, name);
  assert.equal(transitions(verifying, look({ status: 'done' }))[0].text, '✓ «Tu video» está listo');
});

test('queue percent weighs each job by its clip', () => {
  const a = jobOf({ probe: { ...PROBE, durationSec: 60 } });
  const b = jobOf({ probe: { ...PROBE, durationSec: 180 } });
  const none = jobOf({ probe: { ...PROBE, durationSec: 0 } });
  const fractions = new Map([[a, 1], [b, 0], [none, 0.5]]);
  assert.equal(queueOverall([a, b], (job) => fractions.get(job)), 25);
  assert.equal(queueOverall([none], (job) => fractions.get(job)), 50);
  assert.equal(queueOverall([], () => 1), 0);
});

async function hub(jobs, { originals = false } = {}) {
  const { platform } = createFakePlatform({ double: createServiceDouble() });
  const studio = new Studio({ platform, base: platform.apiBase });
  studio.state.jobs = jobs;
  studio.state.apps = [{ slug: 'radio-sur', role: 'owner', originalsEnabled: originals }];
  return studio;
}

test('Studio: overall, time left and the queue summary, from this run\'s work only', async () => {
  const drafts = [jobOf({ id: 'd1' }), jobOf({ id: 'd2' })];
  const done = jobOf({ id: 'ok', status: 'done' });
  const converting = jobOf({ id: 'c', status: 'converting' });
  const studio = await hub([...drafts, done, converting]);

  let summary = studio.summary();
  assert.deepEqual([summary.total, summary.done, summary.jobs.map((j) => j.id), summary.etaSec], [2, 1, ['ok', 'c'], null]);
  // Equal clips: (100 % + 3 / 92) / 2.
  assert.equal(summary.percent, Math.floor(100 * (1 + 3 / 92) / 2));
  assert.equal(studio.remaining('c'), null);

  // The conversion's own estimate (made only from this run's work) is used as it is.
  studio.progress.set('c', conversionProgress(0.5, '1080p', { etaSec: 42 }));
  assert.equal(studio.remaining('c'), 42);
  assert.equal(studio.summary().etaSec, 42);
  assert.equal(studio.summary().percent, Math.floor(100 * (1 + 30.5 / 92) / 2));
  assert.equal(studio.overall('c').current.key, 'convert');

  // An upload rate adds the upload of the expected bytes: 100 s x 1,050,000 B at 1,050,000 B/s.
  studio.rates.upload = 1_050_000;
  assert.equal(studio.remaining('c'), 142);
  // Before the conversion has an estimate nothing can be told, unless a known conversion rate
  // guesses: 100 s at 4x.
  studio.progress.set('c', conversionProgress(0.01, '1080p', { etaSec: null }));
  assert.equal(studio.remaining('c'), null);
  studio.rates.convert = 4;
  assert.equal(studio.remaining('c'), 125);

  const table = [
    ['queued, conversion kept', { status: 'queued', conversion: CONVERSION }, null, 100_000_000 / 1_050_000],
    ['queued, nothing made', { status: 'queued' }, null, 25 + 100],
    ['uploading with its own estimate', { status: 'uploading', conversion: CONVERSION }, { fraction: 0.2, etaSec: 17 }, 17],
    ['uploading before an estimate', { status: 'uploading', conversion: CONVERSION }, { fraction: 0 }, 100_000_000 / 1_050_000],
    ['finalizing', { status: 'finalizing' }, null, 5],
    ['draft', {}, null, null],
    ['failed', { status: 'error', errorStage: 'uploading' }, null, null],
  ];
  for (const [name, fields, progress, seconds] of table) {
    const job = jobOf({ id: 'x', ...fields });
    studio.state.jobs = [job];
    studio.progress.clear();
    if (progress) studio.progress.set('x', progress);
    assert.equal(studio.remaining('x'), seconds, name);
  }

  // A done job's time left is its backup's.
  studio.state.jobs = [done];
  assert.equal(studio.remaining('ok'), null);
  studio.originalProgress.set('ok', { etaSec: 33 });
  assert.equal(studio.remaining('ok'), 33);
  assert.equal(studio.summary().etaSec, null, 'everything done: nothing left to estimate');
});

test('Studio.overall reads the waiting marks, the zone and whether the app keeps originals', async () => {
  const job = jobOf({ id: 'u', status: 'uploading', keepOriginal: true, conversion: CONVERSION });
  const studio = await hub([job], { originals: true });
  assert.equal(studio.overall('u').steps, 7);
  studio.waiting.add('u');
  const upload = byKey(studio.overall('u').list, 'upload');
  assert.deepEqual([upload.waiting, upload.message], [true, OFFLINE_MESSAGE]);

  const off = await hub([jobOf({ id: 'u', keepOriginal: true })], { originals: false });
  assert.equal(off.overall('u').steps, 6);
  assert.throws(() => off.overall('nope'), { message: 'Video no encontrado en la cola' });
});
