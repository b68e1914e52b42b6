import { test, beforeEach, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';

import { createServiceDouble } from '../double/index.js';
import { newJob } from '../../src/core/queue.js';
import { Studio } from '../../src/core/studio.js';
import { createJobCard, firstFrameAt } from '../../src/screens/uploads/job-card.js';
import { installDom, recordObjectUrls } from '../support/dom.js';
import { createFakePlatform } from '../support/fake-platform.js';

const SLUG = 'radio-sur';
const PROBE = { durationSec: 100, width: 1920, height: 1080, fps: 30, hasAudio: true, videoCodec: 'h264' };
const CONVERSION = {
  renditions: [{ name: '1080p' }],
  files: [{ path: 'master.m3u8', size: 1_000_000 }, { path: '1080p/seg_00001.ts', size: 99_000_000 }],
  segmentSec: 6,
  encoder: 'libx264',
};
const TEMPLATE = /<template id="job-template">([\s\S]*?)<\/template>/.exec(
  readFileSync(new URL('../../src/index.html', import.meta.url), 'utf8'),
)[1];

let cleanup;
let urls;
beforeEach(() => {
  cleanup = installDom({ html: `<p id="notice" hidden></p><template id="job-template">${TEMPLATE}</template><ol id="queue"></ol>` });
  urls = recordObjectUrls();
});
afterEach(async () => {
  urls.restore();
  await cleanup();
});

const settle = async () => {
  for (let i = 0; i < 10; i += 1) await new Promise((resolve) => setImmediate(resolve));
};
const jpeg = (text) => new Uint8Array([0xff, 0xd8, ...Buffer.from(text)]);
const jobOf = (fields = {}) => ({
  ...newJob({ id: 'j1', appSlug: SLUG, path: '/v/clip_final.mp4', stat: { size: 200_000_000, mtimeMs: 1 }, probe: PROBE }),
  title: 'Culto del domingo',
  ...fields,
});
const conversion = (fraction, step = '1080p', extra = {}) => ({
  fraction, step, etaSec: 60, encoder: 'libx264', hardware: false, renditions: [], ...extra,
});
const backup = (status, extra = {}) => ({
  videoId: 'v1', bytes: 200_000_000, partSize: 1, parts: 4, done: [], status, error: null, ...extra,
});

// A hub on the in-memory platform with the service double in process; its first frames wait
// for the test to answer them.
function hub(job, { progress, originalProgress, waiting = [] } = {}) {
  const { platform } = createFakePlatform({ double: createServiceDouble() });
  const studio = new Studio({ platform, base: platform.apiBase });
  studio.state.jobs = [job];
  studio.state.apps = [{ slug: SLUG, name: 'Radio Sur', role: 'owner', originalsEnabled: true }];
  if (progress) studio.progress.set(job.id, progress);
  if (originalProgress) studio.originalProgress.set(job.id, originalProgress);
  for (const key of waiting) studio.waiting.add(key);
  studio.frames = [];
  studio.frame = (id, atSec, name) => new Promise((resolve, reject) => studio.frames.push({ id, atSec, name, resolve, reject }));
  return studio;
}

function mount(studio, id = 'j1') {
  const card = document.getElementById('job-template').content.firstElementChild.cloneNode(true);
  document.getElementById('queue').append(card);
  const said = { toasts: [], confetti: 0, replays: [], renders: 0, runs: [] };
  const display = createJobCard({
    studio,
    id,
    card,
    render: () => { said.renders += 1; },
    run: (fn) => { said.runs.push(fn); },
    toast: (text) => said.toasts.push(text),
    confetti: (target) => { assert.equal(target, card); said.confetti += 1; },
    replay: (el, name) => said.replays.push([el.dataset.key ?? 'card', name]),
  });
  const row = (key) => card.querySelector(`.step[data-key="${key}"]`);
  return { card, display, said, row };
}

const visibleKeys = (card) => [...card.querySelectorAll('.step')].filter((el) => !el.hidden).map((el) => el.dataset.key);
const nowKeys = (card) => [...card.querySelectorAll('.step.now')].filter((el) => !el.hidden).map((el) => el.dataset.key);
const shown = (el) => Boolean(el) && !el.hidden;

test('the card\'s rows for each place a job can stand', async (t) => {
  const ALL6 = ['analyze', 'convert', 'images', 'upload', 'verify', 'ready'];
  const ALL7 = ['analyze', 'convert', 'images', 'upload', 'original', 'verify', 'ready'];
  // [name, job fields, hub extras, visible rows, rows marked now, active row with its bar
  //  [key, percent text, aria-valuenow or null], overall (null hidden, else [data-state, title])]
  const cases = [
    ['a draft', {}, {}, ['analyze'], ['analyze'], null, null],
    ['a cancelled job', { status: 'cancelled', conversion: CONVERSION }, {}, ['analyze'], ['analyze'], null, null],
    ['queued, nothing running', { status: 'queued' }, {}, ALL6, [], null, ['active', 'En cola · empieza en un momento']],
    [
      'converting at half', { status: 'converting' }, { progress: conversion(0.5) }, ALL6, [],
      ['convert', '50 %', '50'], ['active', 'Paso 2 de 6: Convirtiendo · 33 % · ~1 min'],
    ],
    [
      'converting while the network is awaited', { status: 'converting' }, { progress: conversion(0.5), waiting: ['j1'] }, ALL6, ['convert'],
      ['convert', '', null], ['waiting', 'Paso 2 de 6: Convirtiendo · 33 % · esperando conexión'],
    ],
    ['making the thumbnails', { status: 'converting' }, { progress: conversion(0.96, 'miniaturas') }, ALL6, [], ['images', '', null], ['active', 'Paso 3 de 6: Portada y miniaturas · 63 % · ~1 min']],
    [
      'uploading a quarter', { status: 'uploading', conversion: CONVERSION },
      { progress: { fraction: 0.25, sentBytes: 25_000_000, totalBytes: 100_000_000, filesDone: 1, filesTotal: 4, speedBps: 0, etaSec: 90 } },
      ALL6, [], ['upload', '25 %', '25'], ['active', 'Paso 4 de 6: Subiendo a Mirelo · 73 % · ~2 min'],
    ],
    ['verifying', { status: 'finalizing', conversion: CONVERSION }, {}, ALL6, [], ['verify', '', null], ['active', 'Paso 5 de 6: Verificando en Mirelo · 97 % · ~1 min']],
    [
      'failed while uploading', { status: 'error', errorStage: 'uploading', error: 'HTTP 500', conversion: CONVERSION }, {}, ALL6, ['upload'],
      null, ['error', 'Paso 4 de 6: Subiendo a Mirelo · se detuvo'],
    ],
    ['done and published', { status: 'done', published: true, conversion: CONVERSION }, {}, ALL6, ['ready'], null, null],
    [
      'done, its original being saved', { status: 'done', conversion: CONVERSION, original: backup('uploading') },
      { originalProgress: { fraction: 0.5, sentBytes: 100_000_000, totalBytes: 200_000_000, speedBps: 0, partsDone: 2, parts: 4, etaSec: 200 } },
      ALL7, ['original', 'ready'], ['original', '50 %', '50'], ['active', 'Paso 5 de 7: Guardando el original · 80 % · ~3 min'],
    ],
    ['done, its backup failed', { status: 'done', conversion: CONVERSION, original: backup('failed', { error: 'HTTP 500' }) }, {}, ALL7, ['original', 'ready'], null, null],
  ];
  for (const [name, fields, extras, visible, now, active, overall] of cases) {
    await t.test(name, () => {
      const job = jobOf(fields);
      const { card, display, row } = mount(hub(job, extras));
      display.paint();
      assert.deepEqual(visibleKeys(card), visible);
      assert.deepEqual(nowKeys(card), now);
      const box = card.querySelector('.overall');
      if (overall === null) {
        assert.equal(box.hidden, true);
      } else {
        assert.equal(box.hidden, false);
        assert.deepEqual([box.dataset.state, card.querySelector('.overall-title').textContent], overall);
      }
      // Only the active stage (never ready) shows a bar; unknown bars tell no value.
      const bars = [...card.querySelectorAll('.step .step-body > .bar')].filter((el) => !el.hidden);
      if (!active) {
        assert.equal(bars.length, 0);
      } else {
        const [key, pct, value] = active;
        assert.equal(row(key).getAttribute('aria-current'), 'step');
        assert.deepEqual(bars, [row(key).querySelector('.step-body > .bar')]);
        assert.equal(row(key).querySelector('.step-pct').textContent, pct);
        assert.equal(bars[0].getAttribute('aria-valuenow'), value);
        assert.equal(bars[0].classList.contains('unknown'), value === null);
        assert.equal(bars[0].getAttribute('role'), 'progressbar');
      }
      // The retry of a failed stage, the backup's buttons only while it runs or failed.
      const retries = [...card.querySelectorAll('.step-retry')].filter((b) => shown(b) && shown(b.parentElement) && shown(b.closest('.step')));
      const failed = [...card.querySelectorAll('.step[data-state="error"]')].map((el) => el.dataset.key);
      assert.deepEqual(retries.map((b) => b.closest('.step').dataset.key), failed);
      const drop = card.querySelector('.step-drop');
      assert.equal(shown(drop) && shown(drop.parentElement), ['active', 'error'].includes(row('original').dataset.state));
      assert.equal(card.querySelector('.job-body').hidden, job.status === 'cancelled');
      assert.equal(card.querySelector('.steps-toggle').hidden, ['draft', 'cancelled', 'done'].includes(job.status));
      assert.equal(row('upload').querySelector('.bar').classList.contains('transfer'), true);
    });
  }
});

test('the ready row of a done job is shown with its outcome and the clip\'s length', async (t) => {
  const trim = { startSec: 10, endSec: 85.4 };
  const cases = [
    ['published', { published: true }, 'Publicado · 1:15', '¡Publicado! Ya se puede ver en tu app y tu TV.'],
    ['scheduled', { publishAt: '2031-05-04T15:00:00Z' }, 'En Mirelo · 1:15', /^¡Listo! Se publicará solo: .+\.$/],
    ['hidden', {}, 'En Mirelo · 1:15', '¡Listo! Tu video está en Mirelo, todavía oculto. Publícalo cuando quieras.'],
  ];
  for (const [name, fields, title, message] of cases) {
    await t.test(name, () => {
      const { card, display, row } = mount(hub(jobOf({ status: 'done', conversion: CONVERSION, trim, ...fields })));
      display.paint();
      const ready = row('ready');
      assert.deepEqual(nowKeys(card), ['ready']);
      assert.equal(ready.classList.contains('final'), true);
      assert.equal(ready.querySelector('.step-title').textContent, title);
      const text = ready.querySelector('.step-msg');
      assert.equal(text.hidden, false);
      if (message instanceof RegExp) assert.match(text.textContent, message);
      else assert.equal(text.textContent, message);
      // The folded list keeps the body: the ready row is what it shows.
      assert.equal(card.querySelector('.job-body').hidden, false);
    });
  }
});

test('what changed becomes at most one toast; the first paint says nothing', () => {
  const job = jobOf({ status: 'converting' });
  const studio = hub(job, { progress: conversion(0.5) });
  const { card, display, said, row } = mount(studio);
  display.paint();
  display.paint();
  assert.deepEqual(said.toasts, []);
  assert.deepEqual(said.replays, []);

  studio.progress.set('j1', conversion(0.97, 'miniaturas'));
  display.paint();
  assert.deepEqual(said.toasts, ['✓ Conversión lista · creando la portada']);
  assert.deepEqual(said.replays, [['convert', 'stamp'], ['images', 'unfold']]);

  // Skipping past the upload between two paints still gives one toast, for the stage that ended.
  job.status = 'finalizing';
  job.conversion = CONVERSION;
  studio.progress.delete('j1');
  display.paint();
  assert.equal(said.toasts.length, 2);
  assert.equal(said.toasts[1], '✓ Portada lista · verificando en Mirelo');

  job.status = 'done';
  display.paint();
  assert.deepEqual(said.toasts.slice(2), ['✓ «Culto del domingo» está listo']);
  assert.deepEqual(said.replays.filter(([key]) => key === 'card'), [['card', 'celebrate']]);
  assert.equal(said.confetti, 1);
  assert.equal(row('ready').classList.contains('now'), true);

  display.paint();
  assert.equal(said.toasts.length, 3);
  assert.equal(said.confetti, 1);

  // A card made for a job already done announces nothing.
  const late = mount(studio);
  late.display.paint();
  assert.deepEqual(late.said.toasts, []);
  assert.equal(late.said.confetti, 0);
  assert.ok(card.isConnected);
});

test('the first frame is taken inside the kept clip', async (t) => {
  // [name, trim, clip seconds from the probe, second asked]
  const cases = [
    ['whole video', null, 100, 1],
    ['a short video', null, 8, 0.4],
    ['trimmed', { startSec: 30, endSec: 40 }, 100, 30.5],
    ['trimmed long', { startSec: 12.5, endSec: 92.5 }, 100, 13.5],
  ];
  for (const [name, trim, durationSec, at] of cases) {
    await t.test(name, () => {
      const job = jobOf({ status: 'converting', trim, probe: { ...PROBE, durationSec } });
      assert.ok(Math.abs(firstFrameAt(job) - at) < 1e-9, `${firstFrameAt(job)} != ${at}`);
      const studio = hub(job, { progress: conversion(0.1) });
      mount(studio).display.paint();
      return settle().then(() => {
        assert.equal(studio.frames.length, 1);
        assert.equal(studio.frames[0].name, 'first');
        assert.ok(Math.abs(studio.frames[0].atSec - at) < 1e-9);
        assert.ok(studio.frames[0].atSec >= (trim?.startSec ?? 0));
      });
    });
  }
});

test('the live view: clip length over a skeleton, then the first frame, then the live previews', async () => {
  const job = jobOf({ status: 'converting', trim: { startSec: 5, endSec: 65 } });
  const studio = hub(job, {
    progress: conversion(0.3, '1080p', {
      renditions: [
        { name: '1080p', width: 1920, height: 1080, fraction: 0.3, speed: 2.5 },
        { name: '720p', width: 1280, height: 720, fraction: 0, speed: null },
      ],
    }),
  });
  const { card, display, said, row } = mount(studio);
  display.paint();
  const frame = row('convert').querySelector('.frame');
  const img = frame.querySelector('img.preview');
  assert.equal(frame.classList.contains('skeleton'), true);
  assert.equal(frame.querySelector('.frame-length').textContent, '1:00');
  assert.equal(img.hidden, true);
  assert.equal(img.alt, 'Cuadro del video');

  // Encoder tag without the hardware mark; one quality item per rendition.
  const tag = row('convert').querySelector('.gpu-tag');
  assert.equal(tag.hidden, false);
  assert.equal(tag.querySelector('[aria-hidden="true"]').hidden, true);
  assert.equal(tag.textContent.includes('Con el procesador · 2,5×'), true);
  const items = () => [...card.querySelectorAll('.qualities > li')];
  assert.deepEqual(items().map((li) => li.querySelector('.quality-name').textContent), ['1080p para TV', '720p para teléfonos y tablets']);
  assert.deepEqual(items().map((li) => li.querySelector('.quality-detail').textContent), ['30 %', 'en espera']);
  assert.deepEqual(items().map((li) => li.querySelector('.bar').getAttribute('aria-label')), ['Avance de 1080p', 'Avance de 720p']);
  const firstItem = items()[0];

  // Painting again asks nothing more; the frame's arrival renders the panel once.
  display.paint();
  await settle();
  assert.equal(studio.frames.length, 1);
  studio.frames[0].resolve(jpeg('first'));
  await settle();
  assert.equal(said.renders, 1);
  display.paint();
  assert.equal(frame.classList.contains('skeleton'), false);
  assert.equal(img.hidden, false);
  assert.equal(img.getAttribute('src'), 'blob:test/1');

  // Live previews replace it, each new picture releasing the previous address; the same bytes
  // are not set twice and the list is kept while its size holds.
  studio.images.set('j1', { preview: jpeg('live-1') });
  studio.progress.set('j1', conversion(0.5, '1080p', {
    encoder: 'h264_vaapi',
    renditions: [
      { name: '1080p', width: 1920, height: 1080, fraction: 1, speed: 3 },
      { name: '720p', width: 1280, height: 720, fraction: 0.2, speed: 4 },
    ],
  }));
  display.paint();
  display.paint();
  assert.equal(img.getAttribute('src'), 'blob:test/2');
  assert.deepEqual(urls.revoked, ['blob:test/1']);
  assert.equal(items()[0], firstItem);
  assert.deepEqual(items().map((li) => li.querySelector('.quality-detail').textContent), ['lista', '20 %']);
  assert.equal(tag.querySelector('[aria-hidden="true"]').hidden, false);

  // Once converted, the live view is gone and the poster shows in the images row.
  studio.progress.set('j1', conversion(0.97, 'miniaturas'));
  studio.images.set('j1', { preview: jpeg('live-1'), poster: jpeg('poster') });
  display.paint();
  assert.equal(row('convert').querySelector('.live').hidden, true);
  const poster = row('images').querySelector('img.poster');
  assert.equal(poster.hidden, false);
  assert.equal(poster.alt, 'Portada del video');
});

test('a failed first frame keeps the skeleton and is not asked again', async () => {
  const studio = hub(jobOf({ status: 'converting' }), { progress: conversion(0.1) });
  const { display, said, row } = mount(studio);
  display.paint();
  await settle();
  studio.frames[0].reject(new Error('ffmpeg falló'));
  await settle();
  display.paint();
  await settle();
  assert.equal(studio.frames.length, 1);
  assert.equal(said.renders, 0);
  assert.equal(row('convert').querySelector('.frame').classList.contains('skeleton'), true);
  assert.equal(row('convert').querySelector('.frame-length').textContent, '1:40');
});

test('a disposed card releases its pictures and ignores a frame still on its way', async () => {
  const job = jobOf({ status: 'converting' });
  const studio = hub(job, { progress: conversion(0.97, 'miniaturas') });
  studio.images.set('j1', { poster: jpeg('poster') });
  const first = mount(studio);
  first.display.paint();
  assert.deepEqual(urls.made, ['blob:test/1']);
  first.display.dispose();
  assert.deepEqual(urls.revoked, ['blob:test/1']);

  // A second card whose first frame arrives after it was disposed.
  studio.progress.set('j1', conversion(0.2));
  studio.images.delete('j1');
  const second = mount(studio);
  second.display.paint();
  await settle();
  second.display.dispose();
  studio.frames[0].resolve(jpeg('late'));
  await settle();
  assert.equal(second.said.renders, 0);
  second.display.paint();
  assert.equal(second.row('convert').querySelector('img.preview').hasAttribute('src'), false);
  assert.equal(urls.made.length, 1);
});

test('stage buttons call the hub, and the selected job in error gets the primary retry', () => {
  const job = jobOf({ status: 'error', errorStage: 'converting', error: 'ffmpeg falló: x', original: backup('failed', { error: 'HTTP 500' }) });
  const studio = hub(job);
  const calls = [];
  studio.start = (id) => calls.push(['start', id]);
  studio.retryOriginal = (id) => calls.push(['retryOriginal', id]);
  studio.cancelOriginal = (id) => calls.push(['cancelOriginal', id]);
  const { display, said, row } = mount(studio);
  display.paint();
  assert.equal(row('convert').querySelector('.step-msg').textContent, 'No pudimos convertir este archivo. Puede estar dañado o en un formato poco común.');
  assert.equal(row('convert').querySelector('.step-msg').classList.contains('error'), true);
  row('convert').querySelector('.step-retry').click();
  row('original').querySelector('.step-retry').click();
  row('original').querySelector('.step-drop').click();
  for (const fn of said.runs) fn();
  assert.deepEqual(calls, [['start', 'j1'], ['retryOriginal', 'j1'], ['cancelOriginal', 'j1']]);

  display.emphasize(true);
  assert.equal(row('convert').querySelector('.step-retry').classList.contains('ds-btn-primary'), true);
  assert.equal(row('original').querySelector('.step-retry').classList.contains('ds-btn-primary'), false);
  display.emphasize(false);
  assert.equal(row('convert').querySelector('.step-retry').classList.contains('ds-btn-secondary'), true);
});

test('the overall bar moves by a transform and is named', () => {
  const studio = hub(jobOf({ status: 'converting' }), { progress: conversion(0.5) });
  const { card, display } = mount(studio);
  display.paint();
  const total = card.querySelector('.overall .bar.total');
  assert.equal(total.getAttribute('aria-label'), 'Avance total del video');
  assert.equal(total.getAttribute('aria-valuenow'), '33');
  assert.match(total.firstElementChild.style.transform, /^translateX\(-66\.\d+%\)$/);
  assert.equal(total.firstElementChild.style.width, '');
});

test('a job no longer in the hub paints nothing', () => {
  const studio = hub(jobOf({ status: 'converting' }), { progress: conversion(0.5) });
  const { card, display } = mount(studio);
  display.paint();
  const before = card.querySelector('.overall-title').textContent;
  studio.state.jobs = [];
  display.paint();
  assert.equal(card.querySelector('.overall-title').textContent, before);
});

test('folded, a row the overall line does not name shows its own title', async (t) => {
  const saving = { originalProgress: { fraction: 0.5, sentBytes: 100_000_000, totalBytes: 200_000_000, speedBps: 0, partsDone: 2, parts: 4, etaSec: 200 } };
  const cases = [
    // [name, job fields, hub extras, rows marked now, rows named]
    ['done, its backup failed', { status: 'done', conversion: CONVERSION, original: backup('failed', { error: 'HTTP 500' }) }, {}, ['original', 'ready'], ['original']],
    ['verifying while the original is saved', { status: 'finalizing', conversion: CONVERSION, original: backup('uploading') }, saving, ['original'], ['original']],
    ['done, the original being saved is the headline', { status: 'done', conversion: CONVERSION, original: backup('uploading') }, saving, ['original', 'ready'], []],
    ['failed while uploading', { status: 'error', errorStage: 'uploading', error: 'HTTP 500', conversion: CONVERSION }, {}, ['upload'], []],
    ['a draft', {}, {}, ['analyze'], []],
  ];
  for (const [name, fields, extras, now, named] of cases) {
    await t.test(name, () => {
      const { card, display, row } = mount(hub(jobOf(fields), extras));
      display.paint();
      assert.deepEqual(nowKeys(card), now);
      assert.deepEqual([...card.querySelectorAll('.step.named')].map((el) => el.dataset.key), named);
      for (const key of named) assert.equal(row(key).querySelector('.step-title').textContent, 'Guardando el original (respaldo)');
    });
  }
});
