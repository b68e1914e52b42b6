// The one rule for a service video id that becomes part of a path, where it applies: the replies
// that carry an id and the folder of a video's local subtitles; and the shape of each reply, one
// field wrong at a time.
import { test } from 'node:test';
import assert from 'node:assert/strict';

import { REPLIES, UNEXPECTED, checkReply, isVideoId } from '../../../src/core/replies.js';
import { BAD_VIDEO_ID, localSubtitlesDir } from '../../../src/core/subtitle-sync.js';

const platform = { workDir: (name) => `/datos/work/${name}` };

test('a video id is a plain word, or no reply and no folder takes it', () => {
  // [id, plain]
  const cases = [
    ['vid-0001ab12', true],
    ['V_9', true],
    ['../x', false],
    ['a/b', false],
    ['a\\b', false],
    ['..', false],
    ['', false],
    ['vid 1', false],
    ['vid\n1', false],
    [42, false],
    [null, false],
    [undefined, false],
  ];
  for (const [id, plain] of cases) {
    const name = JSON.stringify(id) ?? 'undefined';
    assert.equal(isVideoId(id), plain, name);
    const replies = [
      ['list', { videos: [{ id, title: 'Culto' }] }],
      ['video', { id, title: 'Culto' }],
      ['created', { id, maxBytes: 10 }],
      ['stats', { top: [{ id, title: 'Culto', views: 1 }] }],
    ];
    for (const [kind, reply] of replies) {
      if (plain) assert.equal(checkReply(kind, reply), reply, `${kind} ${name}`);
      else assert.throws(() => checkReply(kind, reply), { message: UNEXPECTED, code: 'unexpected' }, `${kind} ${name}`);
    }
    if (plain) assert.equal(localSubtitlesDir(platform, id), `/datos/work/subs-${id}`);
    else assert.throws(() => localSubtitlesDir(platform, id), { message: BAD_VIDEO_ID }, name);
  }
});

// Each kind of reply with every field a screen reads, each of its lists with one element.
const WHOLE = {
  video: {
    id: 'vid-1', title: 'Culto', description: 'Domingo', tags: ['culto'], status: 'ready', reason: 'listo',
    published: true, publishAt: '2026-03-01T12:00:00Z', posterUrl: 'https://m/p.jpg', durationSec: 125,
    createdAt: '2026-03-01T10:00:00Z', galleryRows: [{ id: 'row-1', title: 'Destacados' }], subtitles: ['es'],
    original: { status: 'stored' }, originalStatus: 'stored', encrypted: false, hlsUrl: 'https://m/v.m3u8',
    share: {
      published: true, encrypted: false, enabled: true, available: true, url: 'https://m/v', embedCode: '<iframe>',
      m3u8: 'https://m/v.m3u8',
    },
    files: [{ path: 'hls/master.m3u8', bytes: 512 }],
  },
  list: { videos: [{ id: 'vid-1', title: 'Culto', tags: ['culto'] }], nextCursor: 'c2' },
  // The encryption and the original's upload are handed on whole; their insides are not the page's.
  created: { id: 'vid-1', maxBytes: 10, encryption: {}, original: {} },
  usage: {
    quotaBytes: 10, bytesStored: 5, bytesOriginals: 2, videos: 3, minutesDeliveredMonth: 40,
    bandwidthMonth: { gb: 1.5, includedGb: 50 },
    subscription: { label: 'Plan', status: 'active' },
    wallet: {
      balanceClp: 100,
      topups: [{ key: 'chico', amountClp: 10000, bonusPct: 5 }],
      packsEnabled: true,
      packs: [{
        key: 2, label: 'Pack', priceClp: 9900, popular: true,
        allowance: [{ label: 'Minutos', metric: 'minutes', used: 1, included: 100, unit: 'min' }],
      }],
      activePack: {
        label: 'Pack', endsOn: '2026-04-01', autoRenew: false,
        allowance: [{ label: 'Minutos', metric: 'minutes', used: 1, included: 100, unit: 'min' }],
      },
    },
  },
  stats: {
    days: 28,
    totals: { views: 3, minutes: 9, devices: { tv: 1, phone: 1, web: 1 } },
    series: [{ day: '2026-03-01', views: 1, minutes: 2 }],
    top: [{ id: 'vid-1', title: 'Culto', posterUrl: 'https://m/p.jpg', views: 1, minutes: 2 }],
  },
  templates: { templates: [{ id: 't1', name: 'Culto' }] },
  tags: { tags: [{ tag: 'culto' }] },
  rows: { rows: [{ id: 'row-1', title: 'Destacados' }] },
  placed: { galleryRows: [{ id: 'row-1', title: 'Destacados' }] },
};

// The fields a reply must carry, by kind ([] marks each element of a list).
const REQUIRED = {
  video: ['id', 'title', 'galleryRows.[].id', 'galleryRows.[].title', 'files.[].path', 'files.[].bytes'],
  list: ['videos.[].id', 'videos.[].title'],
  created: ['id'],
  stats: ['series.[].day', 'top.[].id'],
  templates: ['templates.[].id', 'templates.[].name'],
  tags: ['tags.[].tag'],
  rows: ['rows.[].id', 'rows.[].title'],
  placed: ['galleryRows.[].id', 'galleryRows.[].title'],
};

const isRecord = (value) => value !== null && typeof value === 'object' && !Array.isArray(value);
// A value of a type no check takes in place of `value`'s: a record for a text, a number or a
// flag, a list for a record, a record for a list.
const wrongFor = (value) => (isRecord(value) ? [] : {});

// Every value of `reply` with its path: the fields, each list and each of its elements.
function paths(value, path = []) {
  const found = path.length ? [path] : [];
  if (Array.isArray(value)) value.forEach((item, i) => found.push(...paths(item, [...path, i])));
  else if (isRecord(value)) for (const [name, field] of Object.entries(value)) found.push(...paths(field, [...path, name]));
  return found;
}

// A copy of `reply` with the value at `path` replaced by `change(value)`, or left out when
// `change` answers undefined.
function changed(reply, path, change) {
  const copy = structuredClone(reply);
  const parent = path.slice(0, -1).reduce((node, step) => node[step], copy);
  const last = path.at(-1);
  const next = change(parent[last]);
  if (next === undefined) delete parent[last];
  else parent[last] = next;
  return copy;
}

const named = (path) => path.map((step) => (typeof step === 'number' ? '[]' : step)).join('.');

test('each field a screen reads is checked: one wrong or missing field fails the whole reply', () => {
  for (const [kind, reply] of Object.entries(WHOLE)) {
    assert.equal(checkReply(kind, reply), reply, `${kind} whole`);
    for (const path of paths(reply)) {
      assert.throws(() => checkReply(kind, changed(reply, path, wrongFor)), { message: UNEXPECTED },
        `${kind}: ${named(path)} of the wrong type`);
      const required = (REQUIRED[kind] ?? []).includes(named(path));
      const without = changed(reply, path, () => undefined);
      if (required) assert.throws(() => checkReply(kind, without), { message: UNEXPECTED }, `${kind}: ${named(path)} missing`);
      else if (typeof path.at(-1) === 'string') assert.equal(checkReply(kind, without), without, `${kind}: ${named(path)} is optional`);
    }
  }
  // Every kind the page reads has its whole reply here.
  assert.deepEqual(Object.keys(WHOLE).sort(), Object.keys(REPLIES).sort());
});
