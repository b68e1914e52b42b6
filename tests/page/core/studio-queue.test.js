import { test } from 'node:test';
import assert from 'node:assert/strict';

import { createServiceDouble } from '../../double/index.js';
import { MESSAGES } from '../../../src/core/api.js';
import { createQueue, newJob, queuedAfter, restartJob } from '../../../src/core/queue.js';
import { ACTIVE, Studio } from '../../../src/core/studio.js';
import { baseTitle } from '../../../src/core/templates.js';
import { sessionAccount } from '../../../src/core/vault.js';
import { createFakePlatform } from '../../support/fake-platform.js';

const SEED = 'ana@mirelo.test';
const SLUG = 'radio-sur';
const CLIP = '/videos/clip.mp4';
const DATA = '/home/prueba/.local/share/tv.mirelo.studio';
const UUID4 = /^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/;
const READY_KEPT = 'Ese video ya quedó listo en Mirelo, así que no se borró. Está en la Biblioteca.';
const STILL_SAVING = 'Todavía se está guardando el original. Espera o cancela el respaldo.';

const flush = () => new Promise((resolve) => setImmediate(resolve));

// What ffprobe prints for a 12.5 s 1920x1080 clip with sound.
const PROBE_OUT = JSON.stringify({
  streams: [
    { codec_type: 'video', codec_name: 'h264', width: 1920, height: 1080, avg_frame_rate: '30/1', r_frame_rate: '30/1', disposition: { attached_pic: 0 } },
    { codec_type: 'audio', codec_name: 'aac' },
  ],
  format: { duration: '12.500000', format_name: 'mov,mp4,m4a,3gp,3g2,mj2' },
});
const PROBE = { durationSec: 12.5, width: 1920, height: 1080, fps: 30, hasAudio: true, videoCodec: 'h264', container: 'mov' };

// The fake platform with a small disk: files that stat_path can read, the
// ffprobe reply per path and every folder that remove_dir was given.
async function setup({ stateText = null, signedIn = false, files = { [CLIP]: { size: 4_000_000, mtimeMs: 1_717_000_000_123 } } } = {}) {
  const double = createServiceDouble();
  const disk = { files: new Map(Object.entries(files)), probes: new Map(), removed: [], runs: [] };
  const keychain = signedIn ? { [sessionAccount(`https://mirelo.test/api/studio/v1`)]: JSON.stringify({ token: double.issueToken() }) } : {};
  const { platform, host } = createFakePlatform({
    double,
    stateText,
    keychain,
    overrides: {
      stat: async (path) => disk.files.get(path) ?? null,
      remove: async (path) => {
        disk.removed.push(path);
        return null;
      },
      run: async (tool, args, { signal } = {}) => {
        disk.runs.push({ tool, args });
        // A conversion run holds the runner until the job is stopped, as a long one would.
        if (tool === 'ffmpeg' && signal) {
          await new Promise((resolve) => {
            if (signal.aborted) resolve();
            else signal.addEventListener('abort', resolve, { once: true });
          });
          return { code: 255, stdout: '', stderr: 'Exiting normally, received signal 15.' };
        }
        return disk.probes.get(args.at(-1)) ?? { code: 0, stdout: PROBE_OUT, stderr: '' };
      },
      freeBytes: async () => 1e12,
    },
  });
  const events = [];
  const studio = new Studio({ platform, base: platform.apiBase, onChange: (event) => events.push(event) });
  await studio.load();
  return { double, platform, host, studio, events, disk };
}

function documentWith(jobs, extra = {}) {
  return JSON.stringify({ version: 1, user: null, appSlug: SLUG, jobs, ...extra });
}

function jobOf(id, fields = {}) {
  const job = newJob({ id, appSlug: SLUG, path: `/videos/${id}.mp4`, stat: { size: 1000, mtimeMs: 5 }, probe: PROBE });
  return { ...job, title: `Video ${id}`, ...fields };
}

const saved = (host) => JSON.parse(host.stateText);
const work = (name) => `${DATA}/work/${name}`;

async function signIn(studio, double) {
  await studio.sendCode(SEED);
  await studio.verifyCode(SEED, double.otpFor(SEED));
}

