// Processing one job over a real hub: the queue's runner and reset, the conversion section and
// the API client against the service double in process. The steps that processing calls are the
// test's to drive, so each outcome can be reached at the moment it matters; their failures are
// the real ones (the client's 401 and 409, the fake host's "Sin conexión").
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtempSync, rmSync } from 'node:fs';
import { readFile, readdir, rm, stat } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

import { createServiceDouble } from '../../double/index.js';
import { MESSAGES } from '../../../src/core/api.js';
import { createConversion } from '../../../src/core/conversion.js';
import { createProcessing } from '../../../src/core/processing.js';
import { createQueue, newJob } from '../../../src/core/queue.js';
import { rejected } from '../../../src/core/upload.js';
import { Studio } from '../../../src/core/studio.js';
import { sessionAccount } from '../../../src/core/vault.js';
import { createFakePlatform } from '../../support/fake-platform.js';
import { CONVERSION as HLS_CONVERSION, writeSet } from '../../support/hls-set.js';
import { until } from '../../support/pipeline-road.js';
import { useFakeClock } from './fake-clock.js';

const SLUG = 'radio-sur';
const DATA = '/home/prueba/.local/share/tv.mirelo.studio';
const SOURCE_GONE = 'El archivo original ya no está donde lo elegiste';
const PROBE = { durationSec: 12.5, width: 1920, height: 1080, fps: 30, hasAudio: true, videoCodec: 'h264' };
const CONVERSION = { renditions: [{ name: '720p', segments: 2 }], files: [{ path: 'master.m3u8', size: 10 }], segmentSec: 6, encoder: 'libx264' };

const flush = () => new Promise((resolve) => setImmediate(resolve));
const work = (name) => `${DATA}/work/${name}`;
const saved = (host) => JSON.parse(host.stateText);

function jobOf(id, fields = {}) {
  const job = newJob({ id, appSlug: SLUG, path: `/videos/${id}.mp4`, stat: { size: 1000, mtimeMs: 5 }, probe: PROBE });
  return { ...job, title: `Video ${id}`, ...fields };
}

// Processing wired to a signed-in hub as Studio wires it, with the steps in the test's hands.
async function setup({ jobs = [], offlineMs = 5000 } = {}) {
  const double = createServiceDouble();
  const token = double.issueToken();
  const disk = { removed: [], texts: new Map(), files: new Map(), removeError: null };
  const { platform, host } = createFakePlatform({
    double,
    stateText: JSON.stringify({ version: 1, user: { email: 'ana@mirelo.test', name: 'Ana' }, appSlug: SLUG, jobs }),
    keychain: { [sessionAccount('https://mirelo.test/api/studio/v1')]: JSON.stringify({ token }) },
    overrides: {
      stat: async (path) => disk.files.get(path) ?? null,
      remove: async (path) => {
        if (disk.removeError) throw new Error(disk.removeError);
        disk.removed.push(path);
        return null;
      },
      readText: async (path) => {
        if (!disk.texts.has(path)) throw new Error(`No existe ${path}`);
        return disk.texts.get(path);
      },
    },
  });
  const events = [];
  const studio = new Studio({ platform, base: platform.apiBase, offlineMs, onChange: (event) => events.push(event) });
  await studio.load();
  assert.ok(studio.signedIn);

  const calls = { dropSession: [], stopOriginal: [], kept: [], steps: [] };
  const steps = {
    convert: async () => {},
    subtitles: async () => {},
    upload: async () => {},
    keep: async (videoId, text) => calls.kept.push({ videoId, text }),
  };
  let processing;
  const queue = createQueue(studio, {
    save: () => studio.save(),
    changed: () => studio.changed(),
    notifyIfIdle: () => {},
    process: (job, signal) => processing.process(job, signal),
    stopOriginal: async (job) => calls.stopOriginal.push(job.id),
    dropDetails: () => {},
  });
  processing = createProcessing(studio, {
    save: () => studio.save(),
    changed: () => studio.changed(),
    ensureConverted: (job, outDir, signal) => {
      calls.steps.push({ step: 'convert', outDir, error: job.error, errorStage: job.errorStage });
      return steps.convert(job, outDir, signal);
    },
    ensureSubtitles: (job, outDir, signal) => {
      calls.steps.push({ step: 'subtitles', outDir });
      return steps.subtitles(job, outDir, signal);
    },
    keepSubtitles: (videoId, text) => steps.keep(videoId, text),
    upload: (job, outDir, signal) => {
      calls.steps.push({ step: 'upload', outDir });
      return steps.upload(job, outDir, signal);
    },
    stopOriginal: async (job) => calls.stopOriginal.push(job.id),
    reset: (job, status) => queue.reset(job, status),
    deleteUnfinished: (job) => queue.deleteUnfinished(job),
    // The hub's own forgets the session the same way: no user, no apps.
    dropSession: async (options) => {
      calls.dropSession.push(options);
      studio.state.user = null;
      studio.state.apps = [];
    },
  });
  // The hub's follow-ups after "done", observed.
  studio.flushDetails = async (id) => calls.steps.push({ step: 'flushDetails', id });
  studio.applyPublish = async (id) => calls.steps.push({ step: 'applyPublish', id });
  return { double, token, platform, host, studio, queue, processing, steps, calls, disk, events };
}

