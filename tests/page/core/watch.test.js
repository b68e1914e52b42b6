import { test } from 'node:test';
import assert from 'node:assert/strict';

import { createServiceDouble } from '../../double/index.js';
import { Studio } from '../../../src/core/studio.js';
import { Folders, MAX_HANDLED, STABLE_MS, WATCH_MESSAGES, createStability, cutHandled, fileKey } from '../../../src/core/watch.js';
import { createFakePlatform } from '../../support/fake-platform.js';
import { useFakeClock } from './fake-clock.js';

const SEED = 'ana@mirelo.test';
const SLUG = 'radio-sur';
const OTHER = 'tv-norte';
const DIR = '/home/ana/Videos/culto';
const PROBE_OUT = JSON.stringify({
  streams: [{ codec_type: 'video', codec_name: 'h264', width: 1280, height: 720, avg_frame_rate: '30/1', r_frame_rate: '30/1' }],
  format: { duration: '12.0', format_name: 'mov,mp4,m4a,3gp,3g2,mj2' },
});
const T0 = Date.UTC(2025, 0, 15, 12);

// A signed-in studio on the in-memory platform, with folder files that stat can read and an
// ffprobe that answers for any clip. Processing stops at its first step, which this fake does
// not model: the job has still been started.
async function setup(t) {
  const clock = useFakeClock(t, T0);
  const double = createServiceDouble();
  double.createApp({ slug: OTHER, name: 'TV Norte', role: 'owner' });
  const scans = [];
  const { platform, host } = createFakePlatform({
    double,
    overrides: {
      stat: async (path) => {
        const slash = path.lastIndexOf('/');
        const file = host.disk.get(path.slice(0, slash))?.get(path.slice(slash + 1));
        return file ? { size: file.size, mtimeMs: file.mtimeMs, isDir: false } : null;
      },
      run: async (tool) => (tool === 'ffprobe' ? { code: 0, stdout: PROBE_OUT, stderr: '' } : { code: 1, stdout: '', stderr: 'sin ffmpeg' }),
    },
  });
  const scanFolder = platform.scanFolder;
  platform.scanFolder = (path) => {
    scans.push(path);
    return scanFolder(path);
  };
  const events = [];
  const studio = new Studio({ platform, base: platform.apiBase, onChange: (event) => events.push(event) });
  await studio.load();
  await studio.sendCode(SEED);
  await studio.verifyCode(SEED, double.otpFor(SEED));
  studio.state.appSlug = SLUG;
  const folders = new Folders(studio);
  const disk = (dir = DIR) => {
    if (!host.disk.has(dir)) host.disk.set(dir, new Map());
    return host.disk.get(dir);
  };
  const put = (name, size, mtimeMs = Date.now(), dir = DIR) => disk(dir).set(name, { size, mtimeMs });
  const jobs = () => studio.state.jobs.map((job) => job.fileName);
  // One pass, the clock moved first; its pending work (saves, the started job) settles.
  const pass = async (ms = 0) => {
    clock.tick(ms);
    await folders.tick();
    for (let i = 0; i < 10; i += 1) await clock.flush();
  };
  async function watch({ dir = DIR, slug = SLUG } = {}) {
    studio.state.appSlug = slug;
    host.pickReply = dir;
    disk(dir);
    return folders.add();
  }
  events.length = 0;
  return { clock, double, platform, host, studio, folders, events, scans, put, disk, jobs, pass, watch };
}

test('fileKey and the stability memory', () => {
  assert.equal(fileKey({ name: 'a.mp4', size: 10, mtimeMs: 5, path: '/x/a.mp4' }), 'a.mp4|10|5');
  const ready = createStability(1000);
  const a = { name: 'a.mp4', size: 10, mtimeMs: 5 };
  const empty = { name: 'vacío.mp4', size: 0, mtimeMs: 5 };
  const cases = [
    // [now, entries, ready names]
    [0, [a, empty], []],
    [999, [a, empty], []],
    [1000, [a, empty], ['a.mp4']],
    [1500, [{ ...a, size: 11 }], []], // changed: its time starts again
    [2400, [{ ...a, size: 11 }], []],
    [2500, [{ ...a, size: 11 }], ['a.mp4']],
    [2600, [], []], // gone: forgotten
    [5000, [{ ...a, size: 11 }], []], // back: seen anew
  ];
  for (const [now, entries, names] of cases) {
    assert.deepEqual(ready('f1', entries, now).map((entry) => entry.name), names, `at ${now}`);
  }
  // Each folder has its own memory.
  assert.deepEqual(ready('f2', [a], 6000), []);
  ready.forget('f2');
  assert.deepEqual(ready('f2', [a], 20000), []);
});

