// The one rule for a service video id that becomes part of a path, where it applies: the replies
// that carry an id and the folder of a video's local subtitles.
import { test } from 'node:test';
import assert from 'node:assert/strict';

import { UNEXPECTED, checkReply, isVideoId } from '../../../src/core/replies.js';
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
