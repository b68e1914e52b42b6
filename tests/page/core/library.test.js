// The library's pure rules and its access object, against the service double in process.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { isDeepStrictEqual } from 'node:util';

import { createApi } from '../../../src/core/api.js';
import {
  BLANK_TITLE, MAX_POSTER_BYTES, POSTER_TOO_BIG, createLibrary, posterImageArgs, setPoster, statusOf, videoRow,
} from '../../../src/core/library.js';
import { NOT_A_FILE, NOT_PICTURE, PICTURE_KIND_ARGS, PICTURE_TOO_BIG } from '../../../src/core/media.js';
import { createServiceDouble } from '../../double/index.js';
import { createFakePlatform } from '../../support/fake-platform.js';

// The computer's clock is far from the app's, so a row shows which one it used.
process.env.TZ = 'Pacific/Auckland';
const SANTIAGO = 'America/Santiago';

test('statusOf: failed, still processing, then the publish fields', () => {
  const cases = [
    [{ status: 'failed', published: true }, 'error'],
    [{ status: 'uploading', published: true, publishAt: '2026-03-20T22:00:00Z' }, 'processing'],
    [{ status: 'processing' }, 'processing'],
    [{}, 'processing'],
    [{ status: 'ready', published: true, publishAt: '2026-03-20T22:00:00Z' }, 'published'],
    [{ status: 'ready', published: false, publishAt: '2026-03-20T22:00:00Z' }, 'scheduled'],
    [{ status: 'ready', published: false, publishAt: null }, 'hidden'],
  ];
  for (const [video, kind] of cases) assert.equal(statusOf(video), kind, JSON.stringify(video));
});

test('videoRow: a schedule on the app clock, else the creation day on the computer clock', () => {
  const base = { id: 'v1', title: 'Culto', status: 'ready', createdAt: '2026-03-01T15:00:00Z' };
  const cases = [
    // [changes, zone, meta, duration, src]
    [{ publishAt: '2026-03-20T22:00:00Z', durationSec: 3605 }, SANTIAGO, 'Se publica vie 20 mar 2026, 19:00', '1:00:05', undefined],
    [{ publishAt: '2026-03-20T22:00:00Z' }, 'Pacific/Auckland', 'Se publica sáb 21 mar 2026, 11:00', '0:00', undefined],
    // Published with a stale schedule: the creation day, on the computer's clock (Santiago says 1).
    [{ published: true, publishAt: '2026-03-20T22:00:00Z', posterUrl: 'https://x/p.jpg' }, SANTIAGO, '2 mar', '0:00', 'https://x/p.jpg'],
    [{ createdAt: '2026-09-01T15:00:00Z', durationSec: 75.4 }, SANTIAGO, '2 sept', '1:15', undefined],
    [{ createdAt: 'ayer' }, SANTIAGO, '', '0:00', undefined],
    [{ createdAt: undefined, posterUrl: '' }, SANTIAGO, '', '0:00', undefined],
  ];
  for (const [changes, zone, meta, duration, src] of cases) {
    const video = { ...base, ...changes };
    assert.deepEqual(videoRow(video, zone), { id: 'v1', title: 'Culto', meta, duration, src, status: statusOf(video) }, JSON.stringify(changes));
  }
});

function hubOn(double) {
  const { platform, host } = createFakePlatform({ double });
  const token = double.issueToken();
  const api = createApi({ platform, base: platform.apiBase, getToken: async () => token });
  const seen = [];
  const studio = { platform, api, authorized: async (fn) => { try { return await fn(); } catch (err) { seen.push(err.status); throw err; } } };
  return { studio, platform, host, seen };
}

test('createLibrary: list, get over known fields, update refuses a blank title, remove, usage', async () => {
  const double = createServiceDouble({ pageSize: 2 });
  const ids = double.seedVideos('radio-sur', [{ title: 'Uno', tags: ['culto'] }, { title: 'Dos' }, { title: 'Tres' }]);
  const { studio, host, seen } = hubOn(double);
  const library = createLibrary(studio);

  const first = await library.list('radio-sur', { q: '', status: '', tag: '' });
  assert.deepEqual(first.videos.map((v) => v.title), ['Tres', 'Dos']);
  const second = await library.list('radio-sur', { cursor: first.nextCursor });
  assert.deepEqual([second.videos.map((v) => v.title), second.nextCursor], [['Uno'], null]);
  assert.deepEqual((await library.list('radio-sur', { tag: 'culto' })).videos.map((v) => v.id), [ids[0]]);

  const known = { id: ids[1], title: 'viejo', localOnly: 7 };
  const got = await library.get('radio-sur', ids[1], known);
  assert.equal(got.title, 'Dos');
  assert.equal(got.localOnly, 7);
  assert.equal('files' in got, false);

  const before = host.requests.length;
  for (const title of ['', '   ']) {
    await assert.rejects(library.update('radio-sur', ids[1], { title }), { message: BLANK_TITLE });
  }
  assert.equal(host.requests.length, before, 'a blank title sends nothing');
  assert.equal((await library.update('radio-sur', ids[1], { description: 'sin título' })).description, 'sin título');
  assert.equal((await library.update('radio-sur', ids[1], { title: ' Nuevo ' })).title, 'Nuevo');

  await library.remove('radio-sur', ids[2]);
  assert.equal(double.video(ids[2]), null);
  await assert.rejects(library.get('radio-sur', ids[2]), { status: 404 });
  assert.deepEqual(seen, [404], 'every call goes through the session rule');
  assert.equal(typeof (await library.usage('radio-sur')).quotaBytes, 'number');
});