// Starts the job through the runner and answers its processing promise.
function run(ctx, id) {
  ctx.queue.pump();
  assert.equal(ctx.studio.running?.id, id);
  return ctx.studio.running.promise;
}

function untilAborted(signal) {
  return new Promise((resolve) => {
    if (signal.aborted) resolve();
    else signal.addEventListener('abort', resolve, { once: true });
  });
}

// The page's global object as a web view has it: "online" events, and the listeners still live.
function onlineEvents(t) {
  const live = new Map();
  globalThis.addEventListener = (type, fn, options) => {
    if (type === 'online') live.set(fn, Boolean(options?.once));
  };
  globalThis.removeEventListener = (type, fn) => {
    if (type === 'online') live.delete(fn);
  };
  t.after(() => {
    delete globalThis.addEventListener;
    delete globalThis.removeEventListener;
  });
  return {
    count: () => live.size,
    online: () => {
      for (const [fn, once] of [...live]) {
        if (once) live.delete(fn);
        fn(new Event('online'));
      }
    },
  };
}

test('how a run ends decides what the job keeps', async (t) => {
  const remote = { id: 'vid_7', maxBytes: 0 };
  const kept = { conversion: CONVERSION, renditions: [{ name: '720p', segments: 2 }], createKey: 'key-7' };
  const cases = [
    {
      name: 'verified on the service',
      upload: async (job) => {
        job.status = 'uploading';
        job.remote = { ...remote };
        job.status = 'finalizing';
      },
      expect: { status: 'done', videoId: 'vid_7', conversion: null, renditions: [], remote: null, createKey: null, error: null, errorStage: null },
      batch: { done: 1, failed: 0 },
    },
    {
      name: 'aborted with "cancel"',
      upload: async (job, outDir, signal) => {
        job.status = 'uploading';
        job.remote = { ...remote };
        await untilAborted(signal);
        throw new Error('Cancelado');
      },
      stop: 'cancel',
      expect: { status: 'cancelled', remote, createKey: 'key-7', conversion: null, renditions: [], error: null, errorStage: null },
      batch: { done: 0, failed: 0 },
    },
    {
      name: 'aborted with "pause"',
      upload: async (job, outDir, signal) => {
        job.status = 'uploading';
        job.remote = { ...remote };
        await untilAborted(signal);
        throw new Error('lo que sea que falle después');
      },
      stop: 'pause',
      expect: { status: 'queued', remote, ...kept, error: null, errorStage: null },
      batch: { done: 0, failed: 0 },
    },
    {
      name: 'session refused (401)',
      upload: async (job, outDir, signal, ctx) => {
        job.status = 'uploading';
        job.remote = { ...remote };
        ctx.double.expireToken(ctx.token);
        await ctx.studio.api.getVideo(SLUG, 'vid_7');
      },
      expect: { status: 'queued', remote, ...kept, error: MESSAGES[401], errorStage: null },
      batch: { done: 0, failed: 0 },
      session: [{ expired: true }],
    },
    {
      name: 'another failure of the service',
      upload: async (job, outDir, signal, ctx) => {
        job.status = 'uploading';
        job.remote = { ...remote };
        ctx.double.faults.script('GET /apps/:slug/videos/:id', [{ status: 409, error: 'conflict' }]);
        await ctx.studio.api.getVideo(SLUG, 'vid_7');
      },
      expect: { status: 'error', remote, ...kept, error: MESSAGES[409], errorStage: 'uploading' },
      batch: { done: 0, failed: 1 },
    },
    {
      name: 'rejected at finalization',
      upload: async (job) => {
        job.status = 'finalizing';
        job.remote = { ...remote };
        throw rejected('Falta 720p/seg_00002.ts');
      },
      expect: { status: 'error', remote: { ...remote, rejected: true }, ...kept, error: 'Mirelo rechazó el video: Falta 720p/seg_00002.ts', errorStage: 'finalizing' },
      batch: { done: 0, failed: 1 },
    },
    {
      name: 'rejected when a resumed video was already failed',
      upload: async (job) => {
        job.status = 'uploading';
        job.remote = { ...remote };
        throw rejected(null);
      },
      expect: { status: 'error', remote: { ...remote, rejected: true }, ...kept, error: 'Mirelo rechazó el video: sin detalle', errorStage: 'finalizing' },
      batch: { done: 0, failed: 1 },
    },
    {
      name: 'a failure without a message',
      upload: async (job) => {
        job.status = 'uploading';
        throw 'disco lleno';
      },
      expect: { status: 'error', remote: null, ...kept, error: 'disco lleno', errorStage: 'uploading' },
      batch: { done: 0, failed: 1 },
    },
  ];
  for (const c of cases) {
    await t.test(c.name, async () => {
      const ctx = await setup({ jobs: [jobOf('a', { status: 'queued', ...kept })] });
      const { studio, host, steps, calls, disk, events } = ctx;
      studio.usages.set(SLUG, { quotaBytes: 1 });
      studio.usages.set('otra-app', { quotaBytes: 2 });
      studio.progress.set('a', { fraction: 0.5 });
      steps.upload = (job, outDir, signal) => c.upload(job, outDir, signal, ctx);
      events.length = 0;
      const ended = run(ctx, 'a');
      await flush();
      if (c.stop) {
        assert.equal(studio.running.id, 'a');
        // Signing out takes the user away first, so the paused job waits for the next sign-in.
        if (c.stop === 'pause') studio.state.user = null;
        studio.running.controller.abort(c.stop);
      }
      assert.equal(await ended, undefined, 'processing never rejects');
      const job = studio.job('a');
      for (const [field, value] of Object.entries(c.expect)) assert.deepEqual(job[field], value, field);
      assert.deepEqual(studio.batch, c.batch);
      assert.deepEqual(calls.dropSession, c.session ?? []);
      assert.equal(studio.progress.has('a'), false);
      assert.equal(studio.waiting.size, 0);
      assert.deepEqual(saved(host).jobs[0], job, 'the end is saved');
      assert.deepEqual(events.at(-1), { type: 'state' });
      assert.deepEqual(
        calls.steps.map((s) => s.step),
        c.expect.status === 'done' ? ['convert', 'subtitles', 'upload', 'flushDetails', 'applyPublish'] : ['convert', 'subtitles', 'upload'],
      );
      assert.equal(calls.steps[0].outDir, work('a'));
      const done = c.expect.status === 'done';
      const cancelled = c.expect.status === 'cancelled';
      assert.deepEqual(disk.removed, done || cancelled ? [work('a')] : []);
      // Only a finished video changes what the app stores.
      assert.equal(studio.usages.has(SLUG), !done);
      assert.ok(studio.usages.has('otra-app'));
      assert.deepEqual(calls.stopOriginal, cancelled ? ['a'] : []);
    });
  }
});