test('cutHandled drops only keys of files gone, oldest first', () => {
  const cases = [
    // [handled, present, max, kept]
    [['a', 'b', 'c'], [], 5, ['a', 'b', 'c']],
    [['a', 'b', 'c', 'd'], [], 2, ['c', 'd']],
    [['a', 'b', 'c', 'd'], ['a', 'b'], 2, ['a', 'b']],
    [['a', 'b', 'c', 'd'], ['a', 'b', 'c'], 2, ['a', 'b', 'c']],
    [['a', 'b', 'c', 'd'], ['a', 'b', 'c', 'd'], 2, ['a', 'b', 'c', 'd']],
    [['a', 'b', 'c', 'd'], ['b', 'd'], 3, ['b', 'c', 'd']],
  ];
  for (const [handled, present, max, kept] of cases) {
    assert.deepEqual(cutHandled(handled, new Set(present), max), kept, JSON.stringify([handled, present, max]));
  }
});

test('add counts what is there as taken; a new file joins only after two scans 30 s apart, a growing one waits', async (t) => {
  const s = await setup(t);
  s.put('antes.mp4', 500);
  const folder = await s.watch();
  assert.deepEqual(Object.keys(folder), ['id', 'path', 'appSlug', 'templateId', 'paused', 'handled', 'error', 'lastFile']);
  assert.equal(folder.path, DIR);
  assert.equal(folder.appSlug, SLUG);
  assert.deepEqual(folder.handled, [fileKey({ name: 'antes.mp4', size: 500, mtimeMs: T0 })]);
  assert.equal(s.folders.list, s.studio.state.folders);
  assert.deepEqual(JSON.parse(s.host.stateText).folders, [folder]);
  assert.deepEqual(s.events, [{ type: 'state' }]);

  s.put('nuevo.mp4', 100);
  s.put('vacío.mp4', 0);
  await s.pass();
  await s.pass(STABLE_MS - 1);
  assert.deepEqual(s.jobs(), [], 'nothing before a second scan 30 s later');
  s.put('nuevo.mp4', 200, T0 + 1); // still being copied
  await s.pass(1);
  await s.pass(STABLE_MS - 1);
  assert.deepEqual(s.jobs(), [], 'a growing file waits');
  await s.pass(1);
  assert.deepEqual(s.jobs(), ['nuevo.mp4']);
  const [job] = s.studio.state.jobs;
  assert.equal(job.appSlug, SLUG);
  assert.equal(job.sourcePath, `${DIR}/nuevo.mp4`);
  assert.notEqual(job.status, 'draft', 'the job was started');
  assert.equal(folder.lastFile, 'nuevo.mp4');
  assert.equal(folder.handled.at(-1), fileKey({ name: 'nuevo.mp4', size: 200, mtimeMs: T0 + 1 }));
  assert.deepEqual(JSON.parse(s.host.stateText).folders[0].handled, folder.handled);

  // Taken once; the file already there and the empty one never.
  await s.pass(STABLE_MS);
  await s.pass(STABLE_MS);
  assert.deepEqual(s.jobs(), ['nuevo.mp4']);
  // The same name with another size is a new file.
  s.put('nuevo.mp4', 300);
  s.studio.state.jobs[0].status = 'done';
  await s.pass(1);
  await s.pass(STABLE_MS);
  assert.deepEqual(s.jobs(), ['nuevo.mp4', 'nuevo.mp4']);
});

