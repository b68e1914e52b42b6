// The hub's subtitles on the service, through a signed-in Studio on the fake platform with the
// service double answering in process: open, conditional save, the conflict, force and removal,
// and the local copy in the work folder.
import { test } from 'node:test';
import assert from 'node:assert/strict';

import { createServiceDouble } from '../../double/index.js';
import { Studio } from '../../../src/core/studio.js';
import { createFakePlatform } from '../../support/fake-platform.js';

const SEED = 'ana@mirelo.test';
const SLUG = 'radio-sur';
const VIDEO = {
  title: 'Clip', durationSec: 12, width: 1280, height: 720, sourceBytes: 1000,
  renditions: [{ name: '720p', width: 1280, height: 720, bandwidth: 3000000, codecs: 'avc1.64001f', segments: 2 }],
};
const A = 'WEBVTT\n\n00:00:00.000 --> 00:00:02.000\nHola\n';
const B = 'WEBVTT\n\n00:00:00.000 --> 00:00:02.000\nChao\n';
const C = 'WEBVTT\n\n00:00:00.000 --> 00:00:02.000\nOtra cosa\n';
const CHANGED = { status: 412, code: 'changed', message: 'Alguien cambió estos subtítulos.' };

// A work folder in memory, enough for the local copy: folders, text files, removal of a tree.
function memoryFiles() {
  const files = new Map();
  const dirs = new Set();
  const state = { writeError: null };
  const overrides = {
    async mkdir(path) {
      dirs.add(path);
      return null;
    },
    async writeText(path, text) {
      if (state.writeError) throw new Error(state.writeError);
      if (!dirs.has(path.slice(0, path.lastIndexOf('/')))) throw new Error('No such file or directory');
      files.set(path, text);
      return null;
    },
    async readText(path) {
      if (!files.has(path)) throw new Error('No such file or directory');
      return files.get(path);
    },
    async stat(path) {
      return files.has(path) ? { size: Buffer.byteLength(files.get(path)), isDir: false } : null;
    },
    async remove(path) {
      for (const key of [...files.keys()]) if (key.startsWith(`${path}/`)) files.delete(key);
      for (const key of [...dirs]) if (key === path || key.startsWith(`${path}/`)) dirs.delete(key);
      return null;
    },
  };
  return { files, state, overrides };
}

async function setup() {
  const double = createServiceDouble();
  const memory = memoryFiles();
  const { platform, host } = createFakePlatform({ double, overrides: memory.overrides });
  const studio = new Studio({ platform, base: platform.apiBase });
  await studio.load();
  await studio.sendCode(SEED);
  await studio.verifyCode(SEED, double.otpFor(SEED));
  const videoId = (await studio.api.createVideo(SLUG, VIDEO, 'k-1')).id;
  const copyPath = platform.workDir(`subs-${videoId}/es.vtt`);
  const copy = () => memory.files.get(copyPath) ?? null;
  const setCopy = (text) => {
    memory.overrides.mkdir(platform.workDir(`subs-${videoId}`));
    memory.files.set(copyPath, text);
  };
  host.requests.length = 0;
  const sent = () => host.requests.filter((r) => r.url.endsWith('/subtitles/es')).map((r) => [r.method, r.headers['if-match'] ?? null]);
  const etag = () => double.video(videoId).subtitles?.etag ?? null;
  return { double, host, studio, videoId, copy, setCopy, memory, sent, etag };
}

test('open: the service\'s text kept as the local copy, or the local copy when there is none or no connection', async (t) => {
  const cases = [
    {
      name: 'server: stored locally, base is what was read',
      arrange: ({ double, videoId }) => double.setSubtitles(videoId, A),
      expect: ({ etag }) => ({ text: A, source: 'server', base: { text: A, etag: etag() }, error: null }),
      copy: A,
    },
    {
      name: 'local: the service has none, the copy is shown with an empty base',
      arrange: ({ setCopy }) => setCopy(B),
      expect: () => ({ text: B, source: 'local', base: { text: null, etag: null }, error: null }),
      copy: B,
    },
    {
      name: 'local without a copy',
      arrange: () => {},
      expect: () => ({ text: null, source: 'local', base: { text: null, etag: null }, error: null }),
      copy: null,
    },
    {
      name: 'offline: the copy with the reason, base is the copy with no tag',
      arrange: ({ host, setCopy, double, videoId }) => {
        double.setSubtitles(videoId, A);
        setCopy(B);
        host.offline = true;
      },
      expect: () => ({ text: B, source: 'offline', base: { text: B, etag: null }, error: 'Sin conexión con Mirelo: Could not resolve host: mirelo.test' }),
      copy: B,
    },
    {
      name: 'offline without a copy',
      arrange: ({ host }) => {
        host.offline = true;
      },
      expect: () => ({ text: null, source: 'offline', base: { text: null, etag: null }, error: 'Sin conexión con Mirelo: Could not resolve host: mirelo.test' }),
      copy: null,
    },
  ];
  for (const item of cases) {
    await t.test(item.name, async () => {
      const ctx = await setup();
      item.arrange(ctx);
      const opened = await ctx.studio.openSubtitles(SLUG, ctx.videoId);
      assert.deepEqual(opened, item.expect(ctx));
      assert.deepEqual(Object.keys(opened), ['text', 'source', 'base', 'error']);
      assert.equal(ctx.copy(), item.copy);
    });
  }
});

