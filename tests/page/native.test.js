// The native adapter against a fake shell API object: operation ids, cancellation, argument
// shaping and the host's texts.
import { afterEach, beforeEach, describe, it, mock } from 'node:test';
import assert from 'node:assert/strict';
import { createPlatform } from '../../src/platform/native.js';

const CONFIG = { os: 'linux', version: '1.1.0', apiBase: 'https://api.test/v1', dataDir: '/data/tv.mirelo.studio', dev: false };

// A fake of the shell's global API object. Each invoke is recorded; `answer(command, args,
// options)` gives its reply: a value, or a promise (from `deferred()`) settled by the test.
function fakeShell(answer = () => null) {
  const calls = [];
  const listeners = new Map();
  class Channel {
    static count = 0;
    constructor() {
      Channel.count += 1;
      this.id = Channel.count;
      this.onmessage = null;
    }
  }
  const shell = {
    calls,
    listeners,
    invoke(command, args, options) {
      calls.push({ command, args, options });
      if (command === 'config') return Promise.resolve(CONFIG);
      return Promise.resolve(answer(command, args, options));
    },
    Channel,
    event: {
      async listen(name, handler) {
        listeners.set(name, handler);
        return () => listeners.delete(name);
      },
    },
  };
  return shell;
}

function deferred() {
  let resolve;
  let reject;
  const promise = new Promise((yes, no) => {
    resolve = yes;
    reject = no;
  });
  return { promise, resolve, reject };
}

const flush = () => new Promise((done) => setImmediate(done));

let shell;
beforeEach(() => {
  mock.method(Date, 'now', () => 1700000000123);
});
afterEach(() => {
  mock.restoreAll();
  delete globalThis.__MIRELO__;
});

async function platformWith(answer) {
  shell = fakeShell(answer);
  globalThis.__MIRELO__ = shell;
  return createPlatform();
}

describe('createPlatform', () => {
  it('reads config first and keeps its facts', async () => {
    const platform = await platformWith();
    assert.deepEqual(shell.calls, [{ command: 'config', args: {}, options: undefined }]);
    assert.deepEqual([platform.os, platform.version, platform.apiBase], ['linux', '1.1.0', 'https://api.test/v1']);
    assert.equal(platform.workDir('job-7'), '/data/tv.mirelo.studio/work/job-7');
  });

  it('lists its members in their fixed order, and nothing for config or cancel_op', async () => {
    const platform = await platformWith();
    assert.deepEqual(Object.keys(platform), [
      'os', 'version', 'deviceName', 'apiBase', 'loadState', 'saveState', 'keychainRead', 'keychainWrite',
      'keychainDelete', 'http', 'putFile', 'putBytes', 'readSegment', 'putPart', 'readBytes', 'notify', 'run',
      'workDir', 'stat', 'mkdir', 'remove', 'list', 'readText', 'writeText', 'freeBytes', 'pickVideos',
      'pickImage', 'subtitleStatus', 'downloadModel', 'transcribe', 'pickSubtitles', 'pickFolder', 'scanFolder',
      'forgetFolder', 'openExternal', 'onDrop',
    ]);
  });

  it("uses the shell object it is handed instead of the window's", async () => {
    globalThis.__MIRELO__ = fakeShell(() => 'from the window');
    const given = fakeShell(() => 'from the given shell');
    const platform = await createPlatform(given);
    assert.equal(await platform.deviceName(), 'from the given shell');
    assert.deepEqual(given.calls.map(({ command }) => command), ['config', 'device_name']);
    assert.deepEqual(globalThis.__MIRELO__.calls, []);
  });

  it('rejects with the bridge rejection value unconverted when config fails', async () => {
    globalThis.__MIRELO__ = { ...fakeShell(), invoke: () => Promise.reject('state not managed') };
    await assert.rejects(createPlatform(), (value) => value === 'state not managed');
  });
});