test('a template that disappeared stops the folder with its text until another is chosen', async (t) => {
  const s = await setup(t);
  const kept = await s.studio.saveTemplate(SLUG, { name: 'Culto', title: 'Culto · {archivo}', publishMode: 'hidden' });
  const folder = await s.watch();
  await s.folders.update(folder.id, { templateId: 'ya-no-existe' });
  s.put('culto.mp4', 100);
  s.events.length = 0;
  await s.pass();
  await s.pass(STABLE_MS);
  assert.equal(folder.error, WATCH_MESSAGES.templateGone);
  assert.deepEqual(s.jobs(), []);
  assert.deepEqual(folder.handled, []);
  assert.deepEqual(s.events, [{ type: 'state' }]);
  await s.pass(STABLE_MS);
  assert.equal(s.events.length, 1, 'the same error is not saved or told again');

  await s.folders.update(folder.id, { templateId: kept.id });
  assert.equal(folder.error, null);
  await s.pass(5000);
  assert.deepEqual(s.jobs(), ['culto.mp4']);
  assert.equal(s.studio.state.jobs[0].templateId, kept.id);
  assert.equal(s.studio.state.jobs[0].title, 'Culto · culto');
  // "Sin plantilla" is stored as null.
  await s.folders.update(folder.id, { templateId: '' });
  assert.equal(folder.templateId, null);
});

test('a template over the limits stops the folder with its text, naming it, until it is mended', async (t) => {
  const s = await setup(t);
  const made = await s.studio.saveTemplate(SLUG, { name: 'Culto', title: 'Culto · {archivo}', publishMode: 'hidden' });
  const folder = await s.watch();
  await s.folders.update(folder.id, { templateId: made.id });
  // As the web panel may leave it: 500 tags.
  s.double.seedApp.templates[0].tags = Array.from({ length: 500 }, (_, i) => `t${i}`);
  await s.studio.templates(SLUG, { fresh: true });
  s.put('culto.mp4', 100);
  await s.pass();
  await s.pass(STABLE_MS);
  assert.equal(folder.error, 'La plantilla «Culto» no se puede usar: tiene más de 10 etiquetas. Corrígela en Automático.');
  assert.deepEqual([s.jobs(), folder.handled], [[], []]);

  // Mended in the form: the next pass takes the file with it.
  await s.studio.saveTemplate(SLUG, { name: 'Culto', title: 'Culto · {archivo}', tags: ['culto'], publishMode: 'hidden' }, made.id);
  await s.pass(5000);
  assert.deepEqual(s.jobs(), ['culto.mp4']);
  assert.equal(folder.error, null);
  assert.deepEqual(s.studio.state.jobs[0].tags, ['culto']);
});

test('paused folders and apps the person may no longer write to are not scanned', async (t) => {
  const s = await setup(t);
  const folder = await s.watch();
  const cases = [
    ['paused', () => s.folders.update(folder.id, { paused: true }), () => s.folders.update(folder.id, { paused: false })],
    ['viewer', () => { s.studio.state.apps.find((app) => app.slug === SLUG).role = 'viewer'; }, () => { s.studio.state.apps.find((app) => app.slug === SLUG).role = 'editor'; }],
    ['signed out', () => { s.studio.state.user = null; }, () => { s.studio.state.user = { email: SEED }; }],
  ];
  let n = 0;
  for (const [name, stop, resume] of cases) {
    n += 1;
    await stop();
    s.put(`${name}.mp4`, 100 + n);
    s.scans.length = 0;
    await s.pass(STABLE_MS);
    await s.pass(STABLE_MS);
    assert.deepEqual(s.scans, [], name);
    assert.equal(s.jobs().length, n - 1, name);
    await resume();
    await s.pass(STABLE_MS);
    await s.pass(STABLE_MS);
    assert.equal(s.jobs().at(-1), `${name}.mp4`, name);
    assert.equal(folder.paused, false);
  }
});