// A platform whose ffmpeg writes files of the sizes given per quality, whose ffprobe reads the
// picture as `picture` (width, height, stderr), and whose folder removal can be made to fail.
// `picture`: what ffprobe reads of the picked file: its size read ({ codec, width, height,
// stderr }), what its bytes read as (`kind`: a codec name, or null for no picture), and what
// the file is (`regular`: false for a FIFO; `missing`).
function posterPlatform(sizes, { removeFails = false, picture = { width: 4000, height: 3000 } } = {}) {
  const log = [];
  const files = new Map();
  const { codec = 'png', width, height, stderr = '', kind = codec, regular = true, missing = false } = picture;
  const platform = {
    workDir: (name) => `/datos/work/${name}`,
    mkdir: async (path) => { log.push(['mkdir', path]); },
    run: async (tool, args) => {
      if (tool === 'ffprobe') {
        const path = args.at(-1);
        if (isDeepStrictEqual(args, PICTURE_KIND_ARGS(path))) {
          log.push(['ffprobe kind', path]);
          return { code: 0, stdout: JSON.stringify(kind ? { streams: [{ codec_name: kind }] } : {}), stderr: '' };
        }
        log.push([tool, path]);
        const stream = codec ? { codec_name: codec, width, height } : { width, height };
        return { code: 0, stdout: JSON.stringify({ streams: [stream] }), stderr };
      }
      const quality = Number(args[args.indexOf('-q:v') + 1]);
      log.push([tool, quality]);
      const size = sizes[quality];
      if (size === 'fail') return { code: 1, stdout: '', stderr: 'Invalid data found when processing input' };
      if (size !== undefined) files.set(args.at(-1), size);
      return { code: 0, stdout: '', stderr: '' };
    },
    stat: async (path) => {
      log.push(['stat', path]);
      if (files.has(path)) return { size: files.get(path), mtimeMs: 1, regular: true };
      return path.startsWith('/datos/') || missing ? null : { size: 1, mtimeMs: 1, regular };
    },
    remove: async (path) => {
      log.push(['remove', path]);
      if (removeFails) throw new Error('remove_dir: permiso denegado');
    },
  };
  return { platform, log };
}

test('setPoster: the first quality under 2 MB goes up, the folder is removed however it ends', async () => {
  const cases = [
    // [name, sizes per quality, removeFails, upload fails, error, qualities run, uploaded]
    ['quality 3 fits', { 3: 1000 }, false, false, null, [3], true],
    ['over at 3, exactly 2 MB at 8', { 3: MAX_POSTER_BYTES + 1, 8: MAX_POSTER_BYTES }, false, false, null, [3, 8], true],
    ['only 16 fits', { 3: 5e6, 8: 3e6, 16: 10 }, false, false, null, [3, 8, 16], true],
    ['a missing file counts as too large', { 16: 10 }, false, false, null, [3, 8, 16], true],
    ['nothing fits', { 3: 5e6, 8: 4e6, 16: 3e6 }, false, false, POSTER_TOO_BIG, [3, 8, 16], false],
    // A picture whose size was read yet ffmpeg cannot decode: not ffmpeg's English.
    ['ffmpeg fails', { 3: 'fail' }, false, false, NOT_PICTURE, [3], false],
    ['the upload is refused', { 3: 10 }, false, true, 'No tienes permiso para hacer eso en esta app.', [3], true],
    ['a failed clean-up after a good upload is ignored', { 3: 10 }, true, false, null, [3], true],
    ['a failed clean-up keeps the real error', { 3: 5e6, 8: 5e6, 16: 5e6 }, true, false, POSTER_TOO_BIG, [3, 8, 16], false],
  ];
  for (const [name, sizes, removeFails, refuse, error, qualities, uploaded] of cases) {
    const { platform, log } = posterPlatform(sizes, { removeFails });
    const puts = [];
    const hub = {
      platform,
      authorized: (fn) => fn(),
      api: {
        putPoster: async (slug, id, path) => {
          puts.push([slug, id, path]);
          if (refuse) throw Object.assign(new Error('No tienes permiso para hacer eso en esta app.'), { status: 403 });
        },
      },
    };
    const done = setPoster(hub, 'radio-sur', 'v1', '/fotos/portada.png');
    if (error) await assert.rejects(done, { message: error }, name);
    else await done;
    const firstRun = log.find(([tool]) => tool.startsWith('ff'));
    assert.deepEqual(firstRun, ['ffprobe', '/fotos/portada.png'], `${name}: the size read first`);
    assert.deepEqual(log.filter(([tool]) => tool === 'ffmpeg').map(([, q]) => q), qualities, name);
    assert.equal(puts.length, uploaded ? 1 : 0, name);
    if (uploaded) assert.match(puts[0][2], /^\/datos\/work\/portadas\/[0-9a-f-]{36}\.jpg$/, name);
    assert.deepEqual(log[0], ['mkdir', '/datos/work/portadas'], name);
    assert.deepEqual(log.at(-1), ['remove', '/datos/work/portadas'], name);
  }
});