describe('cancellable calls', () => {
  it('makes ids from the clock and a counter that starts at 1', async () => {
    const platform = await platformWith(() => ({ code: 0, stdout: '', stderr: '' }));
    await platform.run('ffprobe', ['-h']);
    await platform.putPart({ url: 'u', filePath: '/f.mp4', offset: 0, length: 5 });
    await platform.putBytes({ url: 'u', bytes: new Uint8Array([1]), headers: { a: 'b' } });
    const ids = shell.calls.slice(1).map(({ args, options }) => args.opId ?? options.headers['x-op-id']);
    assert.deepEqual(ids, ['1700000000123-1', '1700000000123-2', '1700000000123-3']);
  });

  it('sends nothing for a signal aborted before the call, and does not use an id', async () => {
    const platform = await platformWith(() => null);
    const aborted = AbortSignal.abort();
    await assert.rejects(platform.putFile({ url: 'u', filePath: 'p', headers: {}, signal: aborted }), (error) => {
      assert.ok(error instanceof DOMException);
      assert.deepEqual([error.name, error.message], ['AbortError', 'Cancelado']);
      return true;
    });
    assert.equal(shell.calls.length, 1);
    await platform.putFile({ url: 'u', filePath: 'p', headers: {} });
    assert.equal(shell.calls[1].args.opId, '1700000000123-1');
  });

  it('opens no channel for a call that is never sent', async () => {
    const platform = await platformWith(() => null);
    const aborted = AbortSignal.abort();
    const opened = shell.Channel.count;
    for (const pending of [
      platform.run('ffmpeg', [], { onStdoutLine: () => {}, signal: aborted }),
      platform.downloadModel({ onProgress: () => {}, signal: aborted }),
      platform.transcribe({ wavPath: '/w.wav', outBase: '/o', onProgress: () => {}, signal: aborted }),
    ]) {
      await assert.rejects(pending, { name: 'AbortError', message: 'Cancelado' });
    }
    assert.equal(shell.Channel.count, opened);
    assert.equal(shell.calls.length, 1);
  });

  it('sends cancel_op with the call id on abort, and answers the cancellation error on rejection', async () => {
    const reply = deferred();
    const platform = await platformWith((command) => (command === 'run_tool' ? reply.promise : null));
    const controller = new AbortController();
    const pending = platform.run('ffmpeg', ['-i', 'x'], { signal: controller.signal });
    await flush();
    controller.abort();
    const cancel = shell.calls.find((c) => c.command === 'cancel_op');
    assert.deepEqual(cancel.args, { opId: shell.calls[1].args.opId });
    reply.reject('Cancelado');
    await assert.rejects(pending, (error) => error instanceof DOMException && error.name === 'AbortError');
    // The handler is gone: a second abort sends nothing more.
    controller.abort();
    assert.equal(shell.calls.filter((c) => c.command === 'cancel_op').length, 1);
  });

  it('answers the value when the host succeeded after an abort, and any other text as the cancellation', async () => {
    for (const [outcome, check] of [
      [(d) => d.resolve({ code: 0, stdout: 'done', stderr: '' }), (result) => assert.equal(result.stdout, 'done')],
      [(d) => d.reject('Error de red'), null],
    ]) {
      const reply = deferred();
      const platform = await platformWith((command) => (command === 'run_tool' ? reply.promise : null));
      const controller = new AbortController();
      const pending = platform.run('ffmpeg', [], { signal: controller.signal });
      await flush();
      controller.abort();
      outcome(reply);
      if (check) check(await pending);
      else await assert.rejects(pending, { name: 'AbortError', message: 'Cancelado' });
    }
  });

  it("turns a host text into an Error with that message when not aborted", async () => {
    const platform = await platformWith(() => Promise.reject('Ruta fuera de la carpeta de trabajo'));
    await assert.rejects(platform.putFile({ url: 'u', filePath: 'p', headers: {} }), (error) => {
      assert.ok(error instanceof Error && !(error instanceof DOMException));
      assert.equal(error.message, 'Ruta fuera de la carpeta de trabajo');
      return true;
    });
    await assert.rejects(platform.readText('/x'), { message: 'Ruta fuera de la carpeta de trabajo' });
  });
});

