// The fault matrix on the real host: one clip through the whole road (conversion reused,
// subtitles by the real engine on the designed model, encrypted upload, finalize, the original
// backed up in parts), with a fault at each step: the host killed with SIGKILL and started again
// on the same data folder, the network cut and given back, or the session refused with a 401.
// Every run must end with exactly one video on the service double, a byte-identical original, a
// state.json that parses and no ffmpeg or whisper-cli left running. The matrix is printed at the
// end.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

import { createServiceDouble } from '../../double/index.js';
import { PATIENCE_MS, childrenOf, createRoad, makeClip, pause, programsUsing, until, within } from '../../support/pipeline-road.js';
import { speechSkip as skip } from '../../support/speech-host.js';
import { tinyModel } from '../../support/tiny-model.js';

const SEED = 'ana@mirelo.test';
const SLUG = 'matriz';
const PART = 256 * 1024;
const CREATE = 'POST /apps/:slug/videos';
const FILES = 'PUT /apps/:slug/videos/:id/files/*';
const STORAGE = 'PUT /originals/:upload/:part';
const FINALIZE = 'POST /apps/:slug/videos/:id/finalize';
const EXPIRED = 'Tu sesión venció o fue revocada. Vuelve a iniciar sesión.';

let double;
let dir;
let source;
let road;
let converted;
const matrix = [];

// The request of `route` whose address matches `pattern` has started and not ended.
const inFlight = (route, pattern) => double.requests.some((r) => r.route === route && pattern.test(r.url) && r.end === null);

function gated(route, match) {
  const gate = double.faults.gate(route, { match });
  return { reached: gate.waitForHeld(1), release: () => gate.release() };
}

// Each step holds the run at its moment: `hold(app, fault)` answers { reached, release }, where
// `reached` resolves once the moment has come, and `release` lets the run go on after the fault.
const STEPS = [
  {
    step: 'after create, before its reply',
    hold: () => gated(CREATE),
  },
  {
    step: 'in the middle of a segment',
    hold(app, fault) {
      if (fault === '401') return gated(FILES, /seg_/);
      double.faults.script(FILES, [{ pass: true, readBps: 8 * 1024 }], { match: /seg_/ });
      const reached = until('a segment on its way', () => inFlight(FILES, /seg_/)).then(() => pause(250));
      return { reached, release: () => double.faults.clear(FILES) };
    },
  },
  {
    step: 'in the middle of an original part',
    hold(app, fault) {
      // A session refused needs no broken body: the part is held whole while the token goes.
      if (fault === '401') return gated(STORAGE, /\/3\?/);
      double.faults.script(STORAGE, [{ pass: true, readBps: 16 * 1024 }], { match: /\/3\?/ });
      const reached = until('part 3 on its way', () => inFlight(STORAGE, /\/3\?/)).then(() => pause(250));
      return { reached, release: () => double.faults.clear(STORAGE) };
    },
  },
  {
    step: 'after the last file, before finalize',
    hold(app, fault) {
      if (fault === 'kill') {
        // Never processed: the host dies before the service finalizes anything.
        double.faults.script(FINALIZE, [{ fault: 'hang' }]);
        return { reached: until('finalize asked', () => double.requestsFor(FINALIZE).length > 0), release: () => double.faults.clear(FINALIZE) };
      }
      // Held, then processed once the fault has struck: the video is ready, its reply lost.
      return gated(FINALIZE);
    },
  },
  {
    step: 'during transcription',
    subtitles: true,
    hold(app) {
      const reached = until('whisper-cli running', () => childrenOf(app.host.pid).some((child) => child.name === 'whisper-cli'), PATIENCE_MS, 5);
      return { reached, release: () => {} };
    },
  },
  {
    step: 'during save_state',
    hold(app) {
      // The first save once the service video exists and its files are going up.
      const reached = new Promise((resolve) => {
        app.onSave = (state) => {
          const job = state.jobs?.find((one) => one.remote?.id);
          if (!job || job.status !== 'uploading') return false;
          app.onSave = null;
          resolve();
          return true;
        };
      });
      return { reached, release: () => {} };
    },
  },
];

