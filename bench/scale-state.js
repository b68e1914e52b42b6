// The state document at 1,000 jobs, on the real host through the test build's command pipe.
// (1) One save as the page makes it (Studio.save: the document serialised, save_state) against
// the bare write of the same bytes: written to state.json.tmp in the same data folder and renamed
// over state.json, flushed to disk exactly when the host flushes. Pairs alternate which side
// goes first. (2) One job's whole road (conversion, encrypted upload, finalize, the original
// backed up in parts) beside 999 finished jobs: how many saves it made and the share of its wall
// time that a save was in flight. Prints the figures; asserts nothing.
// Run: node bench/scale-state.js (MIRELO_COMMAND_PIPE defaults to build/test/mirelo-command-pipe;
// BENCH_JOBS sets the jobs (1000), BENCH_ROUNDS the paired rounds (30)).
import { closeSync, fsyncSync, mkdirSync, mkdtempSync, openSync, renameSync, rmSync, writeFileSync, writeSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { createServiceDouble } from '../tests/double/index.js';
import { hostPlatformSkip } from '../tests/support/host-platform.js';
import { createRoad, makeClip } from '../tests/support/pipeline-road.js';
import { median } from './bridge.js';

const JOBS = Number(process.env.BENCH_JOBS || 1000);
const ROUNDS = Number(process.env.BENCH_ROUNDS || 30);
const SEED = 'ana@mirelo.test';
const SLUG = 'archivo';
// Whether the host flushes state.json to disk on each save: the anchor does what the host does.
const HOST_FLUSHES = process.env.BENCH_FSYNC !== '0';

const skip = hostPlatformSkip();
if (skip) {
  console.log(skip);
  process.exit(0);
}

const fixed = (value, digits = 2) => value.toFixed(digits);

// The bare write: the same bytes to a temporary file beside the target, renamed over it.
function bareWrite(dir, text) {
  const temporary = join(dir, 'state.json.tmp');
  const fd = openSync(temporary, 'w');
  try {
    writeSync(fd, text);
    if (HOST_FLUSHES) fsyncSync(fd);
  } finally {
    closeSync(fd);
  }
  renameSync(temporary, join(dir, 'state.json'));
  if (HOST_FLUSHES) {
    const folder = openSync(dir, 'r');
    fsyncSync(folder);
    closeSync(folder);
  }
}

// A finished job of this run, again under new ids: the document holds `count` of them.
function archiveOf(job, count) {
  return Array.from({ length: count }, (_, i) => ({
    ...structuredClone(job),
    id: crypto.randomUUID(),
    videoId: crypto.randomUUID(),
    sourcePath: job.sourcePath.replace(/[^/]+$/, `archivo-${String(i).padStart(5, '0')}.mp4`),
    original: job.original && { ...structuredClone(job.original), videoId: crypto.randomUUID() },
  }));
}

const dir = mkdtempSync(join(tmpdir(), 'mirelo-scale-state-'));
const double = createServiceDouble({ partSize: 256 * 1024 });
double.createApp({ slug: SLUG, name: 'Archivo', role: 'owner', encryptionEnabled: true, originalsEnabled: true });
const server = await double.listen({ port: 0 });
try {
  const clip = join(dir, 'Entrevista.mp4');
  await makeClip(clip);
  const saves = { count: 0, busyMs: 0, pageMs: 0, inFlight: 0, since: 0 };
  // Time with at least one save in flight, from the call to its reply, and the page's own part
  // of it: the call's synchronous work (serialising the document and handing it over).
  const wrap = (platform) => ({
    ...platform,
    saveState(state) {
      const start = performance.now();
      if (saves.inFlight === 0) saves.since = start;
      saves.inFlight += 1;
      saves.count += 1;
      const sent = platform.saveState(state);
      saves.pageMs += performance.now() - start;
      const ended = () => {
        saves.inFlight -= 1;
        if (saves.inFlight === 0) saves.busyMs += performance.now() - saves.since;
      };
      sent.then(ended, ended);
      return sent;
    },
  });
  const road = createRoad({ double, server, slug: SLUG, clip });
  const keychain = new Map();

  async function roadOnce(dataHome) {
    const app = await road.launch(dataHome, keychain, { wrap });
    try {
      const { studio } = app;
      if (!studio.signedIn) {
        await studio.sendCode(SEED);
        await studio.verifyCode(SEED, double.otpFor(SEED));
      }
      Object.assign(saves, { count: 0, busyMs: 0, pageMs: 0 });
      const started = performance.now();
      const id = await road.queueClip(studio, app.host);
      const job = await road.settled(studio, id, 120000);
      const wallMs = performance.now() - started;
      // Writes still waiting their turn are the job's too: counted, though past its end.
      await studio.settleSaves();
      if (job.status !== 'done' || job.original?.status !== 'stored') throw new Error(`the job ended ${job.status}: ${job.error}`);
      return { app, job, wallMs, count: saves.count, busyMs: saves.busyMs, pageMs: saves.pageMs };
    } catch (err) {
      await app.host.close();
      throw err;
    }
  }

  // A first job makes the record the archive is made of.
  const dataHome = join(dir, 'datos');
  const first = await roadOnce(dataHome);
  const { studio, host } = first.app;
  studio.state.jobs = archiveOf(first.job, JOBS - 1);
  await studio.save();
  const text = JSON.stringify(studio.state);
  const kib = text.length / 1024;
  console.log(`document: ${JOBS - 1} finished jobs, ${fixed(kib / 1024)} MiB, ${fixed(kib / (JOBS - 1))} KiB a job`);

  // (1) Paired rounds, alternating which side goes first.
  const bareDir = join(dir, 'bare');
  mkdirSync(bareDir);
  const page = [];
  const bare = [];
  const ratios = [];
  const serialise = [];
  for (let round = 0; round < ROUNDS; round += 1) {
    const sides = [
      async () => {
        const start = performance.now();
        await studio.save();
        return performance.now() - start;
      },
      async () => {
        const start = performance.now();
        bareWrite(bareDir, text);
        return performance.now() - start;
      },
    ];
    const order = round % 2 ? [1, 0] : [0, 1];
    const took = [];
    for (const side of order) took[side] = await sides[side]();
    page.push(took[0]);
    bare.push(took[1]);
    ratios.push(took[0] / took[1]);
    const start = performance.now();
    JSON.stringify(studio.state);
    serialise.push(performance.now() - start);
  }
  console.log(`save at ${JOBS - 1} jobs (page, serialised + save_state): median ${fixed(median(page))} ms`);
  console.log(`  bare write of the same bytes${HOST_FLUSHES ? ' (flushed, as the host does)' : ''}: median ${fixed(median(bare))} ms`);
  console.log(`  median ratio page/bare over ${ROUNDS} rounds: ${fixed(median(ratios))}x (serialising alone: ${fixed(median(serialise))} ms)`);
  await host.close();

  // (2) One more job beside the archive.
  const measured = await roadOnce(dataHome);
  await measured.app.host.close();
  console.log(`one job beside ${JOBS - 1}: ${fixed(measured.wallMs / 1000)} s, ${measured.count} saves, ` +
    `${fixed(measured.busyMs)} ms with a save in flight`);
  console.log(`  share of the job's wall time with a save in flight: ${fixed((100 * measured.busyMs) / measured.wallMs, 1)}%`);
  console.log(`  share the page itself spent saving (serialising, handing over): ` +
    `${fixed((100 * measured.pageMs) / measured.wallMs, 1)}% (${fixed(measured.pageMs)} ms)`);
} finally {
  await double.close();
  rmSync(dir, { recursive: true, force: true });
}