test('baseTitle: the title a file name gives', () => {
  const cases = [
    ['mi_video__final.mov', 'mi video final'],
    ['viaje.2024.mp4', 'viaje.2024'],
    ['.mov', 'Video'],
    ['__.mp4', 'Video'],
    ['toma final.', 'toma final.'],
    ['sin extension', 'sin extension'],
    ['  _espacios_ .mkv', 'espacios'],
    ['', 'Video'],
  ];
  for (const [name, title] of cases) assert.equal(baseTitle(name), title, name);
});

test('addFile makes a draft with every field of the record, saves and repaints', async () => {
  const { studio, host, events, disk } = await setup({ stateText: documentWith([]) });
  events.length = 0;
  const job = await studio.addFile(CLIP);
  assert.match(job.id, UUID4);
  assert.deepEqual(job, {
    id: job.id,
    appSlug: SLUG,
    sourcePath: CLIP,
    fileName: 'clip.mp4',
    sourceBytes: 4_000_000,
    sourceMtime: 1_717_000_000_123,
    title: 'clip',
    description: '',
    tags: [],
    detailsRev: 0,
    sentRev: 0,
    probe: PROBE,
    status: 'draft',
    error: null,
    renditions: [],
    conversion: null,
    remote: null,
    createKey: null,
    videoId: null,
    trim: null,
    cover: null,
    publishPlan: { mode: 'hidden', at: null },
    publishPending: false,
    publishError: null,
    publishAt: null,
    galleryRows: [],
    templateId: null,
    wantedRows: [],
    wantsSubtitles: false,
    subtitleBytes: null,
    subtitlesError: null,
    rowsError: null,
    keepOriginal: false,
    original: null,
    errorStage: null,
    published: false,
  });
  const guard = ['-protocol_whitelist', 'file', '-format_whitelist', 'mov,matroska,avi,mpegts,mpeg,mpegvideo,asf,flv,mxf'];
  assert.deepEqual(disk.runs, [{ tool: 'ffprobe', args: ['-v', 'error', ...guard, '-print_format', 'json', '-show_format', '-show_streams', '-show_entries', 'packet=stream_index', '-read_intervals', '%+#1', CLIP] }]);
  assert.deepEqual(saved(host).jobs, [job]);
  assert.deepEqual(events, [{ type: 'state' }]);
  assert.equal(studio.job(job.id), job);

  // The same file again is a second job; a watched folder names its own app.
  const again = await studio.addFile(CLIP, { appSlug: 'otra-app' });
  assert.notEqual(again.id, job.id);
  assert.equal(again.appSlug, 'otra-app');
  assert.deepEqual(studio.state.jobs.map((j) => j.id), [job.id, again.id]);
});

test('addFile refuses and stores nothing', async (t) => {
  const cases = [
    { name: 'no app chosen', appSlug: null, path: CLIP, message: 'Elige primero una app', probed: false },
    { name: 'an empty app', option: '', path: CLIP, message: 'Elige primero una app', probed: false },
    { name: 'a missing file', path: '/videos/falta/clip.mp4', message: 'No se encontró clip.mp4', probed: false },
    { name: 'a missing file, Windows path', path: 'C:\\videos\\clip.mp4', message: 'No se encontró clip.mp4', probed: false },
    // The person reads a Spanish sentence, without the tool's English or the full path.
    {
      name: 'ffprobe fails',
      path: CLIP,
      probe: { code: 1, stdout: '', stderr: 'línea 1\nlínea 2\nlínea 3\n/videos/clip.mp4: Invalid data found when processing input\n' },
      message: 'El archivo no es un video que Studio pueda leer',
      probed: true,
    },
    {
      name: 'ffprobe may not read it',
      path: CLIP,
      probe: { code: 1, stdout: '', stderr: '/videos/clip.mp4: Permission denied\n' },
      message: 'Studio no tiene permiso para leer el archivo',
      probed: true,
    },
    {
      name: 'a container outside the list (a playlist) read anyway',
      path: CLIP,
      probe: { code: 0, stdout: PROBE_OUT.replace('mov,mp4,m4a,3gp,3g2,mj2', 'hls'), stderr: '' },
      message: 'El archivo no es un video que Studio pueda leer',
      probed: true,
    },
    {
      name: 'a FIFO, folder or device under a video name: nothing opens it',
      path: '/videos/tuberia.mp4',
      message: 'No es un archivo común: Studio solo lee archivos de video',
      probed: false,
    },
    {
      name: 'only a cover picture',
      path: CLIP,
      probe: { code: 0, stdout: JSON.stringify({ streams: [{ codec_type: 'audio' }, { codec_type: 'video', disposition: { attached_pic: 1 } }], format: { duration: '3' } }), stderr: '' },
      message: 'El archivo no tiene video',
      probed: true,
    },
    {
      name: 'longer than four hours',
      path: CLIP,
      probe: { code: 0, stdout: PROBE_OUT.replace('12.500000', '14400.001'), stderr: '' },
      message: 'El video dura más de 4 horas, el máximo permitido',
      probed: true,
    },
  ];
  for (const c of cases) {
    await t.test(c.name, async () => {
      const { studio, host, disk } = await setup({ stateText: documentWith([], { appSlug: c.appSlug === undefined ? SLUG : c.appSlug }) });
      if (c.probe) disk.probes.set(c.path, c.probe);
      disk.files.set('/videos/tuberia.mp4', { size: 0, mtimeMs: 1_717_000_000_123, regular: false });
      const saves = host.saves.length;
      const options = c.option === undefined ? undefined : { appSlug: c.option };
      await assert.rejects(studio.addFile(c.path, options), { message: c.message });
      assert.deepEqual(studio.state.jobs, []);
      assert.equal(host.saves.length, saves);
      assert.equal(disk.runs.length > 0, c.probed);
    });
  }
});

