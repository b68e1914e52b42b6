// The uploads panel with many jobs kept in the state: the real window of the test build (under
// Xvfb, signed in against the service double) launched on a state.json that holds 0, 100 and
// 1,000 jobs, in paired rounds whose order alternates. For each launch: how long after the page
// is up (DOMContentLoaded) the signed-in page has rendered with the panel's first cards, how
// long the panel takes from opening to its first painted frame, the cards and elements in the
// page, the frames while the list scrolls, first as soon as a person can (the splash gone, the
// panel just opened: cold) and then again from the top (warm), each counted on its own
// (intervals over 25 ms count as dropped), and the memory (PSS) of the app and its web processes
// 10 s after launch. The anchor is the launch with no jobs; the ratios are taken pair by pair.
// Scrolling has its own anchor: the longest list whose cards are all built at once (WHOLE_LIST
// jobs), which scrolls the same cards with nothing built on the way; with no jobs there is
// nothing to scroll. Asserts nothing.
//
//   source scripts/env.sh
//   MIRELO_APP=build/test/mirelo-studio dbus-run-session -- \
//     xvfb-run -a -s "-screen 0 1600x1200x24" node bench/scale-panel.js
//
// SCALE_ROUNDS sets the rounds (3); SCALE_JOBS the counts, anchor first ("0,40,100,1000").
import { readFileSync } from 'node:fs';
import { loadavg } from 'node:os';
import { signedInHome } from '../tests/e2e/support/long-queue.js';
import { WHOLE_LIST } from '../src/screens/uploads/list-window.js';
import { median, processStart, processTree } from './bridge.js';

const ROUNDS = Number(process.env.SCALE_ROUNDS ?? 3);
const COUNTS = (process.env.SCALE_JOBS ?? `0,${WHOLE_LIST},100,1000`).split(',').map(Number);
const IDLE_MS = 10000;
const SCROLL_MS = 2000;

const fixed = (value, digits = 0) => (value === null || value === undefined || Number.isNaN(value) ? '-' : value.toFixed(digits));

// Proportional set size of the tree, MB.
function pss(root) {
  let kib = 0;
  for (const pid of processTree(root)) {
    try {
      kib += Number(/^Pss:\s+(\d+) kB/m.exec(readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8'))?.[1] ?? 0);
    } catch {
      // Ended meanwhile.
    }
  }
  return kib / 1024;
}

async function oneLaunch(home, count) {
  const app = await home.launch(count);
  try {
    const started = processStart(app.pid);
    const run = async (body, ...args) => {
      const reply = await app.run(body, ...args);
      if (!reply.ok) throw new Error(reply.error);
      return reply.value;
    };
    const first = await run(async (jobs) => {
      const ready = () => !document.getElementById('view-main')?.hidden
        && (jobs === 0 || document.querySelector('#queue > .job'));
      while (!ready()) await new Promise((done) => setTimeout(done, 5));
      return performance.timeOrigin + performance.now() - performance.timing.domContentLoadedEventStart;
    }, count);
    // A person reaches the tray once the splash has gone: the panel opens no sooner.
    await run(async () => {
      while (!document.getElementById('splash')?.hidden) await new Promise((done) => setTimeout(done, 10));
    });
    const open = await run(async () => {
      const toggle = document.querySelector('#shell-tray [aria-controls="uploads"]');
      const from = performance.now();
      toggle.click();
      await new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done)));
      return performance.now() - from;
    });
    // The list scrolls at a steady pace, as a wheel held down would: once right after launch
    // (cold: nothing of the scroll path has run yet), then, back at the top, once more over the
    // same stretch (warm). Each is reported on its own.
    const scrollOnce = (ms) => run(async (span) => {
      const list = document.getElementById('uploads-list');
      const stamps = [];
      await new Promise((done) => {
        const tick = (time) => {
          stamps.push(time);
          list.scrollTop += 40;
          if (time - stamps[0] < span) requestAnimationFrame(tick);
          else done();
        };
        requestAnimationFrame(tick);
      });
      const intervals = stamps.slice(1).map((time, i) => time - stamps[i]);
      return { intervals, cards: document.querySelectorAll('#queue > .job').length, nodes: document.getElementsByTagName('*').length };
    }, ms);
    const cold = await scrollOnce(SCROLL_MS);
    await run(async () => {
      document.getElementById('uploads-list').scrollTop = 0;
      await new Promise((done) => setTimeout(done, 500));
    });
    const warm = await scrollOnce(SCROLL_MS);
    const frameFigures = (intervals) => {
      const sorted = [...intervals].sort((a, b) => a - b);
      return {
        dropped: intervals.filter((interval) => interval > 25).length,
        frames: intervals.length,
        p95: sorted[Math.floor(sorted.length * 0.95)] ?? null,
      };
    };
    const wait = started + IDLE_MS - Date.now();
    if (wait > 0) await new Promise((done) => setTimeout(done, wait));
    return {
      first,
      open,
      memory: pss(app.pid),
      cards: cold.cards,
      nodes: cold.nodes,
      cold: frameFigures(cold.intervals),
      warm: frameFigures(warm.intervals),
    };
  } finally {
    await app.close();
  }
}

