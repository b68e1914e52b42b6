// The road of one job on the real host, for tests that stop it and start it again: a Studio on
// the test build's command pipe (tests/support/host-platform.js) over a data folder that
// survives the host, killed with SIGKILL as the application would die, and started again.
//
//   const road = createRoad({ double, server, slug, clip });
//   const converted = await road.convertOnce(dir);      // one conversion for every run
//   let app = await road.launch(dataHome, keychain);
//   const id = await road.queueClip(app.studio, app.host, { converted });
//   await road.kill(app);
import { execFile } from 'node:child_process';
import { cpSync, readFileSync, readdirSync } from 'node:fs';
import { join } from 'node:path';
import { promisify } from 'node:util';
import { createConversion } from '../../src/core/conversion.js';
import { probeFile } from '../../src/core/convert.js';
import { newJob } from '../../src/core/queue.js';
import { Studio } from '../../src/core/studio.js';
import { createHostPlatform, memoryKeychain } from './host-platform.js';

const exec = promisify(execFile);

// How long a step may take before the test says where it stood.
export function within(ms, promise, what) {
  let timer;
  const late = new Promise((_, reject) => {
    timer = setTimeout(() => reject(new Error(`${what}: nada después de ${ms} ms`)), ms);
  });
  return Promise.race([promise, late]).finally(() => clearTimeout(timer));
}

export const pause = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// How long a test waits for something bound to happen: far beyond a loaded machine's delays,
// so a wait that runs out means it did not happen.
export const PATIENCE_MS = 120_000;

// Polls `check` until it answers something truthy.
export async function until(what, check, ms = PATIENCE_MS, every = 10) {
  const end = Date.now() + ms;
  for (;;) {
    const value = await check();
    if (value) return value;
    if (Date.now() > end) throw new Error(`${what}: nada después de ${ms} ms`);
    await pause(every);
  }
}

// A generated clip: test pattern with a little noise (big enough for several parts) and a tone.
export async function makeClip(path, { seconds = 3, size = '640x360' } = {}) {
  await exec('ffmpeg', [
    '-hide_banner', '-v', 'error', '-y',
    '-f', 'lavfi', '-i', `testsrc2=s=${size}:r=10:d=${seconds},noise=alls=8:allf=t`,
    '-f', 'lavfi', '-i', `sine=f=440:d=${seconds}`,
    '-c:v', 'libx264', '-preset', 'ultrafast', '-pix_fmt', 'yuv420p', '-c:a', 'aac', '-shortest', path,
  ]);
  return readFileSync(path);
}

// The programs still running whose command line names `folder` (ffmpeg and whisper-cli name
// their files in the data folder): [{ pid, name }].
export function programsUsing(folder) {
  const found = [];
  for (const entry of readdirSync('/proc')) {
    if (!/^\d+$/.test(entry) || Number(entry) === process.pid) continue;
    let args;
    try {
      args = readFileSync(`/proc/${entry}/cmdline`, 'utf8').split('\0');
    } catch {
      continue;
    }
    if (args.some((arg) => arg.includes(folder))) found.push({ pid: Number(entry), name: args[0].split('/').pop() });
  }
  return found;
}

// The programs started by the host `pid` that still run: [{ pid, name }]. The kernel lists a
// child under the thread that made it, and the host starts them from a thread of their own.
export function childrenOf(pid) {
  let list = [];
  try {
    for (const task of readdirSync(`/proc/${pid}/task`)) {
      list.push(...readFileSync(`/proc/${pid}/task/${task}/children`, 'utf8').split(' '));
    }
  } catch {
    return [];
  }
  return list.filter(Boolean).map((child) => {
    let name = '?';
    try {
      name = readFileSync(`/proc/${child}/comm`, 'utf8').trim();
    } catch {
      // Gone meanwhile.
    }
    return { pid: Number(child), name };
  });
}

// ctx: { double, server, slug, clip, env? (added to the host's), studio? (Studio options) }.
export function createRoad(ctx) {
  // One start of the application: a new host process and a new Studio over the given data
  // folder. The session's token lives in a map shared by every start: the keychain is not what
  // this is about. `wrap(platform)` may change the page's platform before the Studio sees it.
  async function launch(dataHome, keychain, { wrap } = {}) {
    const host = await createHostPlatform({ double: ctx.double, server: ctx.server, env: { ...ctx.env, XDG_DATA_HOME: dataHome } });
    let platform = {
      ...host.platform,
      ...memoryKeychain(keychain),
    };
    if (wrap) platform = wrap(platform, host);
    const studio = new Studio({ platform, base: platform.apiBase, retry: { baseMs: 50 }, offlineMs: 200, previewMs: 600000, ...ctx.studio });
    await studio.load();
    return { host, studio, dataHome };
  }

  // The application dies: the host is killed at once and the page with it, so nothing of the
  // old page runs on (its calls would all fail against a dead host anyway).
  async function kill({ host, studio }) {
    try {
      process.kill(host.pid, 'SIGKILL');
    } catch {
      // Killed already, and reaped.
    }
    studio.state.user = null;
    studio.running?.controller.abort('pause');
    studio.originalRunning?.controller.abort('pause');
    await Promise.allSettled([studio.running?.promise, studio.originalRunning?.promise]);
    await host.close();
  }

  // Starts the clip as a new job, with its original kept; given `converted` (from convertOnce)
  // and the host, the job takes that conversion, as after an earlier run of the application.
  async function queueClip(studio, host, { converted, subtitles = false } = {}) {
    const job = await studio.addFile(ctx.clip, { appSlug: ctx.slug });
    await studio.edit(job.id, { keepOriginal: true });
    if (subtitles) await studio.setWantsSubtitles(job.id, true);
    if (converted) {
      cpSync(converted.folder, join(host.workDir, job.id), { recursive: true });
      Object.assign(job, { conversion: structuredClone(converted.conversion), maxQuality: converted.maxQuality });
    }
    await studio.start(job.id);
    return job.id;
  }

  // Waits until the job and its backup have ended; answers the job.
  async function settled(studio, id, ms = PATIENCE_MS) {
    await within(ms, studio.idle(), 'el trabajo');
    return studio.job(id);
  }

  // The clip converted once, into `folder`: runs that are killed are about the upload and the
  // backup, and each conversion costs seconds of ffmpeg.
  async function convertOnce(folder) {
    const host = await createHostPlatform({ double: ctx.double, server: ctx.server, env: ctx.env });
    try {
      const studio = new Studio({ platform: host.platform, base: host.platform.apiBase, previewMs: 600000 });
      const conversion = createConversion(studio, {
        save: async () => {},
        changed: () => {},
        report: () => {},
        abandonRemote: async () => {},
        coverArgs: () => null,
      });
      const stat = await host.platform.stat(ctx.clip);
      const job = newJob({ id: 'plantilla', appSlug: ctx.slug, path: ctx.clip, stat, probe: await probeFile(host.platform, ctx.clip) });
      await conversion.ensureConverted(job, host.platform.workDir(job.id), new AbortController().signal);
      cpSync(join(host.workDir, job.id), folder, { recursive: true });
      return { folder, conversion: job.conversion, maxQuality: job.maxQuality };
    } finally {
      await host.close();
    }
  }

  return { launch, kill, queueClip, settled, convertOnce };
}