test('job: an unknown id is "Video no encontrado en la cola" for every operation', async () => {
  const { studio } = await setup({ stateText: documentWith([jobOf('a')]) });
  assert.throws(() => studio.job('x'), { message: 'Video no encontrado en la cola' });
  assert.throws(() => studio.queuedAfter('x'), { message: 'Video no encontrado en la cola' });
  for (const op of ['edit', 'start', 'cancel', 'discard', 'remove']) {
    await assert.rejects(studio[op]('x'), { message: 'Video no encontrado en la cola' }, op);
  }
});

test('edit changes a draft only, saves, sends no event', async () => {
  const { studio, host, events } = await setup({ stateText: documentWith([jobOf('a'), jobOf('b', { status: 'error' })]) });
  events.length = 0;
  const saves = host.saves.length;
  await studio.edit('a', { title: 'Nuevo', keepOriginal: 1 });
  assert.equal(studio.job('a').title, 'Nuevo');
  assert.equal(studio.job('a').keepOriginal, true);
  assert.equal(studio.job('a').description, '');
  assert.equal(saved(host).jobs[0].title, 'Nuevo');
  await studio.edit('b', { title: 'No' });
  assert.equal(studio.job('b').title, 'Video b');
  assert.equal(host.saves.length, saves + 1);
  assert.deepEqual(events, []);
});

test('start: which statuses start, a blank title, the stored title trimmed', async (t) => {
  const statuses = ['draft', 'error', 'cancelled', 'queued', 'converting', 'uploading', 'finalizing', 'done'];
  for (const status of statuses) {
    await t.test(status, async () => {
      const job = jobOf('a', { status, title: '  Mi video  ', error: 'falló', errorStage: 'converting' });
      const { studio, host } = await setup({ stateText: documentWith([job]) });
      const before = structuredClone(studio.job('a'));
      const saves = host.saves.length;
      await studio.start('a');
      const after = studio.job('a');
      if (['draft', 'error', 'cancelled'].includes(status)) {
        assert.deepEqual(after, { ...before, status: 'queued', title: 'Mi video', error: null, errorStage: null });
        assert.deepEqual(saved(host).jobs[0], after);
      } else {
        assert.deepEqual(after, before);
        assert.equal(host.saves.length, saves);
      }
      // Nobody is signed in: the job waits.
      assert.equal(studio.running, null);
    });
  }
  await t.test('a title of blanks', async () => {
    const { studio, host } = await setup({ stateText: documentWith([jobOf('a', { title: '   ' })]) });
    const saves = host.saves.length;
    await assert.rejects(studio.start('a'), { message: 'Escribe un título' });
    assert.equal(studio.job('a').status, 'draft');
    assert.equal(studio.job('a').title, '   ');
    assert.equal(host.saves.length, saves);
  });
});

