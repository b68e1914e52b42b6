// Launches the real application (a test build) under WebKitWebDriver and hands back a
// selenium-webdriver session driving its window. The tests run under Xvfb and a private
// session bus (scripts/test.sh); every wait is bounded.
import { spawn, execFileSync } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { createServer } from 'node:net';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { Builder } from 'selenium-webdriver';

export const APP = resolve(process.env.MIRELO_APP ?? 'build/test/mirelo-studio');
// The name the application reports to WebKitWebDriver.
const BROWSER_NAME = 'mirelo-studio';

// How long a wait for something bound to happen may last: far beyond a loaded two-core
// machine's delays, so a wait that runs out means it did not happen. A shorter bound is for a
// step that is tried again (a key typed into a dialog) or that may rightly not come.
export const PATIENCE_MS = 60000;
// The same for a wait on the app's own work with real programs (a conversion, its upload, a
// folder's passes, the encoder check): a starved two-core machine does it many times slower.
export const WORK_PATIENCE_MS = 5 * 60000;

// Asks `check` until it answers a true value; an aborted `signal` ends the wait with its reason.
export async function waitFor(what, check, { timeout = PATIENCE_MS, interval = 50, signal } = {}) {
  const end = Date.now() + timeout;
  let last;
  for (;;) {
    signal?.throwIfAborted();
    try {
      const value = await check();
      if (value) return value;
    } catch (error) {
      last = error;
    }
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}${last ? `: ${last.message}` : ''}`);
    await new Promise((done) => setTimeout(done, interval));
  }
}

export function freePort() {
  return new Promise((done, fail) => {
    const server = createServer();
    server.unref();
    server.on('error', fail);
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      server.close(() => done(port));
    });
  });
}

async function driverReady(port) {
  const response = await fetch(`http://127.0.0.1:${port}/status`);
  return response.ok;
}

