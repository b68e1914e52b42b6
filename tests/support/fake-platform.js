// An in-memory stand-in for the platform object that `createPlatform` makes,
// for page tests under `node --test`. It keeps the host's contract: the same
// members, every call asynchronous, native failures thrown as plain errors
// carrying the host's own texts, cancellations as "AbortError" / "Cancelado".
// Service calls are answered in process by the service double.
//
//   const { platform, host } = createFakePlatform({ double });
//
// `host` holds the stores and the controls:
//   host.keychain        Map account -> text (the Secret Service items)
//   host.keychainLog     [{op, account, value}] every keychain call that reached the store
//   host.keychainError   text: when set, every keychain call fails with it (a refused unlock)
//   host.keychainHook    async (op, account, value) run before the store is touched; throw to fail
//   host.stateText       the text of state.json, or null when there is no file
//   host.saves           every text written by saveState, in order
//   host.saveHook        async (json, n) run before a save is stored (n from 1); throw to fail it
//   host.maxSavesInFlight  the most saveState calls that were ever running at once
//   host.loadError       text: when set, loadState fails with it
//   host.offline         true: http and the uploads fail as with no connection
//   host.httpHook        async (request) run before the double answers; throw to fail the call
//   host.requests        [{method, url, headers, body}] every request that reached the double
//   host.cancelled       operation ids that were sent cancel_op
//   host.notifications   [{title, body}]; host.notifyError makes notify fail
//   host.opened          links handed to the browser
//   host.computerName    what device_name reads
//   host.folders         the paths of folders.json, in order (pickFolder adds, forgetFolder removes)
//   host.disk            Map folder path -> Map file name -> {size, mtimeMs}: what scanFolder lists;
//                        a listed folder missing here cannot be opened
//   host.pickReply       what the folder chooser answers next: a path, or null (cancelled)
// Members that this fake does not model fail with "<member>: no disponible en la
// plataforma de prueba" unless `overrides` gives them.

import { readFile } from 'node:fs/promises';