const loadBefore = loadavg().map((value) => value.toFixed(2)).join(' ');
const home = await signedInHome({ prefix: 'mirelo-scale-' });
const rounds = [];
try {
  for (let i = 0; i < ROUNDS; i += 1) {
    // Alternating: no count always finds the caches warmer than the others.
    const order = i % 2 ? [...COUNTS].reverse() : COUNTS;
    const round = {};
    for (const count of order) round[count] = await oneLaunch(home, count);
    rounds.push(round);
  }
} finally {
  await home.close();
}

const [anchor] = COUNTS;
const values = (count, name) => rounds.map((round) => round[count][name]);
console.log(`${ROUNDS} rounds of ${COUNTS.join(', ')} jobs in the state, alternating (${process.env.MIRELO_APP ?? 'build/test/mirelo-studio'}); load average ${loadBefore} before, ${loadavg().map((value) => value.toFixed(2)).join(' ')} after`);
const line = (label, name, unit, digits = 0) => {
  for (const count of COUNTS) {
    const list = values(count, name);
    const pairs = rounds.filter((round) => round[anchor][name] > 0).map((round) => round[count][name] / round[anchor][name]);
    const ratio = count === anchor || !pairs.length ? '' : `; ratio to ${anchor} jobs, median of pairs ${fixed(median(pairs), 2)}x`;
    console.log(`  ${label} ${String(count).padStart(5)} jobs: median ${fixed(median(list), digits)} ${unit} (${list.map((v) => fixed(v, digits)).join(', ')})${ratio}`);
  }
};
line("panel's first cards after the page is up:", 'first', 'ms');
line('panel open to its first frame:           ', 'open', 'ms');
line('memory 10 s after launch (PSS, app and web processes):', 'memory', 'MB');
line('cards in the page after scrolling:       ', 'cards', '');
line('elements in the page after scrolling:    ', 'nodes', '');
// Scrolling is compared with the whole list when it was run, else with the anchor.
const listAnchor = COUNTS.includes(WHOLE_LIST) ? WHOLE_LIST : anchor;
for (const pass of ['cold', 'warm']) {
  for (const count of COUNTS) {
    const figures = values(count, pass);
    const dropped = figures.map((f) => f.dropped);
    // Dropped frames over the scroll anchor's in the same round: what the jobs add.
    const extra = count <= listAnchor ? '' : `; over ${listAnchor} jobs, pair by pair: ${rounds.map((round) => round[count][pass].dropped - round[listAnchor][pass].dropped).join(', ')}`;
    console.log(`  ${pass} scroll, ${String(count).padStart(5)} jobs, ${SCROLL_MS / 1000} s: frames over 25 ms ${dropped.join(', ')} of ${figures.map((f) => f.frames).join(', ')}; 95th interval ${figures.map((f) => fixed(f.p95, 1)).join(', ')} ms${extra}`);
  }
}
console.log(`  targets with ${Math.max(...COUNTS)} jobs: first cards <= 500 ms, PSS <= 250 MB, no more frames over 25 ms than ${listAnchor} jobs, cold or warm`);