test('a folder that cannot be read shows it once; a failing file is named and stays taken', async (t) => {
  const s = await setup(t);
  const folder = await s.watch();
  s.host.disk.delete(DIR);
  await s.pass();
  await s.pass(5000);
  assert.equal(folder.error, WATCH_MESSAGES.unreadable);
  assert.equal(s.events.filter((event) => event.type === 'state').length, 2, 'add, then the error once');
  s.put('roto.mp4', 100);
  s.platform.run = async () => ({ code: 1, stdout: '', stderr: 'moov atom not found' });
  await s.pass();
  assert.equal(folder.error, WATCH_MESSAGES.unreadable, 'a good scan alone keeps the error');
  await s.pass(STABLE_MS);
  assert.match(folder.error, /^roto\.mp4: /);
  assert.deepEqual(s.jobs(), []);
  assert.deepEqual(folder.handled, [fileKey({ name: 'roto.mp4', size: 100, mtimeMs: T0 + 5000 })]);
  await s.pass(STABLE_MS);
  assert.deepEqual(s.jobs(), []);
});

test('a file with an unfinished job for the same app is skipped; two passes never overlap', async (t) => {
  const s = await setup(t);
  const folder = await s.watch();
  s.put('a.mp4', 100);
  await s.pass();
  s.clock.tick(STABLE_MS);
  s.scans.length = 0;
  await Promise.all([s.folders.tick(), s.folders.tick()]);
  for (let i = 0; i < 10; i += 1) await s.clock.flush();
  assert.equal(s.scans.length, 1);
  assert.deepEqual(s.jobs(), ['a.mp4']);
  s.put('a.mp4', 101);
  await s.pass(1);
  await s.pass(STABLE_MS);
  assert.deepEqual(s.jobs(), ['a.mp4'], 'the first job has not finished');
  assert.equal(folder.handled.length, 2);
});

test('mend: with more than 5,000 taken files still there, only a new file joins, once', async (t) => {
  const s = await setup(t);
  const files = s.disk();
  for (let i = 0; i <= MAX_HANDLED; i += 1) files.set(`clip-${String(i).padStart(5, '0')}.mp4`, { size: 1000 + i, mtimeMs: T0 - 1 });
  const folder = await s.watch();
  assert.equal(folder.handled.length, MAX_HANDLED + 1);
  s.put('nuevo.mp4', 100);
  await s.pass();
  await s.pass(STABLE_MS);
  assert.deepEqual(s.jobs(), ['nuevo.mp4']);
  for (let i = 0; i < 3; i += 1) await s.pass(STABLE_MS);
  assert.deepEqual(s.jobs(), ['nuevo.mp4']);
  assert.equal(folder.handled.length, MAX_HANDLED + 2);
  // Once files go away their keys make room, oldest first.
  files.delete('clip-00000.mp4');
  files.delete('clip-00001.mp4');
  files.delete('clip-00002.mp4');
  s.studio.state.jobs[0].status = 'done';
  s.put('otro.mp4', 100);
  await s.pass();
  await s.pass(STABLE_MS);
  assert.deepEqual(s.jobs(), ['nuevo.mp4', 'otro.mp4']);
  assert.equal(folder.handled.length, MAX_HANDLED);
  assert.equal(folder.handled[0], fileKey({ name: 'clip-00003.mp4', size: 1003, mtimeMs: T0 - 1 }));
});

test('add and remove: checks, the same folder for two apps, and the host list', async (t) => {
  const s = await setup(t);
  s.studio.state.appSlug = null;
  await assert.rejects(s.folders.add(), { message: WATCH_MESSAGES.noApp });
  s.studio.state.appSlug = SLUG;
  s.host.pickReply = null;
  assert.equal(await s.folders.add(), null);

  const first = await s.watch();
  await assert.rejects(s.watch(), { message: WATCH_MESSAGES.duplicate });
  assert.deepEqual(s.host.folders, [DIR], 'a record still watches it');
  const second = await s.watch({ slug: OTHER });
  assert.deepEqual(s.folders.list.map((item) => item.appSlug), [SLUG, OTHER]);

  await s.folders.remove(first.id);
  assert.deepEqual(s.host.folders, [DIR], 'the other app still watches it');
  await s.folders.remove(second.id);
  assert.deepEqual(s.host.folders, []);
  assert.deepEqual(JSON.parse(s.host.stateText).folders, []);
  await assert.rejects(s.folders.remove(second.id), { message: WATCH_MESSAGES.notFound });
  await assert.rejects(s.folders.update('nada', { paused: true }), { message: WATCH_MESSAGES.notFound });
});