const API_PATH = '/api/studio/v1';
const TOKEN = /^[!#$%&'*+\-.^_`|~0-9A-Za-z]+$/;
const MAX_BYTES_BODY = 52428816;

const cancelled = () => new DOMException('Cancelado', 'AbortError');
const chars = (text, n) => Array.from(String(text)).slice(0, n).join('');
const decoder = new TextDecoder('utf-8');

function bodyText(body) {
  if (body === null || body === undefined) return '';
  if (typeof body === 'string') return body;
  return decoder.decode(body);
}

function etagOf(headers) {
  const value = headers?.etag;
  if (typeof value !== 'string') return null;
  return /^[\x20-\x7e\t]*$/.test(value) ? value : null;
}

// What the host's HTTP client says when the double drops a connection.
function networkFailure(err) {
  if (err?.phase === 'body') return new Error('Recv failure: Connection reset by peer');
  if (err?.code === 'ECONNREFUSED') return new Error("Sin conexión con Mirelo: Couldn't connect to server");
  if (err?.code === 'ECONNRESET') return new Error('Sin conexión con Mirelo: Recv failure: Connection reset by peer');
  return new Error(`Sin conexión con Mirelo: ${err?.message ?? err}`);
}

export function createFakePlatform({
  double,
  domain = 'mirelo.test',
  apiBase = `https://${domain}${API_PATH}`,
  dataDir = '/home/prueba/.local/share/tv.mirelo.studio',
  os = 'linux',
  version = '1.1.0',
  computerName = 'Equipo de prueba',
  keychain = {},
  stateText = null,
  overrides = {},
} = {}) {
  const host = {
    keychain: new Map(Object.entries(keychain)),
    keychainLog: [],
    keychainError: null,
    keychainHook: null,
    stateText,
    saves: [],
    saveHook: null,
    savesInFlight: 0,
    maxSavesInFlight: 0,
    loadError: null,
    offline: false,
    httpHook: null,
    requests: [],
    cancelled: [],
    notifications: [],
    notifyError: null,
    opened: [],
    computerName,
    folders: [],
    disk: new Map(),
    pickReply: null,
  };
  let counter = 1;

  const workRoot = `${dataDir}/work/`;

  function guardUrl(url) {
    const prefix = `${apiBase}/`;
    if (typeof url !== 'string' || url.length < prefix.length || !url.startsWith(prefix)) {
      throw new Error('Dirección no permitida');
    }
  }

  async function exchange(method, url, headers, body) {
    guardUrl(url);
    if (typeof method !== 'string' || !TOKEN.test(method)) throw new Error('invalid HTTP method');
    const request = { method, url, headers: { ...headers }, body };
    if (host.offline) throw new Error(`Sin conexión con Mirelo: Could not resolve host: ${domain}`);
    await host.httpHook?.(request);
    if (!double) throw new Error('Sin conexión con Mirelo: no service double given to the fake platform');
    host.requests.push(request);
    let reply;
    try {
      reply = await double.handle(request);
    } catch (err) {
      throw networkFailure(err);
    }
    return { status: reply.status, body: bodyText(reply.body), etag: etagOf(reply.headers) };
  }

  // The adapter's cancellable call: nothing is sent when already aborted; an
  // abort while the host works ends the call as cancelled.
  async function cancellable(signal, work) {
    if (signal?.aborted) throw cancelled();
    const opId = `${Date.now()}-${counter}`;
    counter += 1;
    let onAbort;
    const aborted = new Promise((_, reject) => {
      onAbort = () => {
        host.cancelled.push(opId);
        reject(cancelled());
      };
      signal?.addEventListener('abort', onAbort, { once: true });
    });
    aborted.catch(() => {});
    try {
      return await Promise.race([work(), aborted]);
    } catch (err) {
      if (signal?.aborted) throw cancelled();
      throw err;
    } finally {
      signal?.removeEventListener('abort', onAbort);
    }
  }

  async function keychainEntry(op, account, value) {
    if (account !== apiBase && account !== `session|${apiBase}`) throw new Error('Ítem del llavero no permitido');
    if (host.keychainError) throw new Error(host.keychainError);
    await host.keychainHook?.(op, account, value);
  }

  const unavailable = (name) => async () => {
    throw new Error(`${name}: no disponible en la plataforma de prueba`);
  };

  const platform = {
    os,
    version,
    async deviceName() {
      const name = String(host.computerName ?? '').trim();
      return chars(name || 'Computador sin nombre', 80);
    },
    apiBase,
    async loadState() {
      if (host.loadError) throw new Error(host.loadError);
      const text = host.stateText;
      if (text === null || text === undefined || text === '') return null;
      try {
        return JSON.parse(text);
      } catch {
        return null;
      }
    },
    async saveState(state) {
      const json = JSON.stringify(state);
      host.savesInFlight += 1;
      host.maxSavesInFlight = Math.max(host.maxSavesInFlight, host.savesInFlight);
      try {
        await host.saveHook?.(json, host.saves.length + 1);
        host.saves.push(json);
        host.stateText = json;
        return null;
      } catch (err) {
        host.saves.push(null);
        throw new Error(err?.message ?? String(err));
      } finally {
        host.savesInFlight -= 1;
      }
    },
    async keychainRead(account) {
      await keychainEntry('read', account);
      host.keychainLog.push({ op: 'read', account });
      return host.keychain.has(account) ? host.keychain.get(account) : null;
    },
    async keychainWrite(account, value) {
      await keychainEntry('write', account, value);
      host.keychainLog.push({ op: 'write', account, value });
      host.keychain.set(account, value);
      return null;
    },
    async keychainDelete(account) {
      await keychainEntry('delete', account);
      host.keychainLog.push({ op: 'delete', account });
      host.keychain.delete(account);
      return null;
    },
    async http({ method, url, headers, body }) {
      return exchange(method, url, headers ?? {}, body ?? null);
    },
    putFile({ url, filePath, headers, signal }) {
      return cancellable(signal, async () => {
        const path = String(filePath);
        if (!path.startsWith(workRoot) || path.length === workRoot.length || path.split('/').includes('..')) {
          throw new Error('Ruta fuera de la carpeta de trabajo');
        }
        const bytes = await readFile(path);
        return exchange('PUT', url, headers ?? {}, bytes);
      });
    },
    putBytes({ url, bytes, headers, signal }) {
      return cancellable(signal, async () => {
        if (bytes.byteLength > MAX_BYTES_BODY) throw new Error('Archivo demasiado grande');
        return exchange('PUT', url, headers ?? {}, bytes);
      });
    },
    readSegment: unavailable('readSegment'),
    putPart: unavailable('putPart'),
    readBytes: unavailable('readBytes'),
    async notify(title, body) {
      if (host.notifyError) throw new Error(host.notifyError);
      host.notifications.push({ title: chars(title, 80), body: chars(body, 200) });
      return null;
    },
    run: unavailable('run'),
    workDir(name) {
      return `${workRoot}${name}`;
    },
    stat: unavailable('stat'),
    mkdir: unavailable('mkdir'),
    remove: unavailable('remove'),
    list: unavailable('list'),
    readText: unavailable('readText'),
    writeText: unavailable('writeText'),
    freeBytes: unavailable('freeBytes'),
    pickVideos: unavailable('pickVideos'),
    pickImage: unavailable('pickImage'),
    subtitleStatus: unavailable('subtitleStatus'),
    downloadModel: unavailable('downloadModel'),
    transcribe: unavailable('transcribe'),
    pickSubtitles: unavailable('pickSubtitles'),
    async pickFolder() {
      const path = host.pickReply;
      if (path === null || path === undefined) return null;
      if (!host.folders.includes(path)) host.folders.push(path);
      return path;
    },
    async scanFolder(path) {
      if (!host.folders.includes(path)) throw new Error('Carpeta no elegida');
      const files = host.disk.get(path);
      if (!files) throw new Error('No such file or directory');
      const prefix = path.endsWith('/') ? path : `${path}/`;
      return [...files].map(([name, { size, mtimeMs }]) => ({ name, path: `${prefix}${name}`, size, mtimeMs }));
    },
    async forgetFolder(path) {
      host.folders = host.folders.filter((item) => item !== path);
      return null;
    },
    async openExternal(url) {
      let link;
      try {
        link = new URL(url);
      } catch {
        throw new Error('relative URL without a base');
      }
      const service = new URL(apiBase);
      const allowed =
        (link.protocol === 'https:' && (link.hostname === service.hostname || link.hostname.endsWith(`.${service.hostname}`))) ||
        link.origin === service.origin;
      if (!allowed) throw new Error('Enlace no permitido');
      host.opened.push(link.href);
      return null;
    },
    async onDrop() {},
    ...overrides,
  };

  return { platform, host };
}