test('a source file moved away fails before the conversion, at the stage "queued"', async () => {
  const ctx = await setup({ jobs: [jobOf('a', { status: 'queued', error: MESSAGES[401] })] });
  const { studio, steps, processing } = ctx;
  const conversion = createConversion(studio, {
    save: () => studio.save(),
    changed: () => studio.changed(),
    report: () => {},
    abandonRemote: (job) => processing.abandonRemote(job),
    coverArgs: () => null,
  });
  steps.convert = (job, outDir, signal) => conversion.ensureConverted(job, outDir, signal);
  await run(ctx, 'a');
  const job = studio.job('a');
  assert.equal(job.status, 'error');
  assert.equal(job.errorStage, 'queued');
  assert.equal(job.error, SOURCE_GONE);
  assert.deepEqual(studio.batch, { done: 0, failed: 1 });
  assert.deepEqual(ctx.calls.steps.map((s) => s.step), ['convert']);
});

test('an earlier failure is cleared when processing starts', async (t) => {
  const cases = [
    { name: 'a refused session left its text', fields: { error: MESSAGES[401] } },
    { name: 'a job put back by hand with its stage', fields: { error: 'falló', errorStage: 'uploading' } },
  ];
  for (const c of cases) {
    await t.test(c.name, async () => {
      const ctx = await setup({ jobs: [jobOf('a', { status: 'queued', ...c.fields })] });
      ctx.steps.upload = async (job) => {
        job.remote = { id: 'vid_1', maxBytes: 0 };
      };
      await run(ctx, 'a');
      assert.deepEqual(ctx.calls.steps[0], { step: 'convert', outDir: work('a'), error: null, errorStage: null });
      const job = ctx.studio.job('a');
      assert.equal(job.status, 'done');
      assert.equal(job.error, null);
      assert.equal(saved(ctx.host).jobs[0].error, null);
    });
  }
});