test('mend: when add fails after the chooser listed the path, the host forgets it', async (t) => {
  const s = await setup(t);
  s.studio.state.appSlug = SLUG;
  s.host.pickReply = '/media/pendrive';
  await assert.rejects(s.folders.add(), { message: 'No such file or directory' });
  assert.deepEqual(s.host.folders, []);
  assert.deepEqual(s.folders.list, []);
});

test('200 files at once: each joins once, and the folder adds no write of its own per file', async (t) => {
  const s = await setup(t);
  await s.watch();
  // The runner slot is held: what is counted is the folder's pass, not the processing.
  s.studio.running = { id: 'ocupado', controller: new AbortController(), promise: new Promise(() => {}) };
  const files = s.disk();
  for (let i = 0; i < 200; i += 1) files.set(`clip-${String(i).padStart(3, '0')}.mp4`, { size: 1000 + i, mtimeMs: T0 });
  await s.pass();
  const before = s.host.saves.length;
  await s.pass(STABLE_MS);
  const writes = s.host.saves.length - before;
  assert.equal(s.jobs().length, 200);
  assert.equal(new Set(s.studio.state.jobs.map((job) => job.sourcePath)).size, 200);
  // Each file's job is added and started in one write; the pass only adds its last one.
  assert.ok(writes <= 200 + 1, `${writes} writes`);
  const stored = JSON.parse(s.host.stateText);
  assert.equal(stored.jobs.length, 200);
  assert.equal(stored.folders[0].handled.length, 200);
  assert.equal(stored.folders[0].lastFile, 'clip-199.mp4');
});

test('a big folder does not hold back another: they take turns, and a file settling meanwhile joins before the big one ends', async (t) => {
  const SMALL = '/home/ana/Videos/otra';
  const s = await setup(t);
  await s.watch();
  await s.watch({ dir: SMALL });
  s.studio.running = { id: 'ocupado', controller: new AbortController(), promise: new Promise(() => {}) };
  for (let i = 0; i < 100; i += 1) s.put(`grande-${String(i).padStart(3, '0')}.mp4`, 1000 + i);
  s.put('chico-1.mp4', 500, Date.now(), SMALL);
  s.put('chico-2.mp4', 501, Date.now(), SMALL);
  await s.pass();
  // Each probe takes a second of the clock; a file lands in the small folder during the first round.
  const probe = s.platform.run;
  let probes = 0;
  s.platform.run = async (...args) => {
    probes += 1;
    if (probes === 10) s.put('tarde.mp4', 502, Date.now(), SMALL);
    s.clock.tick(1000);
    return probe(...args);
  };
  await s.pass(STABLE_MS);
  const names = s.jobs();
  assert.equal(names.length, 103);
  assert.deepEqual(names.slice(0, 4), ['grande-000.mp4', 'chico-1.mp4', 'grande-001.mp4', 'chico-2.mp4']);
  assert.ok(names.indexOf('tarde.mp4') < names.indexOf('grande-099.mp4'), names.join());
  assert.equal(new Set(names).size, 103);
});

test('a joined file\'s write does not hold the pass: the next file is probed while it is on its way, with a template too', async (t) => {
  for (const withTemplate of [false, true]) {
    await t.test(withTemplate ? 'with a template' : 'without a template', async (t2) => {
      const s = await setup(t2);
      const folder = await s.watch();
      if (withTemplate) {
        const kept = await s.studio.saveTemplate(SLUG, { name: 'Culto', title: 'Culto · {archivo}', publishMode: 'now' });
        await s.folders.update(folder.id, { templateId: kept.id });
      }
      s.studio.running = { id: 'ocupado', controller: new AbortController(), promise: new Promise(() => {}) };
      s.put('uno.mp4', 100);
      s.put('dos.mp4', 200);
      await s.pass();
      // From now on every write waits until released; the probes are counted.
      let release;
      const held = new Promise((resolve) => { release = resolve; });
      s.host.saveHook = () => held;
      let probes = 0;
      const run = s.platform.run;
      s.platform.run = (tool, ...rest) => {
        if (tool === 'ffprobe') probes += 1;
        return run(tool, ...rest);
      };
      s.clock.tick(STABLE_MS);
      const ticking = s.folders.tick();
      for (let i = 0; i < 20 && probes < 2; i += 1) await s.clock.flush();
      assert.equal(probes, 2, 'the second file was probed while the first one\'s write waited');
      assert.equal(s.host.savesInFlight, 1);
      release();
      await ticking;
      s.host.saveHook = null;
      assert.deepEqual(s.jobs(), ['uno.mp4', 'dos.mp4']);
      if (withTemplate) assert.deepEqual(s.studio.state.jobs.map((job) => job.title), ['Culto · uno', 'Culto · dos']);
      assert.equal(JSON.parse(s.host.stateText).jobs.length, 2);
    });
  }
});