test('setPoster names its output afresh each time and asks ffmpeg for a bounded JPEG', async () => {
  const { platform } = posterPlatform({ 3: 10 });
  const calls = [];
  const run = platform.run;
  platform.run = async (tool, args) => {
    if (tool === 'ffmpeg') calls.push(args);
    return run(tool, args);
  };
  const hub = { platform, authorized: (fn) => fn(), api: { putPoster: async () => {} } };
  await setPoster(hub, 's', 'v', '/a.png');
  await setPoster(hub, 's', 'v', '/a.png');
  const [one, two] = calls.map((args) => args.at(-1));
  assert.notEqual(one, two);
  assert.deepEqual(calls[0], posterImageArgs('/a.png', one, 3));
});

test('setPoster refuses a picture it could not make a cover of before ffmpeg decodes it, in Spanish', async () => {
  const bound = '[png @ 0x1] [IMGUTILS @ 0x2] Picture size 16000x16000 exceeds specified max pixel count 120000000, see the documentation if you wish to increase it';
  const notFound = 'No se encontró enorme.png';
  const cases = [
    // [name, what ffprobe reads and what the file is, the refusal or null, programs run]
    ['a 12,000 x 8,000 camera photo', { width: 12000, height: 8000 }, null, ['ffprobe']],
    ['exactly at the bound', { width: 12000, height: 10000 }, null, ['ffprobe']],
    ['one row past the bound', { width: 12000, height: 10001 }, PICTURE_TOO_BIG, ['ffprobe']],
    ['the decoder stopped at the header: no size, the bytes a picture', { width: 0, height: 0, stderr: bound }, PICTURE_TOO_BIG, ['ffprobe', 'ffprobe kind']],
    ['no size and no words on stderr at all', { width: 0, height: 0 }, PICTURE_TOO_BIG, ['ffprobe', 'ffprobe kind']],
    ['past what the decoder can hold at all, as a JPEG', { codec: 'mjpeg', width: 0, height: 0, stderr: 'Picture size 60000x60000 is invalid' }, PICTURE_TOO_BIG, ['ffprobe', 'ffprobe kind']],
    // A text file named .jpg: the size read takes it for a JPEG by its name; its bytes are none.
    ['a JPEG by its name only', { codec: 'mjpeg', width: 0, height: 0, kind: null, stderr: 'No JPEG data found in image' }, NOT_PICTURE, ['ffprobe', 'ffprobe kind']],
    ['the bound named on stderr is no reason', { codec: 'mjpeg', width: 0, height: 0, kind: null, stderr: bound }, NOT_PICTURE, ['ffprobe', 'ffprobe kind']],
    ['no picture kind at all', { codec: null, width: 0, height: 0 }, NOT_PICTURE, ['ffprobe']],
    ['a FIFO, or a link to one: nothing opens it', { width: 10, height: 10, regular: false }, NOT_A_FILE, []],
    ['gone since it was picked', { width: 10, height: 10, missing: true }, notFound, []],
  ];
  for (const [name, picture, refusal, probes] of cases) {
    const { platform, log } = posterPlatform({ 3: 10 }, { picture });
    const puts = [];
    const hub = { platform, authorized: (fn) => fn(), api: { putPoster: async (...args) => puts.push(args) } };
    const done = setPoster(hub, 's', 'v', '/fotos/enorme.png');
    if (refusal) await assert.rejects(done, { message: refusal }, name);
    else await done;
    const runs = log.filter(([tool]) => tool.startsWith('ff')).map(([tool]) => tool);
    assert.deepEqual(runs, refusal ? probes : [...probes, 'ffmpeg'], name);
    assert.deepEqual(log.find(([, path]) => path === '/fotos/enorme.png'), ['stat', '/fotos/enorme.png'], `${name}: the file looked at first`);
    assert.equal(puts.length, refusal ? 0 : 1, name);
    assert.deepEqual(log.at(-1), ['remove', '/datos/work/portadas'], name);
  }
});

test('the usage summaries are offered by the library module too', async () => {
  const library = await import('../../../src/core/library.js');
  const summaries = await import('../../../src/core/usage-summary.js');
  for (const name of ['usageSummary', 'usageDetails', 'panelLinks', 'TOPUPS', 'topupLabel']) {
    assert.equal(library[name], summaries[name], name);
  }
});