test('after "done" the follow-ups are best-effort: the finished video stays finished', async (t) => {
  const failures = {
    flushDetails: (ctx) => {
      ctx.studio.flushDetails = async () => {
        throw new Error('Sin conexión con Mirelo');
      };
    },
    applyPublish: (ctx) => {
      ctx.studio.applyPublish = () => {
        throw new Error('No tienes permiso para hacer eso en esta app.');
      };
    },
    'removing the work folder': (ctx) => {
      ctx.disk.removeError = 'No se pudo borrar la carpeta';
    },
    'keeping the subtitles': (ctx) => {
      ctx.steps.keep = async () => {
        throw new Error('No se pudo guardar');
      };
    },
    'reading the subtitles': (ctx) => {
      ctx.disk.texts.clear();
    },
  };
  const everything = (ctx) => Object.values(failures).forEach((fail) => fail(ctx));
  for (const [name, fail] of [...Object.entries(failures), ['all of them', everything]]) {
    await t.test(name, async () => {
      const ctx = await setup({ jobs: [jobOf('a', { status: 'queued', subtitleBytes: 40, conversion: CONVERSION })] });
      ctx.disk.texts.set(`${work('a')}/subtitles/es.vtt`, 'WEBVTT\n');
      ctx.steps.upload = async (job) => {
        job.status = 'finalizing';
        job.remote = { id: 'vid_1', maxBytes: 0 };
        job.createKey = 'k';
      };
      fail(ctx);
      const unhandled = [];
      const onUnhandled = (err) => unhandled.push(err);
      process.on('unhandledRejection', onUnhandled);
      try {
        assert.equal(await run(ctx, 'a'), undefined);
        await flush();
      } finally {
        process.off('unhandledRejection', onUnhandled);
      }
      assert.deepEqual(unhandled, []);
      const job = ctx.studio.job('a');
      assert.equal(job.status, 'done');
      assert.equal(job.videoId, 'vid_1');
      assert.equal(job.error, null);
      assert.equal(job.errorStage, null);
      assert.equal(job.remote, null);
      assert.equal(job.createKey, null);
      assert.equal(job.conversion, null);
      assert.deepEqual(ctx.studio.batch, { done: 1, failed: 0 });
      assert.equal(saved(ctx.host).jobs[0].status, 'done');
    });
  }
  await t.test('telling the screens', async () => {
    const ctx = await setup({ jobs: [jobOf('a', { status: 'queued', conversion: CONVERSION })] });
    ctx.steps.upload = async (job) => {
      job.remote = { id: 'vid_1', maxBytes: 0 };
    };
    ctx.studio.changed = () => {
      if (ctx.studio.job('a').status === 'done') throw new Error('la pantalla falló');
    };
    await run(ctx, 'a').catch(() => {});
    assert.equal(ctx.studio.job('a').status, 'done');
    assert.equal(ctx.studio.job('a').error, null);
    assert.deepEqual(ctx.studio.batch, { done: 1, failed: 0 });
    assert.equal(saved(ctx.host).jobs[0].status, 'done');
  });
  await t.test('with nothing failing the subtitles are kept for the video', async () => {
    const ctx = await setup({ jobs: [jobOf('a', { status: 'queued', subtitleBytes: 40 })] });
    ctx.disk.texts.set(`${work('a')}/subtitles/es.vtt`, 'WEBVTT\n\n00:00.000 --> 00:01.000\nHola\n');
    ctx.steps.upload = async (job) => {
      job.remote = { id: 'vid_1', maxBytes: 0 };
    };
    await run(ctx, 'a');
    assert.deepEqual(ctx.calls.kept, [{ videoId: 'vid_1', text: 'WEBVTT\n\n00:00.000 --> 00:01.000\nHola\n' }]);
  });
});

