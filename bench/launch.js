// Launch figures of the real window (test build, under Xvfb) against the bare engine
// (build/test/bare-window: one GTK window and WebKitGTK view with the app's settings, showing a
// tiny page from a custom scheme), in paired rounds whose order alternates. For each launch:
// when the window first shows on screen, when the page's first script runs (DOMContentLoaded),
// when the engine reports its first contentful paint, when the screen first shows the page
// (read from a screen capture), the processor time and memory (PSS) of the process and its web
// processes 10 s after launch. For the app also whether anything but the page's background
// showed before the page, and how smoothly the splash and progress animations run. Both are
// launched the same way, by WebKitWebDriver, the app as people run it (single instance).
// Prints the figures and the ratios app/bare pair by pair; asserts nothing. Run through
// bench/launch.sh (MIRELO_TEST_ACCELERATION=always measures the accelerated engine).
import { execFileSync, spawn } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { loadavg, tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { Builder } from 'selenium-webdriver';
import { freePort } from '../tests/e2e/support/app.js';
import { median, processStart, processTree } from './bridge.js';

const ROUNDS = Number(process.env.LAUNCHES ?? 6);
// LAUNCH_QUICK=1: the times only (no memory, processor time or animation), for quick rounds.
const QUICK = process.env.LAUNCH_QUICK === '1';
// LAUNCH_PHASES=1: also where the time goes, phase by phase, for both (bench/launch-probe.c
// stamps the process; the page's navigation timing the rest). Implies LAUNCH_QUICK.
const PHASES = process.env.LAUNCH_PHASES === '1';
const PROBE = resolve(process.env.LAUNCH_PROBE ?? 'build/test/launch-probe');
const IDLE_MS = 10000;
const APP = resolve(process.env.MIRELO_APP ?? 'build/test/mirelo-studio');
const BARE = resolve(process.env.BARE_WINDOW ?? 'build/test/bare-window');
// BARE_NAME=mirelo-studio with BARE_WINDOW set to another build of the app compares two builds
// the same way, pair by pair.
const BARE_NAME = process.env.BARE_NAME ?? 'bare-window';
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

// Proportional set size in MB and processor time (user and system, reaped children included)
// in ms, summed over the tree; with each process's name and memory share.
function usage(root) {
  const ticks = Number(execFileSync('getconf', ['CLK_TCK'], { encoding: 'utf8' }));
  let total = 0;
  let cpu = 0;
  const parts = [];
  for (const pid of processTree(root)) {
    try {
      const rollup = readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8');
      const stat = readFileSync(`/proc/${pid}/stat`, 'utf8');
      const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
      const kib = Number(/^Pss:\s+(\d+) kB/m.exec(rollup)?.[1] ?? 0);
      const name = readFileSync(`/proc/${pid}/comm`, 'utf8').trim();
      total += kib / 1024;
      cpu += ((Number(fields[11]) + Number(fields[12]) + Number(fields[13]) + Number(fields[14])) / ticks) * 1000;
      parts.push(`${name} ${fixed(kib / 1024)}`);
    } catch {
      // Ended meanwhile.
    }
  }
  return { total, cpu, parts };
}

function childrenOf(pid) {
  try {
    return execFileSync('ps', ['-o', 'pid=', '--ppid', String(pid)], { encoding: 'utf8' })
      .split('\n')
      .map((line) => Number(line.trim()))
      .filter(Boolean);
  } catch {
    return [];
  }
}

async function waitFor(what, check, timeout) {
  const end = Date.now() + timeout;
  for (;;) {
    try {
      if (await check()) return;
    } catch {
      // Not yet.
    }
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await new Promise((done) => setTimeout(done, 50));
  }
}

// Starts `binary` under WebKitWebDriver, which answers to `browserName`, with a fresh home.
async function launch(binary, browserName) {
  const home = mkdtempSync(join(tmpdir(), 'mirelo-launch-'));
  const env = {
    ...process.env,
    HOME: home,
    XDG_DATA_HOME: join(home, 'data'),
    XDG_CONFIG_HOME: join(home, 'config'),
    XDG_CACHE_HOME: join(home, 'cache'),
  };
  delete env.MIRELO_TEST_NON_UNIQUE;
  let launched = binary;
  if (PHASES) {
    Object.assign(env, {
      MIRELO_PROBE_TARGET: binary,
      MIRELO_PROBE_LIBRARY: `${PROBE}.so`,
      MIRELO_PROBE_OUT: join(home, 'probe.txt'),
    });
    launched = PROBE;
  }
  const port = await freePort();
  const driverProcess = spawn('WebKitWebDriver', [`--port=${port}`], { env, stdio: 'ignore' });
  const stop = () => {
    for (const child of childrenOf(driverProcess.pid)) {
      try {
        process.kill(child, 'SIGKILL');
      } catch {
        // Gone.
      }
    }
    if (driverProcess.exitCode === null) driverProcess.kill('SIGKILL');
    rmSync(home, { recursive: true, force: true, maxRetries: 10, retryDelay: 100 });
  };
  try {
    await waitFor('WebKitWebDriver', async () => (await fetch(`http://127.0.0.1:${port}/status`)).ok, 10000);
    const driver = await new Builder()
      .usingServer(`http://127.0.0.1:${port}`)
      .withCapabilities({ browserName, 'webkitgtk:browserOptions': { binary: launched, args: [] } })
      .build();
    await driver.manage().setTimeouts({ script: 30000 });
    const pid = childrenOf(driverProcess.pid)[0];
    return {
      pid,
      driver,
      // The probe's stamps so far, by name (the first of each).
      stamps() {
        const stamps = {};
        try {
          for (const line of readFileSync(join(home, 'probe.txt'), 'utf8').split('\n')) {
            const [name, at] = line.split(' ');
            if (name && !(name in stamps)) stamps[name] = Number(at);
          }
        } catch {
          // No probe.
        }
        return stamps;
      },
      async run(body, ...args) {
        return driver.executeAsyncScript(`const done = arguments[arguments.length - 1];
          (${body})(...Array.from(arguments).slice(0, -1)).then(
            (value) => done({ ok: true, value }), (error) => done({ ok: false, error: String(error) }));`, ...args);
      },
      async close() {
        await Promise.race([driver.quit().catch(() => {}), new Promise((done) => setTimeout(done, 5000))]);
        await waitFor('the window to end', () => !childrenOf(driverProcess.pid).includes(pid), 5000).catch(() => {});
        stop();
      },
    };
  } catch (error) {
    stop();
    throw error;
  }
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

// One launch of `which` ("app" or "bare"). A page that never showed while the capture ran
// counts as shown at the capture's end (`late`), so a slow launch raises the median instead of
// leaving it.
async function oneLaunch(which) {
  const capture = startCapture();
  await capture.started;
  const window = which === 'app' ? await launch(APP, 'mirelo-studio') : await launch(BARE, BARE_NAME);
  try {
    const stamps = PHASES ? window.stamps() : {};
    const started = stamps.exec ?? processStart(window.pid);
    const page = await window.run(async () => {
      const ready = () =>
        performance.timing.domContentLoadedEventStart && performance.getEntriesByName('first-contentful-paint').length;
      for (let i = 0; i < 800 && !ready(); i += 1)
        await new Promise((done) => setTimeout(done, 25));
      const paint = performance.getEntriesByName('first-contentful-paint')[0];
      const t = performance.timing;
      return {
        navigation: { start: t.navigationStart, interactive: t.domInteractive },
        script: performance.timing.domContentLoadedEventStart || null,
        paint: paint ? performance.timeOrigin + paint.startTime : null,
      };
    });
    if (!page.ok) throw new Error(`page: ${page.error}`);
    // The page may show a moment after its first paint.
    const wait = started + (QUICK || PHASES ? 3000 : IDLE_MS) - Date.now();
    if (wait > 0) await new Promise((done) => setTimeout(done, wait));
    const { total, cpu, parts } = QUICK || PHASES ? { total: null, cpu: null, parts: [] } : usage(window.pid);
    let intervals = [];
    let screen = null;
    if (which === 'app' && !QUICK && !PHASES) {
      const animateFrom = Date.now();
      intervals = await animationIntervals(window);
      const animateTo = Date.now();
      screen = changedFrames(capture.frames, animateFrom + 200, animateTo - 200);
    }
    await capture.stop();

    const kinds = capture.frames.map((frame) => ({ at: frame.at, kind: classify(frame.data) }));
    const firstOf = (kind) => kinds.find((frame) => frame.at >= started && frame.kind === kind)?.at ?? null;
    const captured = kinds.at(-1)?.at ?? Date.now();
    const seen = firstOf('page');
    const shown = seen ?? captured;
    const before = kinds.filter((frame) => frame.at >= started && frame.at < shown);
    const others = before.filter((frame) => frame.kind === 'other').length;
    const windowAt = before.find((frame) => frame.kind !== 'none')?.at ?? shown;
    return {
      script: page.value.script === null ? null : page.value.script - started,
      paint: page.value.paint === null ? null : page.value.paint - started,
      window: windowAt - started,
      shown: shown - started,
      late: seen === null,
      others,
      memory: total,
      cpu,
      parts,
      intervals,
      screen,
      served: PHASES ? servedOf(window.stamps(), page.value.navigation.start) : null,
      phases: PHASES ? phasesOf({ ...window.stamps(), ...page.value.navigation, script: page.value.script, shown }) : null,
    };
  } finally {
    await window.close();
    await capture.stop().catch(() => {});
  }
}

// The phases of one launch in ms, from the probe's and the page's stamps (epoch ms). The window
// part ends where the engine's navigation starts; the loop's first turn is where the host hands
// control back after building the window (and, for the app, putting App in place).
const PHASE_NAMES = [
  ['exec → libraries loaded', 'exec', 'libraries'],
  ['libraries → main (constructors)', 'libraries', 'main'],
  ['main → web context (toolkit, bus)', 'main', 'webkit_web_context_new_ephemeral'],
  ['web context → load_uri (window, view)', 'webkit_web_context_new_ephemeral', 'webkit_web_view_load_uri'],
  ['load_uri → loop turns', 'webkit_web_view_load_uri', 'loop'],
  ['load_uri → navigation start', 'webkit_web_view_load_uri', 'start'],
  ['navigation start → document parsed', 'start', 'interactive'],
  ['document parsed → first script (DCL)', 'interactive', 'script'],
  ['first script → page on screen', 'script', 'shown'],
  ['exec → first script', 'exec', 'script'],
  ['exec → page on screen', 'exec', 'shown'],
];
function servedOf(stamps, start) {
  return Object.fromEntries(Object.entries(stamps).filter(([name]) => /^(serve|ask):/.test(name))
    .map(([name, at]) => [name.replace('serve:', ''), at - start]));
}
function phasesOf(stamps) {
  const all = stamps;
  const result = {};
  for (const [label, from, to] of PHASE_NAMES)
    result[label] = all[from] && all[to] ? all[to] - all[from] : null;
  if (stamps.g_application_register && stamps['g_application_register.done'])
    result['  of which bus registration'] = stamps['g_application_register.done'] - stamps.g_application_register;
  return result;
}

const load = () => loadavg().map((value) => value.toFixed(2)).join(' ');
const loadBefore = load();
const pairs = [];
for (let i = 0; i < ROUNDS; i += 1) {
  // Alternating: the one launched second never always finds the caches warmer.
  const order = i % 2 ? ['bare', 'app'] : ['app', 'bare'];
  const round = {};
  for (const which of order) round[which] = await oneLaunch(which);
  pairs.push(round);
}

const mode = process.env.MIRELO_TEST_ACCELERATION ? `acceleration ${process.env.MIRELO_TEST_ACCELERATION}` : 'as built';
const values = (which, name) => pairs.map((pair) => pair[which][name]);
const shownText = (run) => `${fixed(run.shown)}${run.late ? '+' : ''}`;
const list = (which, name) => pairs.map((pair) => (name === 'shown' ? shownText(pair[which]) : fixed(pair[which][name]))).join(', ');
const ratios = (name) =>
  pairs.filter((pair) => pair.app[name] !== null && pair.bare[name] !== null && pair.bare[name] > 0)
    .map((pair) => pair.app[name] / pair.bare[name]);
const line = (label, name, unit, aim = '') => {
  const app = values('app', name).filter((value) => value !== null);
  const bare = values('bare', name).filter((value) => value !== null);
  const r = ratios(name);
  console.log(`  ${label} median ${fixed(median(app))} ${unit}, bare ${fixed(median(bare))} ${unit}; ratio app/bare median ${fixed(median(r), 2)}x${aim}`);
  console.log(`      app (${list('app', name)}); bare (${list('bare', name)}); pairs (${r.map((x) => fixed(x, 2)).join(', ')})`);
};

console.log(`${ROUNDS} rounds of the app (${APP}) and the bare window, alternating, ${mode}; load average ${loadBefore} before, ${load()} after`);
console.log('times from the executable\'s start, ms (+: the page had not shown when the capture ended; counted at its end):');
line('window first on screen:    ', 'window', 'ms');
line("page's first script:       ", 'script', 'ms', '; aim <= 1.10x');
line('first contentful paint:    ', 'paint', 'ms');
line('page first on screen:      ', 'shown', 'ms', '; aim <= 1.10x');
if (PHASES) {
  console.log('phases, ms (median over launches; the difference is of the medians):');
  const labels = [...new Set(pairs.flatMap((pair) => Object.keys(pair.app.phases).concat(Object.keys(pair.bare.phases))))];
  for (const label of labels) {
    const of = (which) => median(pairs.map((pair) => pair[which].phases[label]).filter((v) => v !== null && v !== undefined));
    const app = of('app');
    const bare = of('bare');
    const gap = app !== undefined && bare !== undefined && !Number.isNaN(app) && !Number.isNaN(bare) ? app - bare : null;
    console.log(`  ${label.padEnd(40)} app ${fixed(app, 1).padStart(6)}  bare ${fixed(bare, 1).padStart(6)}  app-bare ${fixed(gap, 1).padStart(6)}`);
  }
}
if (PHASES) {
  // When the host answered each request of the page, from the navigation's start (medians).
  for (const which of ['app', 'bare']) {
    const names = [...new Set(pairs.flatMap((pair) => Object.keys(pair[which].served)))];
    const at = names.map((name) => [name, median(pairs.map((pair) => pair[which].served[name]).filter((v) => v !== undefined))]);
    at.sort((a, b) => a[1] - b[1]);
    const script = median(pairs.map((pair) => pair[which].phases['navigation start → document parsed'] + pair[which].phases['document parsed → first script (DCL)']));
    console.log(`  ${which}: answered at (ms from navigation start; first script at ${fixed(script)}): ${at.filter(([, t]) => t <= script + 30).map(([name, t]) => `${name} ${fixed(t)}`).join(', ')}`);
  }
}
console.log(`  frames before the page showing neither it nor its background (app): ${list('app', 'others')} (capture at ${FPS} fps); target 0`);
if (!QUICK && !PHASES) {
  console.log('10 s after launch, the process and its web processes:');
  line('memory 10 s after launch (PSS, app and its web processes):', 'memory', 'MB', '; target <= 250');
  line('processor time by then:    ', 'cpu', 'ms');
  console.log(`  last launch: app ${pairs.at(-1).app.parts.join(', ')}; bare ${pairs.at(-1).bare.parts.join(', ')}`);
  const intervals = pairs.flatMap((pair) => pair.app.intervals);
  const sorted = [...intervals].sort((a, b) => a - b);
  const long = intervals.filter((interval) => interval > 25).length;
  console.log(`animation frames of the app (splash, progress bar, spinner; 2 s per launch): interval median ${fixed(median(intervals), 1)} ms, 95th ${fixed(sorted[Math.floor(sorted.length * 0.95)], 1)} ms, longest ${fixed(sorted.at(-1), 1)} ms, ${long} of ${intervals.length} over 25 ms`);
  console.log(`  screen frames that changed while animating: ${pairs.map(({ app }) => `${app.screen.changed}/${app.screen.captured}`).join(', ')} (capture at ${FPS} fps)`);
}