test('cancel of a job that is not running resets it, whatever its status; a finished one stays', async (t) => {
  const conversion = { renditions: [], files: [{ path: 'master.m3u8', size: 10 }], segmentSec: 6, encoder: 'libx264' };
  const statuses = ['draft', 'queued', 'error', 'cancelled', 'uploading', 'done'];
  for (const status of statuses) {
    await t.test(status, async () => {
      const job = jobOf('a', {
        status,
        error: status === 'error' ? 'falló' : null,
        errorStage: status === 'error' ? 'uploading' : null,
        renditions: [{ name: '720p', segments: 2 }],
        conversion,
        remote: { id: 'vid_9', maxBytes: 0 },
        createKey: 'k-1',
        videoId: status === 'done' ? 'vid_8' : null,
        original: { videoId: 'vid_9', bytes: 1000, done: [], status: 'uploading', error: null },
      });
      const { studio, host, disk, events } = await setup({ stateText: documentWith([job]) });
      studio.images.set('a', { preview: new Uint8Array(1) });
      studio.progress.set('a', { step: 'convert' });
      const before = structuredClone(studio.job('a'));
      const saves = host.saves.length;
      events.length = 0;
      await studio.cancel('a');
      const after = studio.job('a');
      if (status === 'done') {
        assert.deepEqual(after, before);
        assert.deepEqual(disk.removed, []);
        assert.equal(host.saves.length, saves);
        assert.ok(studio.images.has('a'));
        return;
      }
      // The backup belongs to the video being reset: it is given up with it.
      const original = { ...before.original, status: 'cancelled', done: [] };
      assert.deepEqual(after, { ...before, status: 'cancelled', error: null, errorStage: null, renditions: [], conversion: null, original });
      assert.deepEqual(after.remote, { id: 'vid_9', maxBytes: 0 });
      assert.equal(after.createKey, 'k-1');
      // Only the conversion output goes; the edit folder keeps frames and cover.
      assert.deepEqual(disk.removed, [work('a')]);
      assert.equal(studio.images.has('a'), false);
      assert.equal(studio.progress.has('a'), false);
      assert.deepEqual(saved(host).jobs[0], after);
      assert.deepEqual(events, [{ type: 'state' }]);
    });
  }
});

test('queuedAfter: the nearest queued job before, else the running one', () => {
  const jobs = [
    { id: 'a', status: 'done', title: 'A' },
    { id: 'b', status: 'queued', title: 'B' },
    { id: 'c', status: 'error', title: 'C' },
    { id: 'd', status: 'queued', title: 'D' },
    { id: 'e', status: 'converting', title: 'E' },
  ];
  const cases = [
    { id: 'd', running: null, expect: 'B' },
    { id: 'd', running: 'e', expect: 'B' },
    { id: 'b', running: 'e', expect: 'E' },
    { id: 'b', running: null, expect: null },
    { id: 'b', running: 'b', expect: null },
    { id: 'a', running: 'e', expect: null },
    { id: 'c', running: 'e', expect: null },
    { id: 'e', running: 'e', expect: null },
    { id: 'x', running: 'e', expect: null },
  ];
  for (const c of cases) assert.equal(queuedAfter(jobs, c.running, c.id), c.expect, `${c.id} while ${c.running} runs`);
});

// The queue section over a real hub, its processing seam observed: each start
// is recorded and the test ends it with the status the processing would leave.
function observedQueue(studio) {
  const runs = [];
  let notified = 0;
  const queue = createQueue(studio, {
    save: () => studio.save(),
    changed: () => studio.changed(),
    notifyIfIdle: () => {
      notified += 1;
    },
    process: (job, signal) =>
      new Promise((resolve) => {
        const run = { id: job.id, signal, running: studio.running?.id, end: (status) => { job.status = status; resolve(); } };
        runs.push(run);
        signal.addEventListener('abort', () => run.end(signal.reason === 'cancel' ? 'cancelled' : 'queued'));
      }),
    stopOriginal: async () => {},
    dropDetails: () => {},
  });
  return { queue, runs, notified: () => notified };
}