// The web view's helper processes may still be writing caches for a moment.
function removeHome(home) {
  try {
    rmSync(home, { recursive: true, force: true, maxRetries: 10, retryDelay: 100 });
  } catch {
    // A temporary folder left behind is harmless.
  }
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

function alive(pid) {
  try {
    process.kill(pid, 0);
    return true;
  } catch {
    return false;
  }
}

// Bounds of a start: a quiet machine starts in about 2 s, a 2-core one under heavy load in 3 s.
const DRIVER_READY_MS = 30000;
const SESSION_MS = 30000;
export const LAUNCH_ATTEMPTS = 2;
// Page loads (a reload on a gallery route) and screenshots get a bound well inside the runner's
// limit per file, so a stalled engine fails the step that waits on it, by name.
const PAGE_LOAD_MS = 60000;
const SCREENSHOT_MS = 60000;

// Says in the test's output that a launch is tried again, and why.
export function launchingAgain(error) {
  // The driver's errors may open with an empty line: the first line that says something.
  const why = String(error?.message ?? '').split('\n').map((line) => line.trim()).find(Boolean) ?? error?.name ?? String(error);
  console.log(`the launch failed on a loaded machine, perhaps starved: ${why}; launching once more`);
}

export function bounded(what, promise, ms) {
  let timer;
  const limit = new Promise((_, fail) => {
    timer = setTimeout(() => fail(new Error(`${what} took longer than ${ms / 1000} s`)), ms);
  });
  return Promise.race([promise, limit]).finally(() => clearTimeout(timer));
}

// One WebKitWebDriver and its session on the app; on failure both are ended.
async function startSession(appEnv) {
  const port = await freePort();
  const driverProcess = spawn('WebKitWebDriver', [`--port=${port}`], { env: appEnv, stdio: ['ignore', 'pipe', 'pipe'] });
  // The driver's and the app's own output, kept short, for the message of a failure (the page's
  // console is written by the web process, which buffers it: failures use watchPage instead).
  let log = '';
  const keep = (chunk) => {
    log = (log + chunk).slice(-20000);
  };
  driverProcess.stdout.on('data', keep);
  driverProcess.stderr.on('data', keep);
  const stopDriver = () => {
    for (const child of childrenOf(driverProcess.pid)) if (alive(child)) process.kill(child, 'SIGKILL');
    if (driverProcess.exitCode === null) driverProcess.kill('SIGKILL');
  };
  try {
    await waitFor('WebKitWebDriver', () => driverReady(port), { timeout: DRIVER_READY_MS });
    const driver = await bounded('the session', new Builder()
      .usingServer(`http://127.0.0.1:${port}`)
      .withCapabilities({
        browserName: BROWSER_NAME,
        'webkitgtk:browserOptions': { binary: APP, args: [] },
      })
      .build(), SESSION_MS);
    await driver.manage().setTimeouts({ script: PATIENCE_MS, pageLoad: PAGE_LOAD_MS });
    return { driver, driverProcess, driverLog: () => log, stopDriver };
  } catch (error) {
    stopDriver();
    throw new Error(`the app did not start: ${error.message}\n${log}`);
  }
}

// Options: env (added to the app's environment), unique (true: a single-instance launch,
// as people run it; tests otherwise launch non-unique so they cannot meet each other), home (a
// folder of the caller's to use as the home, kept at close: a restart finds its files again).
export async function launchApp({ env = {}, unique = false, home: given } = {}) {
  const home = given ?? mkdtempSync(join(tmpdir(), 'mirelo-e2e-'));
  const dropHome = () => {
    if (!given) removeHome(home);
  };
  const appEnv = {
    ...process.env,
    HOME: home,
    XDG_DATA_HOME: join(home, 'data'),
    XDG_CONFIG_HOME: join(home, 'config'),
    XDG_CACHE_HOME: join(home, 'cache'),
    ...(unique ? {} : { MIRELO_TEST_NON_UNIQUE: '1' }),
    ...env,
  };
  if (unique) delete appEnv.MIRELO_TEST_NON_UNIQUE;
  // A start that stalls on a loaded machine is tried once more before the test fails; a stalled
  // one would otherwise hold the file until the runner's own limit.
  let started;
  for (let attempt = 1; ; attempt += 1) {
    try {
      started = await startSession(appEnv);
      break;
    } catch (error) {
      if (attempt < LAUNCH_ATTEMPTS) {
        launchingAgain(error);
        continue;
      }
      dropHome();
      throw error;
    }
  }
  const { driver, driverProcess, driverLog, stopDriver } = started;

  const appPid = childrenOf(driverProcess.pid)[0];
  return {
    driver,
    home,
    dataDir: join(appEnv.XDG_DATA_HOME, 'tv.mirelo.studio'),
    env: appEnv,
    pid: appPid,
    output: driverLog,
    // The window's picture as PNG bytes. The driver's screenshot waits for the engine's next
    // painted frame, and a page painted in software (the window's policy) that does not change
    // never paints again: the screenshot would wait for ever. Until it is taken, a one-pixel
    // element changes its opacity on every frame, always below what a pixel can show.
    async screenshot() {
      await driver.executeScript(`const dot = document.createElement('div');
        dot.setAttribute('aria-hidden', 'true');
        dot.style.cssText = 'position:fixed;left:0;top:0;width:1px;height:1px;background:#000;opacity:.001;pointer-events:none;z-index:2147483647';
        document.documentElement.append(dot);
        let frame = 0;
        const next = () => {
          if (!dot.isConnected) return;
          dot.style.opacity = frame++ % 2 ? '.001' : '.002';
          requestAnimationFrame(next);
        };
        requestAnimationFrame(next);
        window.__mireloRepaint = dot;`);
      try {
        return Buffer.from(await bounded('the screenshot', driver.takeScreenshot(), SCREENSHOT_MS), 'base64');
      } finally {
        await driver.executeScript('window.__mireloRepaint?.remove(); delete window.__mireloRepaint;').catch(() => {});
      }
    },
    // Runs `body` (a function's source taking its arguments and `done`) in the page and
    // answers what it passes to done.
    run(body, ...args) {
      return driver.executeAsyncScript(`const done = arguments[arguments.length - 1];
        (${body})(...Array.from(arguments).slice(0, -1)).then(
          (value) => done({ ok: true, value }),
          (error) => done({ ok: false, error: error instanceof Error ? error.message : String(error), name: error?.name }));`, ...args);
    },
    async close() {
      try {
        await Promise.race([driver.quit(), new Promise((done) => setTimeout(done, 5000))]);
      } catch {
        // The session may already be gone with the app.
      }
      const ended = !appPid || (await waitFor('the app to end', () => !alive(appPid), { timeout: 5000 }).catch(() => false));
      stopDriver();
      dropHome();
      return Boolean(ended);
    },
  };
}
