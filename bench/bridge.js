// Bridge figures in the real window (test build, under Xvfb): launch to the page's first
// script, a tiny command's round trip against the same scheme request with a fixed reply, and
// raw bytes through the bridge both ways. The page to
// host figure is the bridge alone: no command uses the bytes and nothing goes to the service
// (put_bytes to the service double is measured by bench/segment.sh). Prints the figures;
// asserts nothing. Run through bench/bridge.sh.
import { execFileSync } from 'node:child_process';
import { mkdirSync, readFileSync, readdirSync, writeFileSync } from 'node:fs';
import { join, resolve } from 'node:path';
import { pathToFileURL } from 'node:url';
import { launchApp } from '../tests/e2e/support/app.js';

const LAUNCHES = 5;
const PAIRS = Number(process.env.BRIDGE_PAIRS ?? 40);
const BLOCK = 200; // calls per timed block: the page clock counts whole milliseconds
const MIB = 8;
const ROUNDS = 5;

export const median = (values) => {
  const sorted = [...values].sort((a, b) => a - b);
  const middle = sorted.length >> 1;
  return sorted.length % 2 ? sorted[middle] : (sorted[middle - 1] + sorted[middle]) / 2;
};
const fixed = (value, digits = 2) => value.toFixed(digits);

// The process and every process it started (the web engine's helpers), by walking /proc.
export function processTree(root) {
  const parents = new Map();
  for (const name of readdirSync('/proc')) {
    if (!/^\d+$/.test(name)) continue;
    try {
      const stat = readFileSync(`/proc/${name}/stat`, 'utf8');
      parents.set(Number(name), Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]));
    } catch {
      // Ended meanwhile.
    }
  }
  const tree = [root];
  for (let i = 0; i < tree.length; i += 1)
    for (const [pid, parent] of parents) if (parent === tree[i]) tree.push(pid);
  return tree;
}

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

// A tiny command (config) against the floor it pays for: the same scheme request (POST, JSON
// body, same headers) answered by the test build's fixed reply on the bridge's path, read and
// parsed by a bare fetch without invoke's checks. Blocks of calls alternate, which goes first
// alternating too, and each pair gives its own ratio, so drift of the machine moves both.
// Milliseconds per call: each block's mean.
export async function tinyAgainstFixed(app, pairs, block = BLOCK) {
  const reply = await app.run(async (pairs, block) => {
    const { invoke } = window.__MIRELO__;
    const fixed = async () => {
      const response = await fetch('/__ipc/__fixed_reply', {
        method: 'POST',
        headers: { 'content-type': 'application/json' },
        body: JSON.stringify({}),
        cache: 'no-store',
      });
      return response.json();
    };
    const tiny = () => invoke('config', {});
    const config = await tiny();
    const floor = await fixed();
    if (typeof config.dataDir !== 'string' || typeof floor.dataDir !== 'string') throw new Error('unexpected replies');
    for (let i = 0; i < 100; i += 1) await (i % 2 ? tiny : fixed)();
    const timeBlock = async (call) => {
      const start = performance.now();
      for (let j = 0; j < block; j += 1) await call();
      return (performance.now() - start) / block;
    };
    const times = { tiny: [], fixed: [] };
    for (let i = 0; i < pairs; i += 1) {
      if (i % 2) {
        times.tiny.push(await timeBlock(tiny));
        times.fixed.push(await timeBlock(fixed));
      } else {
        times.fixed.push(await timeBlock(fixed));
        times.tiny.push(await timeBlock(tiny));
      }
    }
    return times;
  }, pairs, block);
  if (!reply.ok) throw new Error(`tiny: ${reply.error}`);
  return reply.value;
}

async function bridgeFigures({ bytes = true } = {}) {
  const app = await launchApp();
  try {
    const tiny = await tinyAgainstFixed(app, PAIRS);
    if (!bytes) return { tiny };
    const upload = await rawToHost(app, MIB, ROUNDS);
    const download = await rawToPage(app, MIB, ROUNDS);
    return { tiny, upload, download };
  } finally {
    await app.close();
  }
}

// Run directly (bench/bridge.sh); bench/segment.js borrows the measurements above.
if (process.argv[1] && import.meta.url === pathToFileURL(resolve(process.argv[1])).href) {
  // BRIDGE_ONLY=tiny measures the tiny call alone.
  const only = process.env.BRIDGE_ONLY;
  const launches = only ? [] : await launchTimes();
  const { tiny, upload, download } = await bridgeFigures({ bytes: !only });
  const rate = (times) => (MIB * 1.048576) / (median(times) / 1000);
  if (!only)
    console.log(`launch to the page's scripts: median ${fixed(median(launches), 0)} ms of ${LAUNCHES} (${launches.map((t) => fixed(t, 0)).join(', ')}); target <= 1000 ms`);
  const ratio = median(tiny.tiny.map((t, i) => t / tiny.fixed[i]));
  console.log(`tiny command (config) round trip: ${fixed(median(tiny.tiny), 3)} ms, median of ${PAIRS} blocks' means of ${BLOCK} calls (slowest block ${fixed(Math.max(...tiny.tiny), 3)} ms); target <= 1 ms`);
  console.log(`same scheme request, fixed reply, bare fetch: ${fixed(median(tiny.fixed), 3)} ms, median of ${PAIRS} blocks alternating with the above`);
  console.log(`tiny command / fixed reply: ${fixed(ratio, 3)}, median of the ${PAIRS} pairs' ratios (target <= 1.3)`);
  if (!only) {
    console.log(`raw bytes page -> host, the bridge alone: ${fixed(rate(upload), 1)} MB/s (${MIB} MiB body of a make_dir call, read whole and refused, no service; median of ${ROUNDS}); put_bytes to the service: bench/segment.sh`);
    console.log(`raw bytes host -> page: ${fixed(rate(download), 1)} MB/s (${MIB} MiB read_segment, median of ${ROUNDS})`);
  }
}