test('pump: one job at a time, in list order, and only while someone is signed in', async () => {
  const { studio } = await setup({ stateText: documentWith([jobOf('a'), jobOf('b'), jobOf('c', { status: 'error' }), jobOf('d')]) });
  const { queue, runs, notified } = observedQueue(studio);
  await queue.start('a');
  await queue.start('b');
  assert.deepEqual(runs, [], 'nobody is signed in');
  assert.equal(queue.queuedAfter('b'), 'Video a');
  assert.equal(queue.queuedAfter('a'), null);

  studio.state.user = { email: SEED, name: 'Ana Rojas' };
  queue.pump();
  queue.pump();
  assert.deepEqual(runs.map((r) => r.id), ['a']);
  assert.equal(runs[0].running, 'a', 'the slot is taken before processing starts');
  assert.equal(studio.running.id, 'a');
  assert.equal(queue.queuedAfter('b'), 'Video a');

  // Retried after the others were started, c still comes before d, which was added later.
  await queue.start('c');
  await queue.start('d');
  assert.deepEqual(runs.map((r) => r.id), ['a']);
  runs[0].end('done');
  await flush();
  assert.deepEqual(runs.map((r) => r.id), ['a', 'b']);
  assert.equal(notified(), 1);
  runs[1].end('error');
  await flush();
  assert.deepEqual(runs.map((r) => r.id), ['a', 'b', 'c']);
  assert.equal(queue.queuedAfter('d'), 'Video c');
  runs[2].end('done');
  await flush();
  runs[3].end('done');
  await queue.idle();
  assert.deepEqual(runs.map((r) => r.id), ['a', 'b', 'c', 'd']);
  assert.equal(studio.running, null);
  assert.equal(notified(), 4);
});

test('pump sends what finished jobs still owe, without waiting and without failing', async () => {
  const { studio } = await setup({
    stateText: documentWith([
      jobOf('p', { status: 'done', videoId: 'v1', publishPending: true }),
      jobOf('q', { status: 'uploading', remote: { id: 'v2' }, publishPending: true, detailsRev: 2, sentRev: 1 }),
      jobOf('r', { status: 'uploading', remote: { id: 'v3', rejected: true }, publishPending: true, detailsRev: 1 }),
      jobOf('s', { status: 'done', videoId: 'v4', wantedRows: ['row-1'], detailsRev: 1 }),
      jobOf('t', { status: 'error', wantedRows: ['row-1'], detailsRev: 3, sentRev: 3, videoId: 'v5' }),
      jobOf('u', { status: 'done', videoId: 'v6', detailsRev: 1 }),
    ]),
  });
  const calls = [];
  studio.applyPublish = async (id) => {
    calls.push(`publish ${id}`);
    throw new Error('sin conexión');
  };
  studio.applyRows = (id) => calls.push(`rows ${id}`);
  studio.flushDetails = async (id) => calls.push(`details ${id}`);
  studio.pumpOriginals = () => calls.push('originals');
  studio.details.set('u', { timer: 1 });
  studio.pump();
  assert.deepEqual(calls, ['publish p', 'publish q', 'details q', 'rows s', 'details s', 'originals']);
  await flush();
});