test('open: a 401 ends the sign-in and is thrown; a copy that cannot be written does not stop it', async () => {
  const ctx = await setup();
  ctx.double.setSubtitles(ctx.videoId, A);
  ctx.memory.state.writeError = 'Disco lleno';
  assert.equal((await ctx.studio.openSubtitles(SLUG, ctx.videoId)).source, 'server');
  ctx.double.expireToken(await ctx.studio.vault.token());
  await assert.rejects(ctx.studio.openSubtitles(SLUG, ctx.videoId), { status: 401 });
  assert.equal(ctx.studio.signedIn, false);
});

test('save: the if-match sent for each base, and the new base read back', async (t) => {
  const cases = [
    {
      name: 'base with a tag: that tag is sent without asking first',
      arrange: async (ctx) => {
        ctx.double.setSubtitles(ctx.videoId, A);
        return (await ctx.studio.openSubtitles(SLUG, ctx.videoId)).base;
      },
      sent: (tag) => [['PUT', tag], ['GET', null]],
    },
    {
      name: 'base without a tag and the same text: the current tag is sent',
      arrange: async (ctx) => {
        ctx.double.setSubtitles(ctx.videoId, A);
        return { text: A, etag: null };
      },
      sent: (tag) => [['GET', null], ['PUT', tag], ['GET', null]],
    },
    {
      name: 'no base: the local copy stands for it',
      arrange: async (ctx) => {
        ctx.double.setSubtitles(ctx.videoId, A);
        ctx.setCopy(A);
        return undefined;
      },
      sent: (tag) => [['GET', null], ['PUT', tag], ['GET', null]],
    },
    {
      name: 'the service has none: no if-match at all',
      arrange: async () => ({ text: null, etag: null }),
      sent: () => [['GET', null], ['PUT', null], ['GET', null]],
    },
  ];
  for (const item of cases) {
    await t.test(item.name, async () => {
      const ctx = await setup();
      const base = await item.arrange(ctx);
      const before = ctx.etag();
      ctx.host.requests.length = 0;
      const saved = await ctx.studio.saveSubtitles(SLUG, ctx.videoId, B, base === undefined ? {} : { base });
      assert.deepEqual(ctx.sent(), item.sent(before));
      assert.equal(ctx.double.video(ctx.videoId).subtitles.text, B);
      assert.deepEqual(saved.base, { text: B, etag: ctx.etag() });
      assert.notEqual(saved.base.etag, null);
      assert.deepEqual(saved.video.subtitles, ['es']);
      assert.equal(ctx.copy(), B);
    });
  }
});

test('save after a change on the service: 412 "changed", then force sends the current tag', async () => {
  const ctx = await setup();
  ctx.double.setSubtitles(ctx.videoId, A);
  const { base } = await ctx.studio.openSubtitles(SLUG, ctx.videoId);
  const theirs = ctx.double.setSubtitles(ctx.videoId, C);

  ctx.host.requests.length = 0;
  await assert.rejects(ctx.studio.saveSubtitles(SLUG, ctx.videoId, B, { base }), CHANGED);
  assert.deepEqual(ctx.sent(), [['PUT', base.etag]]);
  assert.equal(ctx.double.video(ctx.videoId).subtitles.text, C);
  assert.equal(ctx.copy(), A, 'a refused save leaves the copy');

  ctx.host.requests.length = 0;
  const saved = await ctx.studio.saveSubtitles(SLUG, ctx.videoId, B, { base, force: true });
  assert.deepEqual(ctx.sent(), [['GET', null], ['PUT', theirs], ['GET', null]]);
  assert.equal(ctx.double.video(ctx.videoId).subtitles.text, B);
  assert.equal(saved.base.etag, ctx.etag());
});

test('save without a tag when the service\'s text differs: the page raises the conflict before any PUT', async () => {
  const ctx = await setup();
  ctx.double.setSubtitles(ctx.videoId, C);
  await assert.rejects(ctx.studio.saveSubtitles(SLUG, ctx.videoId, B, { base: { text: A, etag: null } }), CHANGED);
  assert.deepEqual(ctx.sent(), [['GET', null]]);
  ctx.setCopy(A);
  await assert.rejects(ctx.studio.saveSubtitles(SLUG, ctx.videoId, B), CHANGED);
});