function launch(dataHome, keychain, saves) {
  const app = { onSave: null };
  return road
    .launch(dataHome, keychain, {
      wrap: (platform) => ({
        ...platform,
        // The save's command line is on its way to the host when the hook may strike.
        saveState(state) {
          const sent = platform.saveState(state);
          if (app.onSave?.(state)) {
            app.strike?.();
            saves.push(sent.then(() => 'answered', () => 'no reply'));
          }
          return sent;
        },
      }),
    })
    .then((started) => Object.assign(app, started));
}

async function signIn(studio) {
  await studio.sendCode(SEED);
  await studio.verifyCode(SEED, double.otpFor(SEED));
}

function revokeSession(keychain) {
  for (const value of keychain.values()) {
    try {
      const { token } = JSON.parse(value);
      if (token) double.revokeToken(token);
    } catch {
      // Not a session record.
    }
  }
}

// Nothing the host started still runs on this data folder.
async function noProgramsLeft(dataHome) {
  await until('ffmpeg and whisper-cli gone', () => programsUsing(dataHome).length === 0).catch(() => {
    assert.fail(`left running: ${JSON.stringify(programsUsing(dataHome))}`);
  });
}

function checkFinished(job, videosBefore, { subtitles, dataHome }) {
  assert.equal(job.status, 'done', job.error ?? '');
  assert.equal(job.original?.status, 'stored', job.original?.error ?? '');
  const made = double.videos(SLUG).filter((video) => !videosBefore.includes(video.id));
  assert.equal(made.length, 1, `one video on the service, not ${made.length}`);
  const [video] = made;
  assert.equal(video.id, job.videoId);
  assert.equal(video.status, 'ready');
  assert.ok(video.key, 'the video is encrypted');
  const joined = double.originalBytes(video.id);
  assert.ok(joined?.equals(source), 'the original is byte-identical');
  if (subtitles) assert.ok(video.files.has('subtitles/es.vtt'), 'the subtitles went with the video');
  const state = JSON.parse(readFileSync(join(dataHome, 'tv.mirelo.studio', 'state.json'), 'utf8'));
  assert.equal(state.jobs.find((one) => one.id === job.id)?.status, 'done', 'state.json holds the finished job');
}

before(async () => {
  if (skip) return;
  double = createServiceDouble({ partSize: PART, model: tinyModel() });
  double.createApp({ slug: SLUG, name: 'Matriz', role: 'owner', encryptionEnabled: true, originalsEnabled: true, subtitlesEnabled: true });
  const server = await double.listen({ port: 0 });
  dir = mkdtempSync(join(tmpdir(), 'mirelo-faults-'));
  const clip = join(dir, 'Entrevista_final.mp4');
  source = await makeClip(clip);
  assert.ok(source.length > 3 * PART, `the clip is ${source.length} bytes`);
  road = createRoad({ double, server, slug: SLUG, clip, env: { OMP_WAIT_POLICY: 'passive', GGML_NO_BACKTRACE: '1' } });
  converted = await road.convertOnce(join(dir, 'convertido'));
});

after(async () => {
  await double?.close();
  if (dir) rmSync(dir, { recursive: true, force: true });
  if (matrix.length) {
    const width = Math.max(...matrix.map((row) => row.step.length));
    const lines = matrix.map((row) => `${row.fault.padEnd(8)} ${row.step.padEnd(width)}  ${row.ok ? 'ok  ' : 'FAIL'} ${String(row.ms).padStart(6)} ms  ${row.outcome}`);
    console.log(['fault    step'.padEnd(width + 9) + '  result   time  outcome', ...lines].join('\n'));
  }
});