describe('arguments', () => {
  it('sends each command its arguments, leaving undefined keys out', async () => {
    const platform = await platformWith(() => null);
    await platform.transcribe({ wavPath: '/w.wav', outBase: '/out' });
    await platform.http({ method: 'GET', url: 'https://x', headers: {} });
    await platform.http({ method: 'POST', url: 'https://x', headers: {}, body: null });
    await platform.saveState({ version: 1 });
    await platform.keychainWrite('session', 'tok');
    await platform.mkdir(undefined);
    const [transcribe, get, post, save, keychain, mkdir] = shell.calls.slice(1);
    assert.equal(transcribe.command, 'transcribe');
    assert.deepEqual(Object.keys(transcribe.args), ['wavPath', 'outBase', 'onProgress', 'opId']);
    assert.ok(transcribe.args.onProgress instanceof shell.Channel);
    assert.deepEqual(get.args, { method: 'GET', url: 'https://x', headers: {}, body: null });
    assert.deepEqual(post.args.body, null);
    assert.equal(save.command, 'save_state');
    assert.equal(new TextDecoder().decode(save.args), '{"version":1}');
    assert.deepEqual(keychain.args, { account: 'session', value: 'tok' });
    assert.deepEqual(mkdir.args, {});
  });

  it('sends every command by its name with its keys in order', async () => {
    const platform = await platformWith(() => null);
    const CH = Symbol('channel');
    const cases = [
      [(p) => p.deviceName(), 'device_name', {}],
      [(p) => p.keychainRead('a'), 'keychain_read', { account: 'a' }],
      [(p) => p.keychainDelete('a'), 'keychain_delete', { account: 'a' }],
      [(p) => p.http({ body: 'b', url: 'u', headers: { h: '1' }, method: 'PUT' }), 'http',
        { method: 'PUT', url: 'u', headers: { h: '1' }, body: 'b' }],
      [(p) => p.putFile({ signal: undefined, headers: {}, filePath: '/f', url: 'u' }), 'put_file',
        { url: 'u', filePath: '/f', headers: {}, opId: '1700000000123-1' }],
      [(p) => p.putPart({ length: 4, offset: 2, filePath: '/v.mp4', url: 'u' }), 'put_part',
        { url: 'u', filePath: '/v.mp4', offset: 2, length: 4, opId: '1700000000123-2' }],
      [(p) => p.notify('t', 'b'), 'notify', { title: 't', body: 'b' }],
      [(p) => p.run('ffprobe', ['-v']), 'run_tool',
        { tool: 'ffprobe', args: ['-v'], stream: false, onLine: CH, opId: '1700000000123-3' }],
      [(p) => p.stat('/x'), 'stat_path', { path: '/x' }],
      [(p) => p.remove('/x'), 'remove_dir', { path: '/x' }],
      [(p) => p.list('/x'), 'list_dir', { path: '/x' }],
      [(p) => p.readText('/x'), 'read_text', { path: '/x' }],
      [(p) => p.writeText('/x', 't'), 'write_text', { path: '/x', text: 't' }],
      [(p) => p.freeBytes(), 'free_bytes', {}],
      [(p) => p.pickVideos(), 'pick_videos', {}],
      [(p) => p.pickImage(), 'pick_image', {}],
      [(p) => p.subtitleStatus(), 'subtitle_status', {}],
      [(p) => p.downloadModel(), 'download_model', { onProgress: CH, opId: '1700000000123-4' }],
      [(p) => p.transcribe({ hint: 'es', outBase: '/o', wavPath: '/w.wav' }), 'transcribe',
        { wavPath: '/w.wav', outBase: '/o', hint: 'es', onProgress: CH, opId: '1700000000123-5' }],
      [(p) => p.pickSubtitles(), 'pick_subtitles', {}],
      [(p) => p.pickFolder(), 'pick_folder', {}],
      [(p) => p.scanFolder('/d'), 'scan_folder', { path: '/d' }],
      [(p) => p.forgetFolder('/d'), 'forget_folder', { path: '/d' }],
      [(p) => p.openExternal('https://x'), 'open_external', { url: 'https://x' }],
    ];
    for (const [act, command, expected] of cases) {
      await act(platform);
      const sent = shell.calls.at(-1);
      assert.equal(sent.command, command);
      assert.deepEqual(Object.keys(sent.args), Object.keys(expected), command);
      for (const [key, value] of Object.entries(expected)) {
        if (value === CH) assert.ok(sent.args[key] instanceof shell.Channel, `${command} ${key}`);
        else assert.deepEqual(sent.args[key], value, `${command} ${key}`);
      }
    }
  });

  it('sends the state document as the raw body of save_state, in UTF-8', async () => {
    const platform = await platformWith(() => null);
    const state = { version: 1, user: { name: 'Ana Ñuñoa "la 2"' }, jobs: [{ title: 'Culto\n🎥' }] };
    assert.equal(await platform.saveState(state), null);
    const { command, args, options } = shell.calls.at(-1);
    assert.equal(command, 'save_state');
    assert.ok(args instanceof Uint8Array);
    assert.equal(Buffer.from(args).toString('utf8'), JSON.stringify(state));
    assert.equal(options, undefined);
  });

  it('sends put_bytes as raw bytes with its three request headers', async () => {
    const platform = await platformWith(() => ({ status: 200, body: '', etag: null }));
    const bytes = new Uint8Array([1, 2, 3]);
    await platform.putBytes({ url: 'https://up', bytes, headers: { 'content-type': 'video/mp2t' } });
    const { command, args, options } = shell.calls[1];
    assert.equal(command, 'put_bytes');
    assert.equal(args, bytes);
    assert.deepEqual(options.headers, {
      'x-url': 'https://up',
      'x-headers': '{"content-type":"video/mp2t"}',
      'x-op-id': '1700000000123-1',
    });
  });

  it('streams run output on a channel only when a line handler is given', async () => {
    const lines = [];
    const platform = await platformWith(() => ({ code: 0, stdout: '', stderr: '' }));
    await platform.run('ffmpeg', ['-version'], { onStdoutLine: (line) => lines.push(line) });
    await platform.run('ffmpeg', ['-version']);
    const [streamed, whole] = shell.calls.slice(1).map((c) => c.args);
    assert.equal(streamed.stream, true);
    assert.equal(whole.stream, false);
    streamed.onLine.onmessage('frame=1');
    streamed.onLine.onmessage('frame=2');
    whole.onLine.onmessage('ignored');
    assert.deepEqual(lines, ['frame=1', 'frame=2']);
  });

  it('wraps raw replies in a Uint8Array', async () => {
    const platform = await platformWith(() => new Uint8Array([9, 8, 7]).buffer);
    const segment = await platform.readSegment('/w/seg.ts');
    const image = await platform.readBytes('/w/cover.jpg');
    assert.ok(segment instanceof Uint8Array && image instanceof Uint8Array);
    assert.deepEqual([...segment], [9, 8, 7]);
    assert.deepEqual(shell.calls.slice(1).map((c) => c.command), ['read_segment', 'read_image']);
  });
});

