// A watched folder at archive size, on the real host through the test build's command pipe:
// 300 and then 2,000 small clips dropped into one watched folder, timed from the pass that finds
// them settled until every one has joined the queue (conversion not counted: the runner slot is
// held, so no job is processed), against the anchor: the bare ffprobe, with the app's own
// arguments, run here over the same files one after another. The anchor runs first and second
// in turn. Prints both times, their ratio and the state saves per file joined; asserts nothing.
// Run: node bench/scale-folder.js (MIRELO_COMMAND_PIPE defaults to build/test/mirelo-command-pipe;
// BENCH_COUNTS sets the sizes, "300,2000").
import { execFile } from 'node:child_process';
import { copyFileSync, mkdirSync, mkdtempSync, readdirSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { promisify } from 'node:util';
import { PROBE_ARGS } from '../src/core/media.js';
import { Studio } from '../src/core/studio.js';
import { Folders } from '../src/core/watch.js';
import { createServiceDouble } from '../tests/double/index.js';
import { COMMAND_PIPE, createHostPlatform, hostPlatformSkip, memoryKeychain } from '../tests/support/host-platform.js';

const COUNTS = (process.env.BENCH_COUNTS || '300,2000').split(',').map(Number);
const SEED = 'ana@mirelo.test';
const SLUG = 'radio-sur';
const STABLE_MS = 1000;
const run = promisify(execFile);
// The ffprobe the host runs: the one next to its executable.
const FFPROBE = join(dirname(COMMAND_PIPE), 'ffprobe');

const skip = hostPlatformSkip();
if (skip) {
  console.log(skip);
  process.exit(0);
}

const fixed = (value, digits = 2) => value.toFixed(digits);
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

async function bareProbes(folder) {
  const start = performance.now();
  for (const name of readdirSync(folder).sort()) await run(FFPROBE, PROBE_ARGS(join(folder, name)), { maxBuffer: 1 << 20 });
  return performance.now() - start;
}

// The app's side: a signed-in Studio watching `folder`, every file already settled; the time
// from the pass that takes them to the last one joined, and the saves it made.
async function appPass(double, server, folder) {
  const host = await createHostPlatform({ double, server });
  try {
    let saves = 0;
    const platform = {
      ...host.platform,
      ...memoryKeychain(new Map()),
      pickFolder: async () => {
        writeFileSync(join(host.dataDir, 'folders.json'), JSON.stringify([folder]));
        return folder;
      },
      saveState(state) {
        saves += 1;
        return host.platform.saveState(state);
      },
    };
    const studio = new Studio({ platform, base: platform.apiBase });
    await studio.load();
    await studio.sendCode(SEED);
    await studio.verifyCode(SEED, double.otpFor(SEED));
    // Nothing is converted: what is timed is joining the queue.
    studio.running = { id: 'bench', controller: new AbortController(), promise: new Promise(() => {}) };
    const folders = new Folders(studio, { stableMs: STABLE_MS });
    // Added empty, so that the clips count as new; the first scan sees them, the next takes them.
    const dropped = `${folder}.dropped`;
    const names = readdirSync(dropped);
    await folders.add();
    for (const name of names) copyFileSync(join(dropped, name), join(folder, name));
    await folders.tick();
    await sleep(STABLE_MS + 50);
    saves = 0;
    const start = performance.now();
    await folders.tick();
    const ms = performance.now() - start;
    const joined = studio.state.jobs.length;
    const distinct = new Set(studio.state.jobs.map((job) => job.sourcePath)).size;
    if (joined !== names.length || distinct !== joined) throw new Error(`${joined} jobs (${distinct} files) for ${names.length} files`);
    for (const name of names) rmSync(join(folder, name));
    return { ms, saves, joined };
  } finally {
    await host.close();
  }
}

const dir = mkdtempSync(join(tmpdir(), 'mirelo-scale-folder-'));
const double = createServiceDouble();
const server = await double.listen({ port: 0 });
try {
  const clip = join(dir, 'clip.mp4');
  await run('ffmpeg', ['-hide_banner', '-v', 'error', '-y', '-f', 'lavfi', '-i', 'testsrc2=s=320x240:r=25:d=1',
    '-c:v', 'libx264', '-preset', 'ultrafast', '-pix_fmt', 'yuv420p', clip]);
  for (const [round, count] of COUNTS.entries()) {
    const folder = join(dir, `carpeta-${count}`);
    const dropped = `${folder}.dropped`;
    mkdirSync(folder);
    mkdirSync(dropped);
    for (let i = 0; i < count; i += 1) copyFileSync(clip, join(dropped, `culto-${String(i).padStart(5, '0')}.mp4`));
    let bare;
    let app;
    if (round % 2) {
      app = await appPass(double, server, folder);
      bare = await bareProbes(dropped);
    } else {
      bare = await bareProbes(dropped);
      app = await appPass(double, server, folder);
    }
    console.log(`${count} files: joined in ${fixed(app.ms / 1000)} s; bare ffprobe one after another ${fixed(bare / 1000)} s` +
      ` (${fixed(bare / count)} ms a file); ratio ${fixed(app.ms / bare)}x; ${fixed(app.saves / app.joined)} state saves per file joined`);
  }
} finally {
  await double.close();
  rmSync(dir, { recursive: true, force: true });
}
