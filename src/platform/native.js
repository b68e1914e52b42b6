// The native adapter: the only module that calls the shell's invoke bridge. createPlatform()
// makes the platform object, with one member per host command, the host's facts, the
// operation ids and cancellation of long calls, and the window's drag-and-drop events.

const CANCELLED = 'Cancelado';
const utf8 = new TextEncoder();

// The error every cancelled call rejects with; the page tells cancellation by its name.
export function cancellation() {
  return new DOMException(CANCELLED, 'AbortError');
}

// The shell's global API object, when the page runs inside the application.
export function shellApi() {
  return globalThis.__MIRELO__;
}

// The host's fixed facts, for the boot module; createPlatform reads them itself.
export function readConfig() {
  return shellApi().invoke('config', {});
}

// The arguments without their undefined keys.
function defined(args) {
  return Object.fromEntries(Object.entries(args).filter(([, value]) => value !== undefined));
}

// The saved state document, or null when there is none or it cannot be read.
function parseState(text) {
  if (text === null || text === undefined || text === '') return null;
  try {
    return JSON.parse(text);
  } catch {
    return null;
  }
}

// The window's drag-and-drop: `onHover(true|false)` while files are over it, then the paths.
async function listenDrops(event, onFiles, onHover) {
  await event.listen('drag-enter', () => onHover(true));
  await event.listen('drag-leave', () => onHover(false));
  await event.listen('drag-drop', ({ payload }) => {
    onHover(false);
    onFiles(payload.paths);
  });
}

// The ways a command is sent: `call` with its arguments, `cancellable` and `withOpId` with an
// operation id that an abort signal cancels, and `channel` for the messages a command streams.
function senders({ invoke, Channel }) {
  let counter = 1;

  // `args` is an object of arguments, or bytes sent as the call's raw body.
  async function call(command, args = {}) {
    try {
      return await invoke(command, ArrayBuffer.isView(args) ? args : defined(args));
    } catch (error) {
      throw new Error(String(error));
    }
  }

  // `send(opId)` invokes the command with the operation id in its place.
  async function cancellable(signal, send) {
    if (signal?.aborted) throw cancellation();
    const opId = `${Date.now()}-${counter}`;
    counter += 1;
    const onAbort = () => {
      try {
        Promise.resolve(invoke('cancel_op', { opId })).catch(() => {});
      } catch {
        // Not reported: the call itself rejects with the cancellation error.
      }
    };
    signal?.addEventListener('abort', onAbort, { once: true });
    try {
      return await send(opId);
    } catch (error) {
      if (signal?.aborted) throw cancellation();
      throw new Error(String(error));
    } finally {
      signal?.removeEventListener('abort', onAbort);
    }
  }

  // `args` may be a function, called only when the call is sent: a call that is never sent
  // opens no channel, which would otherwise stay registered for the page's lifetime.
  const withOpId = (command, args, signal) =>
    cancellable(signal, (opId) =>
      invoke(command, defined({ ...(typeof args === 'function' ? args() : args), opId })),
    );

  // A channel whose messages go to `handler`, when one is given.
  function channel(handler) {
    const made = new Channel();
    made.onmessage = (message) => {
      if (handler) handler(message);
    };
    return made;
  }

  return { call, cancellable, withOpId, channel };
}

// `shell` is an object shaped like the shell's API ({ invoke, Channel, event }); in the window
// it is the shell's own. Tests hand in another carrier of the same calls.
export async function createPlatform(shell = shellApi()) {
  const { invoke, event } = shell;
  const config = await invoke('config', {});
  const { call, cancellable, withOpId, channel } = senders(shell);

  return {
    os: config.os,
    version: config.version,
    deviceName: () => call('device_name'),
    apiBase: config.apiBase,
    loadState: async () => parseState(await call('load_state')),
    // The document is the raw body: serialised once, not escaped again into a JSON argument,
    // and written by the host as it comes.
    saveState: (state) => call('save_state', utf8.encode(JSON.stringify(state))),
    keychainRead: (account) => call('keychain_read', { account }),
    keychainWrite: (account, value) => call('keychain_write', { account, value }),
    keychainDelete: (account) => call('keychain_delete', { account }),
    http: ({ method, url, headers, body } = {}) => call('http', { method, url, headers, body: body ?? null }),
    putFile: ({ url, filePath, headers, signal } = {}) => withOpId('put_file', { url, filePath, headers }, signal),
    putBytes: ({ url, bytes, headers, signal } = {}) =>
      cancellable(signal, (opId) => {
        const callHeaders = defined({
          'x-url': url,
          'x-headers': headers === undefined ? undefined : JSON.stringify(headers),
          'x-op-id': opId,
        });
        return invoke('put_bytes', bytes, { headers: callHeaders });
      }),
    readSegment: async (path) => new Uint8Array(await call('read_segment', { path })),
    putPart: ({ url, filePath, offset, length, signal } = {}) =>
      withOpId('put_part', { url, filePath, offset, length }, signal),
    readBytes: async (path) => new Uint8Array(await call('read_image', { path })),
    notify: (title, body) => call('notify', { title, body }),
    run: (tool, args, { onStdoutLine, signal } = {}) =>
      withOpId('run_tool', () => ({ tool, args, stream: Boolean(onStdoutLine), onLine: channel(onStdoutLine) }), signal),
    workDir: (name) => `${config.dataDir}/work/${name}`,
    stat: (path) => call('stat_path', { path }),
    mkdir: (path) => call('make_dir', { path }),
    remove: (path) => call('remove_dir', { path }),
    list: (path) => call('list_dir', { path }),
    readText: (path) => call('read_text', { path }),
    writeText: (path, text) => call('write_text', { path, text }),
    freeBytes: () => call('free_bytes'),
    pickVideos: () => call('pick_videos'),
    pickImage: () => call('pick_image'),
    subtitleStatus: () => call('subtitle_status'),
    downloadModel: ({ signal, onProgress } = {}) =>
      withOpId('download_model', () => ({ onProgress: channel(onProgress) }), signal),
    transcribe: ({ wavPath, outBase, hint, signal, onProgress } = {}) =>
      withOpId('transcribe', () => ({ wavPath, outBase, hint, onProgress: channel(onProgress) }), signal),
    pickSubtitles: () => call('pick_subtitles'),
    pickFolder: () => call('pick_folder'),
    scanFolder: (path) => call('scan_folder', { path }),
    forgetFolder: (path) => call('forget_folder', { path }),
    openExternal: (url) => call('open_external', { url }),
    onDrop: (onFiles, onHover) => listenDrops(event, onFiles, onHover),
  };
}