describe('loadState', () => {
  it('answers the parsed document, or null for nothing and for damaged text', async () => {
    for (const [stored, expected] of [
      ['{"version":1,"jobs":[]}', { version: 1, jobs: [] }],
      ['{', null],
      ['', null],
      [null, null],
    ]) {
      const platform = await platformWith(() => stored);
      assert.deepEqual(await platform.loadState(), expected, String(stored));
    }
  });

  it('throws when the command itself fails', async () => {
    const platform = await platformWith(() => Promise.reject('Permiso denegado'));
    await assert.rejects(platform.loadState(), { message: 'Permiso denegado' });
  });
});

describe('onDrop', () => {
  it('registers the three window events; a drop ends the hover before handing the files', async () => {
    const platform = await platformWith();
    const seen = [];
    await platform.onDrop(
      (paths) => seen.push(['files', paths]),
      (over) => seen.push(['hover', over]),
    );
    assert.deepEqual([...shell.listeners.keys()], ['drag-enter', 'drag-leave', 'drag-drop']);
    shell.listeners.get('drag-enter')({ event: 'drag-enter', payload: {} });
    shell.listeners.get('drag-leave')({ event: 'drag-leave', payload: {} });
    shell.listeners.get('drag-drop')({ event: 'drag-drop', payload: { paths: ['/v/a.mp4', '/v/b.mov'] } });
    assert.deepEqual(seen, [
      ['hover', true],
      ['hover', false],
      ['hover', false],
      ['files', ['/v/a.mp4', '/v/b.mov']],
    ]);
  });
});