test('a loaded document: interrupted work waits again with what it made', async () => {
  const conversion = { renditions: [{ name: '720p' }], files: [{ path: 'master.m3u8', size: 10 }], segmentSec: 6, encoder: 'libx264' };
  const kept = { renditions: [{ name: '1080p', segments: 3 }], conversion, remote: { id: 'vid_1', maxBytes: 0 }, createKey: 'key-1' };
  const backup = (fields) => ({ videoId: 'vid_1', bytes: 1000, partSize: 500, parts: 2, done: [{ partNumber: 1, etag: 'e1' }], error: null, ...fields });
  const reply = (status) => ({ status, code: 'invalid_part', message: 'x' });
  const cases = [
    ...ACTIVE.map((status) => ({ name: `${status} job`, job: { status, ...kept }, expect: { status: 'queued', ...kept } })),
    ...['draft', 'done', 'error', 'cancelled'].map((status) => ({ name: `${status} job`, job: { status, ...kept }, expect: { status, ...kept } })),
    { name: 'backup uploading', job: { status: 'done', original: backup({ status: 'uploading' }) }, expect: { original: backup({ status: 'pending' }) } },
    { name: 'backup stopping', job: { status: 'cancelled', original: backup({ status: 'stopping' }) }, expect: { original: backup({ status: 'cancelled', done: [] }) } },
    ...[409, 422].map((status) => ({
      name: `backup failed with ${status}, no restart field`,
      job: { status: 'done', original: backup({ status: 'failed', error: 'e', permanent: true, serverReply: reply(status) }) },
      expect: { original: backup({ status: 'failed', error: 'e', permanent: false, serverReply: reply(status), restart: true }) },
    })),
    ...[
      ['a restart field already', { restart: false, serverReply: reply(409) }],
      ['another status', { serverReply: reply(500) }],
      ['no reply', {}],
    ].map(([what, fields]) => ({
      name: `backup failed, ${what}`,
      job: { status: 'done', original: backup({ status: 'failed', error: 'e', permanent: true, ...fields }) },
      expect: { original: backup({ status: 'failed', error: 'e', permanent: true, ...fields }) },
    })),
    ...['waiting', 'pending', 'stored', 'cancelled'].map((status) => ({
      name: `backup ${status}`,
      job: { status: 'done', original: backup({ status }) },
      expect: { original: backup({ status }) },
    })),
  ];
  const jobs = cases.map((c, i) => jobOf(`j${i}`, c.job));
  const { studio, host } = await setup({ stateText: documentWith([...jobs, { id: 'bare' }]) });
  const first = JSON.parse(host.saves[0]).jobs;
  cases.forEach((c, i) => {
    const expect = { ...jobOf(`j${i}`, c.job), ...c.expect };
    assert.deepEqual(studio.job(`j${i}`), expect, c.name);
    assert.deepEqual(first[i], expect, `${c.name}, as first saved`);
  });
  assert.deepEqual(studio.job('bare'), { id: 'bare' });
  assert.equal(studio.running, null, 'loading starts nothing');
  assert.equal(host.saves.length, 1);
});

test('restartJob leaves what is no job alone', () => {
  for (const value of [null, 3, 'x', { original: 'x' }, { status: 'draft', original: null }]) {
    const copy = structuredClone(value);
    restartJob(copy);
    assert.deepEqual(copy, value);
  }
});

test('sign-out pauses the running job; signing in starts it again; cancel resets it', async () => {
  const ctx = await setup({ stateText: documentWith([]) });
  const { studio, double, host, disk } = ctx;
  await signIn(studio, double);
  const a = await studio.addFile(CLIP);
  const b = await studio.addFile(CLIP);
  await studio.start(a.id);
  await studio.start(b.id);
  assert.equal(studio.running.id, a.id);
  assert.equal(studio.queuedAfter(b.id), 'clip');

  await studio.logout();
  assert.equal(studio.running, null);
  assert.equal(studio.job(a.id).status, 'queued');
  assert.equal(saved(host).jobs[0].status, 'queued');
  studio.pump();
  assert.equal(studio.running, null, 'nobody is signed in');

  await signIn(studio, double);
  assert.equal(studio.running.id, a.id);
  // Each conversion start also clears the job's subtitles folder; the whole folders are what count here.
  const folders = () => disk.removed.filter((path) => !path.endsWith('/subtitles'));
  await studio.cancel(a.id);
  assert.equal(studio.job(a.id).status, 'cancelled');
  assert.deepEqual(folders(), [work(a.id)]);
  assert.equal(studio.running.id, b.id, 'the next queued job runs');
  await studio.remove(b.id);
  assert.equal(studio.running, null);
  assert.deepEqual(studio.state.jobs.map((j) => j.id), [a.id]);
  assert.deepEqual(folders(), [work(a.id), work(b.id), work(b.id), work(`${b.id}-edit`)]);
});