// ---- Waiting out a lost network ----

// An upload step that fails while the fake host has no network, as the real one does after its
// own three tries; answers the virtual times of its calls.
function offlineUpload(ctx, { finalizing = false } = {}) {
  const times = [];
  ctx.steps.upload = async (job) => {
    times.push(Date.now());
    job.status = finalizing ? 'finalizing' : 'uploading';
    job.remote = { id: 'vid_1', maxBytes: 0 };
    await ctx.studio.api.apps();
  };
  return times;
}

test('a lost network is waited out: 5, 10, 20, 30, 30 s, the job keeping its status and its mark', async (t) => {
  const online = onlineEvents(t);
  const clock = useFakeClock(t);
  const ctx = await setup({ jobs: [jobOf('a', { status: 'queued' })] });
  const start = Date.now();
  const times = offlineUpload(ctx);
  ctx.host.offline = true;
  const ended = run(ctx, 'a');
  const gaps = [];
  for (let attempt = 1; attempt <= 6; attempt += 1) {
    await clock.flush();
    await clock.flush();
    assert.equal(times.length, attempt);
    assert.ok(ctx.studio.waiting.has('a'), 'the panel shows the waiting text');
    assert.equal(ctx.studio.job('a').status, 'uploading');
    assert.equal(online.count(), 1, 'one listener per wait');
    if (attempt < 6) {
      const before = times.length;
      let waited = 0;
      while (times.length === before) {
        clock.tick(1000);
        waited += 1000;
        await clock.flush();
        await clock.flush();
        assert.ok(waited <= 60000, 'the wait ends');
      }
      gaps.push(waited / 1000);
    }
  }
  assert.deepEqual(gaps, [5, 10, 20, 30, 30]);
  assert.equal(times[0], start);
  ctx.host.offline = false;
  clock.tick(30000);
  assert.equal(await ended, undefined);
  const job = ctx.studio.job('a');
  assert.equal(job.status, 'done');
  assert.equal(ctx.studio.waiting.size, 0);
  assert.equal(online.count(), 0, 'no listener left behind');
});

