// Bridge figures in the real window (test build, under Xvfb): launch to the page's first
// script, a tiny command's round trip, and raw bytes through the bridge both ways. The page to
// host figure is the bridge alone: no command uses the bytes and nothing goes to the service
// (put_bytes to the service double is measured by bench/segment.sh). Prints the figures;
// asserts nothing. Run through bench/bridge.sh.
import { execFileSync } from 'node:child_process';
import { mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join, resolve } from 'node:path';
import { pathToFileURL } from 'node:url';
import { launchApp } from '../tests/e2e/support/app.js';

const LAUNCHES = 5;
const CALLS = 1000;
const MIB = 8;
const ROUNDS = 5;

export const median = (values) => {
  const sorted = [...values].sort((a, b) => a - b);
  const middle = sorted.length >> 1;
  return sorted.length % 2 ? sorted[middle] : (sorted[middle - 1] + sorted[middle]) / 2;
};
const fixed = (value, digits = 2) => value.toFixed(digits);

// When a process started, on the wall clock (to 10 ms): its start in clock ticks since boot,
// against the time since boot now.
export function processStart(pid) {
  const ticks = Number(execFileSync('getconf', ['CLK_TCK'], { encoding: 'utf8' }));
  const stat = readFileSync(`/proc/${pid}/stat`, 'utf8');
  const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
  const startedAfterBoot = Number(fields[19]) / ticks;
  const now = Date.now();
  const uptime = Number(readFileSync('/proc/uptime', 'utf8').split(' ')[0]);
  return now - (uptime - startedAfterBoot) * 1000;
}

// From the executable's start to the moment the page's scripts start running (module scripts
// run just before DOMContentLoaded). The page's time is read through WebKitWebDriver, which
// launches the executable; its own start-up is not counted.
async function launchTimes() {
  const times = [];
  for (let i = 0; i < LAUNCHES; i += 1) {
    const app = await launchApp();
    try {
      const started = processStart(app.pid);
      const reply = await app.run(async () => {
        for (let i = 0; i < 400 && !performance.timing.domContentLoadedEventStart; i += 1)
          await new Promise((done) => setTimeout(done, 25));
        return performance.timing.domContentLoadedEventStart;
      });
      times.push(reply.value - started);
    } finally {
      await app.close();
    }
  }
  return times;
}

// Page to host, the bridge alone: raw bytes as the body of a make_dir call, which takes named
// arguments only; the host reads the whole body before its router refuses it, so nothing but
// the transfer is measured. Milliseconds per round.
export async function rawToHost(app, mib, rounds) {
  const reply = await app.run(async (mib, rounds) => {
    const { invoke } = window.__MIRELO__;
    const bytes = new Uint8Array(mib * 1024 * 1024).map((_, i) => i & 255);
    const times = [];
    for (let i = 0; i < rounds; i += 1) {
      const start = performance.now();
      const text = await invoke('make_dir', bytes).catch((error) => error);
      if (!String(text).includes('bytes payload')) throw new Error(`unexpected reply: ${text}`);
      times.push(performance.now() - start);
    }
    return times;
  }, mib, rounds);
  if (!reply.ok) throw new Error(`page to host: ${reply.error}`);
  return reply.value;
}

// Host to page: read_segment of a file in the work folder. Milliseconds per round.
export async function rawToPage(app, mib, rounds) {
  const work = join(app.dataDir, 'work');
  mkdirSync(work, { recursive: true });
  const segment = join(work, 'bench.ts');
  writeFileSync(segment, Buffer.alloc(mib * 1024 * 1024, 7));
  const reply = await app.run(async (path, size, rounds) => {
    const { invoke } = window.__MIRELO__;
    const times = [];
    for (let i = 0; i < rounds; i += 1) {
      const start = performance.now();
      const buffer = await invoke('read_segment', { path });
      if (buffer.byteLength !== size) throw new Error(`got ${buffer.byteLength} bytes`);
      times.push(performance.now() - start);
    }
    return times;
  }, segment, mib * 1024 * 1024, rounds);
  if (!reply.ok) throw new Error(`host to page: ${reply.error}`);
  return reply.value;
}

async function bridgeFigures() {
  const app = await launchApp();
  try {
    const tiny = await app.run(async (calls) => {
      const { invoke } = window.__MIRELO__;
      for (let i = 0; i < 50; i += 1) await invoke('config', {});
      // The page clock is coarse (1 ms): time blocks of calls, each block's mean per call.
      const block = 50;
      const means = [];
      for (let i = 0; i < calls; i += block) {
        const start = performance.now();
        for (let j = 0; j < block; j += 1) await invoke('config', {});
        means.push((performance.now() - start) / block);
      }
      return means;
    }, CALLS);

    const upload = await rawToHost(app, MIB, ROUNDS);
    const download = await rawToPage(app, MIB, ROUNDS);
    if (!tiny.ok) throw new Error(`tiny: ${tiny.error}`);
    return { tiny: tiny.value, upload, download };
  } finally {
    await app.close();
  }
}

// Run directly (bench/bridge.sh); bench/segment.js borrows the measurements above.
if (process.argv[1] && import.meta.url === pathToFileURL(resolve(process.argv[1])).href) {
  const launches = await launchTimes();
  const { tiny, upload, download } = await bridgeFigures();
  const rate = (times) => (MIB * 1.048576) / (median(times) / 1000);
  console.log(`launch to the page's scripts: median ${fixed(median(launches), 0)} ms of ${LAUNCHES} (${launches.map((t) => fixed(t, 0)).join(', ')}); target <= 1000 ms`);
  const mean = tiny.reduce((a, b) => a + b, 0) / tiny.length;
  console.log(`tiny command (config) round trip: ${fixed(median(tiny), 3)} ms, median of ${tiny.length} blocks' means over ${CALLS} calls (overall mean ${fixed(mean, 3)} ms, slowest block ${fixed(Math.max(...tiny), 3)} ms); target <= 1 ms`);
  console.log(`raw bytes page -> host, the bridge alone: ${fixed(rate(upload), 1)} MB/s (${MIB} MiB body of a make_dir call, read whole and refused, no service; median of ${ROUNDS}); put_bytes to the service: bench/segment.sh`);
  console.log(`raw bytes host -> page: ${fixed(rate(download), 1)} MB/s (${MIB} MiB read_segment, median of ${ROUNDS})`);
}