test('discard deletes what the job left unfinished on the service, then removes it', async (t) => {
  const video = { title: 'Clip', durationSec: 12, width: 1920, height: 1080, sourceBytes: 1000, renditions: [{ name: '720p', width: 1280, height: 720, bandwidth: 3000000, codecs: 'avc1.64001f', segments: 2 }] };
  const cases = [
    { name: 'an unfinished video is deleted', status: 'cancelled', deleted: true, warning: null },
    { name: 'a ready video stays', status: 'error', ready: true, deleted: false, warning: READY_KEPT },
    { name: 'a video already gone', status: 'cancelled', id: 'vid_gone', deleted: false, warning: null },
    { name: 'no service video', status: 'error', remote: null, deleted: false, warning: null },
    { name: 'the service forbids it', status: 'cancelled', fault: { route: 'GET /apps/:slug/videos/:id', step: { status: 403, error: 'forbidden' } }, deleted: false, warning: MESSAGES[403] },
    { name: 'the service refuses the delete', status: 'cancelled', fault: { route: 'DELETE /apps/:slug/videos/:id', step: { status: 409, error: 'busy' } }, deleted: false, warning: MESSAGES[409] },
    { name: 'a server failure keeps the job', status: 'error', fault: { route: 'GET /apps/:slug/videos/:id', step: { status: 500, error: 'boom' } }, deleted: false, fails: true },
    { name: 'a draft stays', status: 'draft', deleted: false, untouched: true },
    { name: 'a done job stays', status: 'done', deleted: false, untouched: true },
  ];
  for (const c of cases) {
    await t.test(c.name, async () => {
      const { studio, double, host, disk } = await setup({ stateText: documentWith([], { user: { email: SEED } }), signedIn: true });
      const made = await studio.api.createVideo(SLUG, video, `k-${c.name}`);
      if (c.ready) double.markReady(made.id);
      const remote = c.remote === null ? null : { id: c.id ?? made.id, maxBytes: 0 };
      studio.state.jobs.push(jobOf('a', { status: c.status, remote }));
      if (c.fault) double.faults.script(c.fault.route, [c.fault.step]);
      const before = structuredClone(studio.job('a'));
      if (c.fails) {
        await assert.rejects(studio.discard('a'), { status: 500 });
        assert.deepEqual(studio.job('a'), before);
        return;
      }
      const out = await studio.discard('a');
      if (c.untouched) {
        assert.deepEqual(out, {});
        assert.deepEqual(studio.job('a'), before);
        assert.deepEqual(disk.removed, []);
      } else {
        assert.deepEqual(out, { warning: c.warning });
        assert.deepEqual(studio.state.jobs, []);
        assert.deepEqual(saved(host).jobs, []);
        assert.deepEqual(disk.removed, [work('a'), work('a-edit')]);
      }
      assert.equal(double.video(made.id) === null, c.deleted);
    });
  }
});

test('remove: a finished job whose original is still on its way stays', async (t) => {
  const cases = [
    { backup: 'uploading', refused: true },
    { backup: 'pending', refused: true },
    { backup: 'stored', refused: false },
    { backup: 'failed', refused: false },
  ];
  for (const c of cases) {
    await t.test(c.backup, async () => {
      const original = { videoId: 'vid_1', bytes: 1000, done: [], status: c.backup, error: null };
      const { studio, double, host, disk } = await setup({ stateText: documentWith([jobOf('a', { status: 'done', videoId: 'vid_1', original }), jobOf('b')]) });
      studio.progress.set('a', {});
      studio.originalProgress.set('a', {});
      studio.images.set('a', {});
      const before = structuredClone(studio.state.jobs);
      const saves = host.saves.length;
      if (c.refused) {
        await assert.rejects(studio.remove('a'), { message: STILL_SAVING });
        assert.deepEqual(studio.state.jobs, before);
        assert.equal(host.saves.length, saves);
        assert.deepEqual(disk.removed, []);
        return;
      }
      await studio.remove('a');
      assert.deepEqual(studio.state.jobs.map((j) => j.id), ['b']);
      assert.deepEqual(saved(host).jobs.map((j) => j.id), ['b']);
      assert.deepEqual(disk.removed, [work('a'), work('a-edit')]);
      assert.equal(studio.progress.has('a') || studio.originalProgress.has('a') || studio.images.has('a'), false);
      assert.equal(double.requests.length, 0, 'the video stays on the service');
    });
  }
});

test('panelUrl names the video in the web panel', async () => {
  const { studio } = await setup();
  assert.equal(studio.panelUrl({ appSlug: 'radio sur', videoId: 'v/1' }), 'https://mirelo.test/admin/radio%20sur#/videoteca?video=v%2F1');
});