// One run: a fresh data folder, signed in, the clip queued (its conversion reused), the fault at
// the step's moment, then whatever the fault needs until the job and its backup have ended.
async function runRow(fault, s, act) {
  const started = Date.now();
  const row = { fault, step: s.step, ok: false, ms: 0, outcome: '' };
  matrix.push(row);
  const keychain = new Map();
  const saves = [];
  const dataHome = join(dir, `${fault}-${s.step.replace(/\W+/g, '-')}`);
  let app = await launch(dataHome, keychain, saves);
  try {
    await signIn(app.studio);
    if (s.subtitles) await app.studio.downloadModel({ onProgress: () => {} });
    double.clearRequests();
    const before = double.videos(SLUG).map((video) => video.id);
    const held = s.hold(app, fault);
    app.strike = () => act.strike(app, keychain);
    const id = await road.queueClip(app.studio, app.host, { converted, subtitles: s.subtitles });
    await within(PATIENCE_MS, held.reached, s.step);
    app.strike();
    app = (await act.after(app, { held, id, keychain, dataHome, saves, row })) ?? app;
    const job = await road.settled(app.studio, id);
    checkFinished(job, before, { subtitles: s.subtitles, dataHome });
    await noProgramsLeft(dataHome);
    row.ok = true;
    row.outcome = `one video, same original${row.outcome ? `; ${row.outcome}` : ''}`;
  } catch (error) {
    row.outcome = String(error.message).split('\n')[0];
    throw error;
  } finally {
    row.ms = Date.now() - started;
    await app.host.close();
  }
}

const KILL = {
  // Struck from inside the save hook too, so the kill lands while save_state is unanswered.
  strike(app) {
    app.strike = () => {};
    app.killedAt = childrenOf(app.host.pid).map((child) => child.name);
    try {
      process.kill(app.host.pid, 'SIGKILL');
    } catch {
      // Already gone.
    }
  },
  async after(app, { held, keychain, dataHome, saves, row }) {
    await road.kill(app);
    await held.release();
    await noProgramsLeft(dataHome);
    JSON.parse(readFileSync(join(dataHome, 'tv.mirelo.studio', 'state.json'), 'utf8'));
    const next = await launch(dataHome, keychain, []);
    assert.ok(next.studio.signedIn, 'the session survived the restart');
    row.outcome = [
      app.killedAt.length ? `killed with ${app.killedAt.join(', ')} running, none left` : '',
      saves.length ? `save_state ${(await Promise.all(saves)).join(', ')}` : '',
      'state.json parsed, restarted',
    ].filter(Boolean).join('; ');
    next.studio.pump();
    return next;
  },
};

const CUT = {
  strike() {
    double.cutNetwork();
  },
  async after(app, { held, id, row }) {
    await held.release();
    await until('the job waiting for the network', () => app.studio.waiting.size > 0);
    const waited = [...app.studio.waiting].join(', ');
    assert.ok(app.studio.running || app.studio.originalRunning, 'the work waits, it is not dropped');
    await pause(300);
    await double.restoreNetwork();
    row.outcome = `waited (${waited === id ? 'job' : waited.replaceAll(id, 'job')}), resumed by itself`;
  },
};

const UNAUTHORIZED = {
  strike(app, keychain) {
    revokeSession(keychain);
  },
  async after(app, { held, id, row }) {
    await held.release();
    const { studio } = app;
    await until('the session ended', () => studio.sessionExpired && !studio.running && !studio.originalRunning);
    assert.equal(studio.signedIn, false);
    const job = studio.job(id);
    const waiting = job.status === 'done' ? job.original.status : job.status;
    assert.ok(['queued', 'pending'].includes(waiting), `${job.status} ${job.original?.status}`);
    if (job.status !== 'done') assert.equal(job.error, EXPIRED);
    row.outcome = `session expired (${job.status === 'done' ? 'backup' : 'job'} ${waiting}), resumed after sign-in`;
    await signIn(studio);
  },
};

const FAULTS = [['kill', KILL], ['cut', CUT], ['401', UNAUTHORIZED]];

for (const [fault, act] of FAULTS) {
  for (const s of STEPS) {
    test(`${fault} ${s.step}: the job ends with one video and the same original`, { skip }, () => runRow(fault, s, act));
  }
}
