// The page's platform object on the real host: src/platform/native.js driven through the test
// build's command pipe (mirelo-command-pipe) instead of the window's bridge. The pipe runs the
// real command router, with real ffmpeg and ffprobe next to it, and talks to the service double
// over loopback HTTPS with the double's throw-away CA. Use it for every integration test of the
// pipeline; tests/support/fake-platform.js stays for fast unit tables.
//
//   const host = await createHostPlatform();      // or { double, env }
//   await host.platform.run('ffprobe', [...]);
//   await host.close();
import { spawn } from 'node:child_process';
import { existsSync, mkdirSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { Studio } from '../../src/core/studio.js';
import { createPlatform } from '../../src/platform/native.js';
import { createServiceDouble } from '../double/index.js';

const REPO = resolve(fileURLToPath(new URL('../..', import.meta.url)));
const CHANNEL_PREFIX = '__CHANNEL__:';
const EVENTS = ['drag-enter', 'drag-leave', 'drag-drop'];

// Where the pipe is: MIRELO_COMMAND_PIPE, else the test build of scripts/build.sh.
export const COMMAND_PIPE = resolve(REPO, process.env.MIRELO_COMMAND_PIPE || 'build/test/mirelo-command-pipe');

// Why tests on the real host cannot run here, or null when they can. Only a pipe that was not
// asked for by name may be missing: a named one that is not there fails its tests instead.
export function hostPlatformSkip() {
  if (process.env.MIRELO_COMMAND_PIPE || existsSync(COMMAND_PIPE)) return null;
  return `no hay ${COMMAND_PIPE}: compile la versión de prueba (scripts/build.sh test) o indique MIRELO_COMMAND_PIPE`;
}

const toBuffer = (bytes) =>
  bytes instanceof ArrayBuffer ? Buffer.from(bytes) : Buffer.from(bytes.buffer, bytes.byteOffset, bytes.byteLength);

// Calls `handle` with each line of `stream`. Chunks are searched once and joined once per
// line: a segment's reply is one line of megabytes.
function onLines(stream, handle) {
  let parts = [];
  stream.on('data', (chunk) => {
    let start = 0;
    for (let end = chunk.indexOf(10); end >= 0; end = chunk.indexOf(10, start)) {
      parts.push(chunk.subarray(start, end));
      handle(Buffer.concat(parts).toString('utf8'));
      parts = [];
      start = end + 1;
    }
    if (start < chunk.length) parts.push(chunk.subarray(start));
  });
}

// An object shaped like the shell's API in the window ({ invoke, Channel, event }), carried by
// the pipe's JSON lines. Replies and rejections look as they do in the window: a JSON value or
// an ArrayBuffer, and the host's error text.
function pipeShell(child) {
  const pending = new Map();
  const channels = new Map();
  const listeners = new Map(EVENTS.map((name) => [name, new Set()]));
  let lastCall = 0;
  let lastChannel = 0;
  let ended = null;

  class Channel {
    #id;
    constructor(onmessage = null) {
      lastChannel += 1;
      this.#id = lastChannel;
      this.onmessage = onmessage;
      channels.set(this.#id, this);
    }
    get id() {
      return this.#id;
    }
    toJSON() {
      return CHANNEL_PREFIX + this.#id;
    }
  }

  onLines(child.stdout, (text) => {
    const line = JSON.parse(text);
    if ('channel' in line) {
      const channel = channels.get(line.channel);
      if (channel && typeof channel.onmessage === 'function') channel.onmessage(line.message);
      return;
    }
    const call = pending.get(line.id);
    if (!call) return;
    pending.delete(line.id);
    // As in the window: messages sent before the reply were delivered; the channels go after.
    if (call.used.length) setTimeout(() => call.used.forEach((channel) => channels.delete(channel.id)), 0);
    if ('error' in line) call.reject(line.error);
    else if ('bytes' in line) {
      const bytes = Buffer.from(line.bytes, 'base64');
      call.resolve(bytes.buffer.slice(bytes.byteOffset, bytes.byteOffset + bytes.byteLength));
    } else call.resolve(line.ok);
  });

  function end(reason) {
    ended = reason;
    for (const call of pending.values()) call.reject(reason);
    pending.clear();
  }

  function invoke(command, args = {}, options = {}) {
    if (ended) return Promise.reject(ended);
    const raw = args instanceof ArrayBuffer || ArrayBuffer.isView(args);
    lastCall += 1;
    const line = { id: lastCall, cmd: String(command) };
    // Raw bytes follow their line as they are, the length given in it.
    const body = raw ? toBuffer(args) : null;
    if (raw) line.length = body.length;
    else line.args = args;
    if (options.headers) line.headers = options.headers;
    const used = raw || !args || typeof args !== 'object' ? [] : Object.values(args).filter((value) => value instanceof Channel);
    return new Promise((resolvePromise, rejectPromise) => {
      pending.set(lastCall, { resolve: resolvePromise, reject: rejectPromise, used });
      child.stdin.write(`${JSON.stringify(line)}\n`);
      if (body) child.stdin.write(body);
    });
  }

  async function listen(event, handler) {
    const set = listeners.get(event);
    if (!set) throw `event ${event} is not available`;
    set.add(handler);
    return () => set.delete(handler);
  }

  // The window's drag-and-drop events, sent by a test.
  function emit(event, payload) {
    for (const handler of [...(listeners.get(event) ?? [])]) handler({ event, payload });
  }

  return { invoke, Channel, event: Object.freeze({ listen }), emit, end, channelCount: () => channels.size };
}

// Starts the pipe against the service double with a fresh data folder. `double`: an
// in-process double (with `server`, what its listen() answered; without, it is made to listen
// here); by default a new seeded one, closed with the pipe. `env` adds to the pipe's
// environment. Answers { platform, shell, double, server, dataDir, workDir, home, env, close }.
export async function createHostPlatform({ double: given, server: listening, env: extra = {} } = {}) {
  if (!existsSync(COMMAND_PIPE)) throw new Error(`no existe ${COMMAND_PIPE}`);
  const double = given ?? createServiceDouble();
  const server = listening ?? (await double.listen());
  const home = mkdtempSync(join(tmpdir(), 'mirelo-host-'));
  const webDomain = new URL(server.origin).hostname;
  const hosts = [webDomain, server.storageDomain, `mirelo-originals.${server.storageDomain}`];
  const env = {
    ...process.env,
    HOME: home,
    XDG_DATA_HOME: join(home, 'data'),
    XDG_CONFIG_HOME: join(home, 'config'),
    XDG_CACHE_HOME: join(home, 'cache'),
    MIRELO_TEST_API_BASE: server.apiBase,
    MIRELO_TEST_WEB_DOMAIN: webDomain,
    MIRELO_TEST_STORAGE_DOMAIN: server.storageDomain,
    MIRELO_TEST_CA_FILE: server.caFile,
    MIRELO_TEST_RESOLVE: hosts.map((host) => `${host}:${server.port}:127.0.0.1`).join(','),
    MIRELO_TEST_MODEL_URL: `${server.origin}${double.model.path}`,
    MIRELO_TEST_MODEL_SHA1: double.model.sha1,
    ...extra,
  };

  const child = spawn(COMMAND_PIPE, [], { env, stdio: ['pipe', 'pipe', 'pipe'] });
  let stderr = '';
  child.stderr.on('data', (chunk) => {
    stderr = (stderr + chunk).slice(-8000);
  });
  const exited = new Promise((done) => {
    child.on('close', (code, signal) => done({ code, signal }));
    child.on('error', (error) => done({ code: error.message, signal: null }));
  });
  const shell = pipeShell(child);
  exited.then(({ code, signal }) => shell.end(`the command pipe ended (${signal ?? code})${stderr ? `: ${stderr}` : ''}`));
  child.stdin.on('error', () => {});

  const cleanUp = async () => {
    if (child.exitCode === null && child.signalCode === null) child.kill('SIGTERM');
    const timer = setTimeout(() => child.kill('SIGKILL'), 5000);
    await exited;
    clearTimeout(timer);
    if (!given) await double.close();
    rmSync(home, { recursive: true, force: true });
  };

  let platform;
  try {
    platform = await createPlatform(shell);
  } catch (error) {
    await cleanUp();
    throw new Error(`the command pipe did not start: ${error}${stderr ? `\n${stderr}` : ''}`);
  }
  const dataDir = join(env.XDG_DATA_HOME, 'tv.mirelo.studio');
  let closing = null;
  return {
    platform,
    shell,
    double,
    server,
    home,
    env,
    dataDir,
    workDir: join(dataDir, 'work'),
    pid: child.pid,
    stderr: () => stderr,
    // Stops the programs still running, the pipe and (when made here) the double; removes the
    // data folder.
    close() {
      closing ??= cleanUp();
      return closing;
    },
  };
}

// A host platform as createHostPlatform makes it, with a folder of the person's own files in
// its home (`folder`, e.g. "Videos"). Answers { host, src }.
export async function hostWithFolder(folder, options) {
  const host = await createHostPlatform(options);
  const src = join(host.home, folder);
  mkdirSync(src, { recursive: true });
  return { host, src };
}

// Keychain members that keep the session's token in a map, for tests on the real host where
// the keychain is not what is tested: spread them over the platform object.
export function memoryKeychain(keychain = new Map()) {
  return {
    keychainRead: async (account) => keychain.get(account) ?? null,
    keychainWrite: async (account, value) => {
      keychain.set(account, value);
      return null;
    },
    keychainDelete: async (account) => {
      keychain.delete(account);
      return null;
    },
  };
}

// A Studio on the host, signed in afresh as the double's first user, with none of the earlier
// tests' jobs (the state document is removed first) and the session in a memory keychain.
export async function signedInStudio(host, options = {}) {
  rmSync(join(host.dataDir, 'state.json'), { force: true });
  const platform = { ...host.platform, ...memoryKeychain(new Map()) };
  const studio = new Studio({ platform, base: platform.apiBase, previewMs: 600000, ...options });
  await studio.load();
  await studio.sendCode('ana@mirelo.test');
  await studio.verifyCode('ana@mirelo.test', host.double.otpFor('ana@mirelo.test'));
  return studio;
}