test('the page going online ends a wait at once; its listener goes whichever way the wait ends', async (t) => {
  const online = onlineEvents(t);
  const clock = useFakeClock(t);
  const ctx = await setup({ jobs: [jobOf('a', { status: 'queued' })] });
  const times = offlineUpload(ctx);
  ctx.host.offline = true;
  const ended = run(ctx, 'a');
  await clock.flush();
  assert.equal(times.length, 1);
  assert.equal(online.count(), 1);

  // The sleep ends first: its listener goes, the next wait has its own.
  clock.tick(5000);
  await clock.flush();
  await clock.flush();
  assert.equal(times.length, 2);
  assert.equal(online.count(), 1);

  // The page comes online 1 s into the 10 s wait.
  clock.tick(1000);
  online.online();
  await clock.flush();
  await clock.flush();
  assert.equal(times.length, 3, 'tried again without waiting out the rest');
  assert.equal(Date.now() - times[1], 1000);
  assert.equal(online.count(), 1);

  // The page comes online and the network is really back.
  ctx.host.offline = false;
  online.online();
  assert.equal(await ended, undefined);
  assert.equal(ctx.studio.job('a').status, 'done');
  assert.equal(online.count(), 0);
  assert.equal(ctx.studio.waiting.size, 0);
});

test('"Cancelar" during a wait for the network ends it at once, uploading or finalizing', async (t) => {
  for (const finalizing of [false, true]) {
    await t.test(finalizing ? 'finalizing' : 'uploading', async (t) => {
      const online = onlineEvents(t);
      const clock = useFakeClock(t);
      const ctx = await setup({ jobs: [jobOf('a', { status: 'queued', conversion: CONVERSION, createKey: 'k' })] });
      const times = offlineUpload(ctx, { finalizing });
      ctx.host.offline = true;
      run(ctx, 'a');
      await clock.flush();
      clock.tick(5000);
      await clock.flush();
      await clock.flush();
      assert.equal(times.length, 2);
      assert.equal(ctx.studio.job('a').status, finalizing ? 'finalizing' : 'uploading');
      assert.ok(ctx.studio.waiting.has('a'));
      const at = Date.now();
      // No virtual time passes: the cancel must not wait for the 10 s sleep.
      const outcome = await clock.settle(ctx.queue.cancel('a'), { stepMs: 0, maxSteps: 50 });
      assert.equal(outcome.error, undefined);
      assert.equal(Date.now(), at);
      const job = ctx.studio.job('a');
      assert.equal(job.status, 'cancelled');
      assert.deepEqual(job.remote, { id: 'vid_1', maxBytes: 0 }, 'kept for a discard');
      assert.equal(job.createKey, 'k');
      assert.equal(ctx.studio.running, null);
      assert.equal(ctx.studio.waiting.size, 0, 'a retry shows no waiting text');
      assert.equal(online.count(), 0);
      assert.equal(times.length, 2, 'nothing tried after the cancel');
      assert.deepEqual(ctx.disk.removed, [work('a')]);
    });
  }
});

test('signing out during a wait puts the job back in the queue with everything kept', async (t) => {
  const online = onlineEvents(t);
  const clock = useFakeClock(t);
  const ctx = await setup({ jobs: [jobOf('a', { status: 'queued', conversion: CONVERSION, createKey: 'k' })] });
  offlineUpload(ctx, { finalizing: true });
  ctx.host.offline = true;
  const ended = run(ctx, 'a');
  await clock.flush();
  ctx.studio.state.user = null;
  ctx.studio.running.controller.abort('pause');
  const outcome = await clock.settle(ended, { stepMs: 0, maxSteps: 50 });
  assert.deepEqual(outcome, { value: undefined });
  const job = ctx.studio.job('a');
  assert.equal(job.status, 'queued');
  assert.deepEqual(job.conversion, CONVERSION);
  assert.deepEqual(job.remote, { id: 'vid_1', maxBytes: 0 });
  assert.equal(ctx.studio.waiting.size, 0);
  assert.equal(online.count(), 0);
});

