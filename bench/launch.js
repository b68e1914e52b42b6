// Launch figures of the real window (test build, under Xvfb): when the page's first script
// runs, when the engine reports its first contentful paint, when the screen first shows the
// page (read from a screen capture), whether anything but the page's background showed before
// it, the memory of the app and its web processes 10 s after launch, and how smoothly the
// splash and progress animations run. Prints the figures; asserts nothing. Run through
// bench/launch.sh (MIRELO_TEST_ACCELERATION=always measures the accelerated engine).
import { spawn } from 'node:child_process';
import { readFileSync, readdirSync } from 'node:fs';
import { launchApp } from '../tests/e2e/support/app.js';
import { median, processStart } from './bridge.js';

const LAUNCHES = Number(process.env.LAUNCHES ?? 5);
const IDLE_MS = 10000;
// The window opens at the screen's corner (no window manager under Xvfb), 1040 x 760; the
// capture is scaled down by 4 to keep it cheap.
const WINDOW = { width: 1040, height: 760 };
const SCALE = 4;
const FPS = 60;
const CW = WINDOW.width / SCALE;
const CH = WINDOW.height / SCALE;
// The splash: its background and the skeleton blocks drawn on it, light and dark themes.
const BACKGROUNDS = [[0xf5, 0xf7, 0xf2], [0x06, 0x1b, 0x26]];
const SKELETONS = [[0xeb, 0xef, 0xe5], [0x16, 0x3a, 0x4e]];

const fixed = (value, digits = 0) => (value === null || value === undefined ? '-' : value.toFixed(digits));
const near = (data, i, [r, g, b], tolerance = 4) =>
  Math.abs(data[i] - r) <= tolerance && Math.abs(data[i + 1] - g) <= tolerance && Math.abs(data[i + 2] - b) <= tolerance;

// What one captured frame shows: "none" (no window yet), "page" (the splash's skeleton is
// drawn), "background" (only the page's background colour), or "other" (a window showing
// anything else, such as the toolkit's grey or the engine's white).
export function classify(data) {
  const pixels = data.length / 3;
  let black = 0;
  let background = 0;
  let skeleton = 0;
  for (let i = 0; i < data.length; i += 3) {
    if (data[i] < 8 && data[i + 1] < 8 && data[i + 2] < 8) black += 1;
    // Exact: the toolkit's grey (#f6f5f4) is within 2 of the light background.
    if (BACKGROUNDS.some((colour) => near(data, i, colour, 1))) background += 1;
    else if (SKELETONS.some((colour) => near(data, i, colour, 6))) skeleton += 1;
  }
  if (black > pixels * 0.9) return 'none';
  if (skeleton > pixels * 0.01 && background > pixels * 0.5) return 'page';
  if (background > pixels * 0.9) return 'background';
  return 'other';
}

// Captures the window's corner of the screen until stopped; every frame stamped on arrival.
function startCapture() {
  const frameSize = CW * CH * 3;
  const frames = [];
  const child = spawn('ffmpeg', [
    '-loglevel', 'error', '-f', 'x11grab', '-draw_mouse', '0', '-framerate', String(FPS),
    '-video_size', `${WINDOW.width}x${WINDOW.height}`, '-i', `${process.env.DISPLAY}+0,0`,
    '-vf', `scale=${CW}:${CH}:flags=area`, '-f', 'rawvideo', '-pix_fmt', 'rgb24', 'pipe:1',
  ], { stdio: ['ignore', 'pipe', 'inherit'] });
  let pending = Buffer.alloc(0);
  let firstFrame;
  const started = new Promise((done) => {
    firstFrame = done;
  });
  child.stdout.on('data', (chunk) => {
    pending = Buffer.concat([pending, chunk]);
    while (pending.length >= frameSize) {
      frames.push({ at: Date.now(), data: pending.subarray(0, frameSize) });
      pending = pending.subarray(frameSize);
      firstFrame();
    }
  });
  const exited = new Promise((done) => child.on('exit', done));
  return {
    frames,
    started,
    stop: () => {
      if (child.exitCode === null && child.signalCode === null) child.kill('SIGINT');
      return exited;
    },
  };
}