test('save: WebVTT rules stop it before any call; a failed read-back or local write still succeeds', async (t) => {
  await t.test('rules', async () => {
    const ctx = await setup();
    const cases = [
      ['Hola', 'El archivo no es un subtítulo WebVTT (.vtt)'],
      ['WEBVTT\n\n\n', 'Los subtítulos no tienen ninguna línea de texto'],
      [`WEBVTT\n\n00:00.000 --> 00:01.000\n${'x'.repeat(1048576)}\n`, 'Los subtítulos pesan más de 1 MB'],
    ];
    for (const [text, message] of cases) {
      await assert.rejects(ctx.studio.saveSubtitles(SLUG, ctx.videoId, text, { base: { text: null, etag: null } }), { message });
    }
    assert.deepEqual(ctx.sent(), []);
  });

  await t.test('the read after the PUT fails: saved, base without a tag, next save compares texts', async () => {
    const ctx = await setup();
    let puts = 0;
    ctx.host.httpHook = async (request) => {
      if (request.method === 'PUT') puts += 1;
      else if (puts === 1 && request.method === 'GET') throw new Error('Sin conexión con Mirelo: Recv failure');
    };
    const saved = await ctx.studio.saveSubtitles(SLUG, ctx.videoId, A, { base: { text: null, etag: null } });
    assert.deepEqual(saved.base, { text: A, etag: null });
    ctx.host.httpHook = null;
    ctx.host.requests.length = 0;
    const tag = ctx.etag();
    await ctx.studio.saveSubtitles(SLUG, ctx.videoId, B, { base: saved.base });
    assert.deepEqual(ctx.sent(), [['GET', null], ['PUT', tag], ['GET', null]]);
  });

  await t.test('the local copy cannot be written: the save still succeeds with its new base', async () => {
    const ctx = await setup();
    ctx.memory.state.writeError = 'Disco lleno';
    const saved = await ctx.studio.saveSubtitles(SLUG, ctx.videoId, A, { base: { text: null, etag: null } });
    assert.deepEqual(saved.base, { text: A, etag: ctx.etag() });
    assert.equal(ctx.double.video(ctx.videoId).subtitles.text, A);
    // The kept base makes the next save a plain conditional write, not a false conflict.
    await ctx.studio.saveSubtitles(SLUG, ctx.videoId, B, { base: saved.base });
    assert.equal(ctx.double.video(ctx.videoId).subtitles.text, B);
  });
});

test('remove: checked against the base first, conflict before any DELETE, force, local copy removed', async (t) => {
  await t.test('unchanged: DELETE with the current tag, copy gone', async () => {
    const ctx = await setup();
    ctx.double.setSubtitles(ctx.videoId, A);
    const { base } = await ctx.studio.openSubtitles(SLUG, ctx.videoId);
    assert.equal(ctx.copy(), A);
    ctx.host.requests.length = 0;
    const video = await ctx.studio.removeSubtitles(SLUG, ctx.videoId, { base });
    assert.deepEqual(ctx.sent(), [['GET', null], ['DELETE', base.etag]]);
    assert.deepEqual(video.subtitles, []);
    assert.equal(ctx.double.video(ctx.videoId).subtitles, null);
    assert.equal(ctx.copy(), null);
  });

  await t.test('changed on the service: the page raises the conflict, then force removes them', async () => {
    const ctx = await setup();
    ctx.double.setSubtitles(ctx.videoId, A);
    const { base } = await ctx.studio.openSubtitles(SLUG, ctx.videoId);
    const theirs = ctx.double.setSubtitles(ctx.videoId, C);
    ctx.host.requests.length = 0;
    await assert.rejects(ctx.studio.removeSubtitles(SLUG, ctx.videoId, { base }), CHANGED);
    assert.deepEqual(ctx.sent(), [['GET', null]]);
    assert.equal(ctx.copy(), A);
    await ctx.studio.removeSubtitles(SLUG, ctx.videoId, { base, force: true });
    assert.deepEqual(ctx.sent(), [['GET', null], ['GET', null], ['DELETE', theirs]]);
    assert.equal(ctx.double.video(ctx.videoId).subtitles, null);
    assert.equal(ctx.copy(), null);
  });

  await t.test('no tag: texts compared, the local copy standing for the base', async () => {
    const ctx = await setup();
    ctx.double.setSubtitles(ctx.videoId, A);
    ctx.setCopy(B);
    await assert.rejects(ctx.studio.removeSubtitles(SLUG, ctx.videoId), CHANGED);
    ctx.setCopy(A);
    await ctx.studio.removeSubtitles(SLUG, ctx.videoId);
    assert.equal(ctx.double.video(ctx.videoId).subtitles, null);
  });

  await t.test('already gone: succeeds without a DELETE and removes the copy', async () => {
    const ctx = await setup();
    ctx.setCopy(A);
    const video = await ctx.studio.removeSubtitles(SLUG, ctx.videoId, { base: { text: A, etag: '"viejo-1"' } });
    assert.equal(video, null);
    assert.deepEqual(ctx.sent(), [['GET', null]]);
    assert.equal(ctx.copy(), null);
  });
});