test('whileOffline: what is not a lost network passes at once; without event listeners the sleep alone ends the wait', async (t) => {
  const clock = useFakeClock(t);
  const ctx = await setup();
  const signal = new AbortController().signal;
  const cases = [
    { name: 'a service error', err: Object.assign(new Error(MESSAGES[500] ?? 'x'), { name: 'ApiError', status: 500 }) },
    { name: 'a cancellation', err: new DOMException('Cancelado', 'AbortError') },
    { name: 'a conversion failure', err: new Error('ffmpeg falló: algo') },
  ];
  for (const c of cases) {
    let calls = 0;
    const outcome = await clock.settle(
      ctx.processing.whileOffline('k', signal, async () => {
        calls += 1;
        throw c.err;
      }),
      { stepMs: 0, maxSteps: 20 },
    );
    assert.equal(outcome.error, c.err, c.name);
    assert.equal(calls, 1, c.name);
    assert.equal(ctx.studio.waiting.size, 0, c.name);
  }
  // Node's global object has no event listeners: the wait is the sleep alone.
  assert.equal(typeof globalThis.addEventListener, 'undefined');
  let calls = 0;
  const outcome = await clock.settle(
    ctx.processing.whileOffline('original:a', signal, async () => {
      calls += 1;
      if (calls < 3) throw Object.assign(new Error('algo'), { network: true });
      return 'listo';
    }),
  );
  assert.deepEqual(outcome, { value: 'listo' });
  assert.equal(clock.elapsed(), 15000);
  assert.ok(ctx.studio.waiting.has('original:a'), 'the work itself takes its mark out');
});

// ---- Through the hub's own sections ----

test('on the hub: the network lost at finalize is waited out, and "Cancelar" ends the wait at once', async (t) => {
  const online = onlineEvents(t);
  const double = createServiceDouble();
  const dataDir = mkdtempSync(join(tmpdir(), 'mirelo-processing-'));
  t.after(async () => {
    await double.close();
    rmSync(dataDir, { recursive: true, force: true });
  });
  const { platform, host } = createFakePlatform({
    double,
    dataDir,
    overrides: {
      readText: async (path) => readFile(path, 'utf8'),
      list: async (path) => {
        const names = await readdir(path);
        return Promise.all(names.map(async (name) => ({ name, size: (await stat(join(path, name))).size })));
      },
      remove: async (path) => {
        await rm(path, { recursive: true, force: true });
        return null;
      },
    },
  });
  // A ten-minute first wait: a cancel that had to wait it out would show.
  const studio = new Studio({ platform, base: platform.apiBase, retry: { baseMs: 1 }, offlineMs: 600_000 });
  await studio.load();
  await studio.sendCode('ana@mirelo.test');
  await studio.verifyCode('ana@mirelo.test', double.otpFor('ana@mirelo.test'));
  const job = jobOf('a', { conversion: structuredClone(HLS_CONVERSION), error: MESSAGES[401] });
  studio.state.jobs.push(job);
  await writeSet(platform.workDir('a'));
  // Every file arrives; then the network goes, as the finalize request leaves.
  host.httpHook = async (request) => {
    if (request.url.endsWith('/finalize')) throw new Error('Sin conexión con Mirelo: Could not resolve host: mirelo.test');
  };
  await studio.start('a');
  await until('the wait for the network', () => studio.waiting.has('a'));
  assert.equal(job.status, 'finalizing');
  assert.equal(job.error, null, 'the old text went when processing started');
  assert.equal(online.count(), 1);
  const videoId = job.remote.id;
  assert.equal(double.requestsFor('POST /apps/:slug/videos/:id/finalize').length, 0, 'finalize never reached the service');

  const at = Date.now();
  await studio.cancel('a');
  assert.ok(Date.now() - at < 120_000, `the cancel took ${Date.now() - at} ms`);
  assert.equal(job.status, 'cancelled');
  assert.equal(job.remote.id, videoId, 'kept for a discard');
  assert.equal(studio.running, null);
  assert.equal(studio.waiting.size, 0);
  assert.equal(online.count(), 0);
  assert.equal(JSON.parse(host.stateText).jobs[0].status, 'cancelled');
  assert.equal(double.video(videoId).status, 'uploading', 'nothing was finalized');
});