// The process and every process it started (the web engine's helpers), by walking /proc.
function processTree(root) {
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

// Proportional set size in MB, summed over the tree; with each process's name and share.
function memory(root) {
  let total = 0;
  const parts = [];
  for (const pid of processTree(root)) {
    try {
      const rollup = readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8');
      const kib = Number(/^Pss:\s+(\d+) kB/m.exec(rollup)?.[1] ?? 0);
      const name = readFileSync(`/proc/${pid}/comm`, 'utf8').trim();
      total += kib / 1024;
      parts.push(`${name} ${fixed(kib / 1024)}`);
    } catch {
      // Ended meanwhile.
    }
  }
  return { total, parts };
}

// Shows the splash again beside an indeterminate progress bar and a spinner, and records the
// intervals between animation frames for two seconds.
async function animationIntervals(app) {
  const reply = await app.run(async () => {
    const splash = document.getElementById('splash');
    splash.hidden = false;
    splash.classList.remove('gone');
    for (const animation of splash.getAnimations({ subtree: true })) animation.play();
    const box = document.createElement('div');
    box.style.cssText = 'position:fixed;left:40px;right:40px;bottom:40px;z-index:30';
    const track = document.createElement('div');
    track.className = 'ds-progress-track is-indeterminate';
    const fill = document.createElement('div');
    fill.className = 'ds-progress-fill';
    track.append(fill);
    const spinner = document.createElement('span');
    spinner.className = 'ds-spinner';
    box.append(track, spinner);
    document.body.append(box);
    const stamps = [];
    await new Promise((done) => {
      const tick = (time) => {
        stamps.push(time);
        if (time - stamps[0] < 2000) requestAnimationFrame(tick);
        else done();
      };
      requestAnimationFrame(tick);
    });
    return stamps.slice(1).map((time, i) => time - stamps[i]);
  });
  if (!reply.ok) throw new Error(`animation: ${reply.error}`);
  return reply.value;
}

// How many captured frames in a span differ from the one before: the frames the screen
// actually showed changing while something animated.
function changedFrames(frames, from, to) {
  const span = frames.filter((frame) => frame.at >= from && frame.at <= to);
  let changed = 0;
  for (let i = 1; i < span.length; i += 1) if (!span[i].data.equals(span[i - 1].data)) changed += 1;
  return { changed, captured: span.length };
}

async function oneLaunch() {
  const capture = startCapture();
  await capture.started;
  const app = await launchApp();
  try {
    const started = processStart(app.pid);
    const page = await app.run(async () => {
      const ready = () =>
        performance.timing.domContentLoadedEventStart && performance.getEntriesByName('first-contentful-paint').length;
      for (let i = 0; i < 800 && !ready(); i += 1)
        await new Promise((done) => setTimeout(done, 25));
      const paint = performance.getEntriesByName('first-contentful-paint')[0];
      return {
        script: performance.timing.domContentLoadedEventStart,
        paint: paint ? performance.timeOrigin + paint.startTime : null,
      };
    });
    if (!page.ok) throw new Error(`page: ${page.error}`);
    const wait = started + IDLE_MS - Date.now();
    if (wait > 0) await new Promise((done) => setTimeout(done, wait));
    const { total, parts } = memory(app.pid);
    const animateFrom = Date.now();
    const intervals = await animationIntervals(app);
    const animateTo = Date.now();
    await capture.stop();

    const kinds = capture.frames.map((frame) => ({ at: frame.at, kind: classify(frame.data) }));
    const firstOf = (kind) => kinds.find((frame) => frame.kind === kind && frame.at >= started)?.at ?? null;
    const shown = firstOf('page');
    const before = kinds.filter((frame) => frame.at >= started && (shown === null || frame.at < shown));
    const others = before.filter((frame) => frame.kind === 'other').length;
    const window = before.find((frame) => frame.kind !== 'none')?.at ?? shown;
    return {
      script: page.value.script - started,
      paint: page.value.paint === null ? null : page.value.paint - started,
      window: window === null ? null : window - started,
      shown: shown === null ? null : shown - started,
      others,
      memory: total,
      parts,
      intervals,
      screen: changedFrames(capture.frames, animateFrom + 200, animateTo - 200),
    };
  } finally {
    await app.close();
    await capture.stop().catch(() => {});
  }
}

const runs = [];
for (let i = 0; i < LAUNCHES; i += 1) runs.push(await oneLaunch());
const column = (name) => runs.map((run) => run[name]).filter((value) => value !== null);
const list = (name) => runs.map((run) => fixed(run[name])).join(', ');
const mode = process.env.MIRELO_TEST_ACCELERATION ? `acceleration ${process.env.MIRELO_TEST_ACCELERATION}` : 'as built';
console.log(`${LAUNCHES} launches, ${mode}; times from the executable's start, ms:`);
console.log(`  page's first script:        median ${fixed(median(column('script')))} (${list('script')})`);
console.log(`  first contentful paint:     median ${fixed(median(column('paint')))} (${list('paint')})`);
console.log(`  window first on screen:     median ${fixed(median(column('window')))} (${list('window')})`);
console.log(`  page first on screen:       median ${fixed(median(column('shown')))} (${list('shown')}); target <= 600`);
console.log(`  frames before the page showing neither it nor its background: ${list('others')} (capture at ${FPS} fps); target 0`);
console.log(`memory 10 s after launch (PSS, app and its web processes): median ${fixed(median(column('memory')))} MB (${list('memory')}); target <= 250`);
console.log(`  last launch: ${runs.at(-1).parts.join(', ')}`);
const intervals = runs.flatMap((run) => run.intervals);
const sorted = [...intervals].sort((a, b) => a - b);
const long = intervals.filter((interval) => interval > 25).length;
console.log(`animation frames (splash, progress bar, spinner; 2 s per launch): interval median ${fixed(median(intervals), 1)} ms, 95th ${fixed(sorted[Math.floor(sorted.length * 0.95)], 1)} ms, longest ${fixed(sorted.at(-1), 1)} ms, ${long} of ${intervals.length} over 25 ms`);
const screen = runs.map((run) => run.screen);
console.log(`  screen frames that changed while animating: ${screen.map(({ changed, captured }) => `${changed}/${captured}`).join(', ')} (capture at ${FPS} fps)`);