test('a joined file whose write fails is named in the folder, and the next write carries its job', async (t) => {
  const cases = [
    ['the host\'s own text', 'no se pudo guardar el estado', 'culto.mp4: no se pudo guardar el estado'],
    ['a full disk, in the system\'s words', 'state.json.tmp: No space left on device', 'culto.mp4: Falta espacio en disco'],
  ];
  for (const [name, failure, shown] of cases) {
    await t.test(name, async (t2) => {
      const s = await setup(t2);
      const folder = await s.watch();
      s.studio.running = { id: 'ocupado', controller: new AbortController(), promise: new Promise(() => {}) };
      s.put('culto.mp4', 100);
      await s.pass();
      let failing = true;
      s.host.saveHook = () => {
        if (failing) {
          failing = false;
          throw new Error(failure);
        }
      };
      await s.pass(STABLE_MS);
      assert.deepEqual(s.jobs(), ['culto.mp4']);
      assert.equal(folder.error, shown);
      const stored = JSON.parse(s.host.stateText);
      assert.equal(stored.jobs.length, 1, 'the pass\'s last write holds the job');
      assert.equal(stored.folders[0].error, folder.error);
    });
  }
});

test('a write while a watched file is probed holds neither its key nor its job; the next holds both', async (t) => {
  const s = await setup(t);
  const folder = await s.watch();
  s.studio.running = { id: 'ocupado', controller: new AbortController(), promise: new Promise(() => {}) };
  s.put('culto.mp4', 100);
  await s.pass();
  // Another change of the app is written while ffprobe reads the file.
  const during = [];
  const run = s.platform.run;
  s.platform.run = async (tool, ...rest) => {
    if (tool === 'ffprobe' && !during.length) {
      await s.studio.save();
      during.push(JSON.parse(s.host.stateText));
    }
    return run(tool, ...rest);
  };
  await s.pass(STABLE_MS);
  const [stored] = during;
  assert.deepEqual([stored.folders[0].handled, stored.jobs.length], [[], 0]);
  const after = JSON.parse(s.host.stateText);
  assert.deepEqual([after.folders[0].handled, after.jobs.map((job) => job.fileName)], [[fileKey({ name: 'culto.mp4', size: 100, mtimeMs: T0 })], ['culto.mp4']]);
  assert.deepEqual(folder.handled.length, 1);
  assert.deepEqual(s.jobs(), ['culto.mp4']);
});

test('removing a folder stops the reading of the file it was adding: no job, no error', async (t) => {
  const s = await setup(t);
  const folder = await s.watch();
  s.put('largo.mpg', 100);
  await s.pass();
  // ffprobe reads until its run is cancelled, as the host's cancel kills it.
  let started;
  const reading = new Promise((resolve) => {
    started = resolve;
  });
  const signals = [];
  s.platform.run = (tool, args, opts = {}) => new Promise((resolve, reject) => {
    signals.push(opts.signal);
    started();
    // A run nothing can cancel would hold the pass for ever.
    if (!opts.signal) reject(new Error('ffprobe sin forma de detenerlo'));
    opts.signal?.addEventListener('abort', () => reject(new DOMException('Cancelado', 'AbortError')));
  });
  s.clock.tick(STABLE_MS);
  const pass = s.folders.tick();
  await reading;
  await s.folders.remove(folder.id);
  await pass;
  assert.equal(signals.length, 1);
  assert.equal(signals[0]?.aborted, true, 'the running ffprobe was cancelled');
  assert.deepEqual(s.jobs(), []);
  assert.equal(folder.error, null);
  assert.deepEqual(s.studio.state.folders, []);
});
