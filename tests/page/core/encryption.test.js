import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import { createDecipheriv, randomBytes } from 'node:crypto';
import { mkdtemp, readFile, readdir, rm, stat, writeFile } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { promisify } from 'node:util';

import {
  KEY_SCHEME,
  addKeyTag,
  encryptSegment,
  encryptedSize,
  importSegmentKey,
  parseEncryption,
  protectFiles,
  segmentSequences,
  sequenceIv,
} from '../../../src/core/encryption.js';
import { renditionArgs } from '../../../src/core/media.js';
import { RUNGS } from '../../../src/core/ladder.js';

const run = promisify(execFile);
const BAD_BLOCK = 'Mirelo entregó datos de cifrado que Studio no entiende. No se subió sin cifrar.';
const VIDEO = 'vid_123';
const KEY_HEX = '000102030405060708090a0b0c0d0e0f';
const BLOCK = { method: 'AES-128', keyHex: KEY_HEX, keyUri: `${KEY_SCHEME}${VIDEO}`, ivMode: 'sequence' };

const decrypt = (bytes, key, sequence) => {
  const decipher = createDecipheriv('aes-128-cbc', Buffer.from(key), Buffer.from(sequenceIv(sequence)));
  return Buffer.concat([decipher.update(bytes), decipher.final()]);
};

const playlist = (sequence, segments, extra = []) =>
  [
    '#EXTM3U',
    '#EXT-X-VERSION:3',
    '#EXT-X-TARGETDURATION:6',
    ...(sequence === null ? [] : [`#EXT-X-MEDIA-SEQUENCE:${sequence}`]),
    ...extra,
    ...segments.flatMap((uri) => ['#EXTINF:6.000000,', uri]),
    '#EXT-X-ENDLIST',
    '',
  ].join('\n');

test('parseEncryption accepts only the exact block, and its message never repeats the key', () => {
  const accepted = parseEncryption(BLOCK, VIDEO);
  assert.equal(accepted.uri, 'mirelo-key://vid_123');
  assert.deepEqual([...accepted.key], [...Array(16).keys()]);
  assert.deepEqual([...parseEncryption({ ...BLOCK, keyHex: 'ABCDEF0123456789ABCDEF0123456789' }, VIDEO).key].slice(0, 3), [0xab, 0xcd, 0xef]);

  const refused = [
    ['no block', null],
    ['another method', { ...BLOCK, method: 'SAMPLE-AES' }],
    ['method in lower case', { ...BLOCK, method: 'aes-128' }],
    ['another IV mode', { ...BLOCK, ivMode: 'explicit' }],
    ['another video', { ...BLOCK, keyUri: `${KEY_SCHEME}vid_999` }],
    ['another scheme', { ...BLOCK, keyUri: `https://mirelo.tv/${VIDEO}` }],
    ['31 digits', { ...BLOCK, keyHex: KEY_HEX.slice(1) }],
    ['33 digits', { ...BLOCK, keyHex: `${KEY_HEX}0` }],
    ['not hexadecimal', { ...BLOCK, keyHex: `${KEY_HEX.slice(2)}zz` }],
    ['a number', { ...BLOCK, keyHex: 1234 }],
  ];
  for (const [name, block] of refused) {
    assert.throws(() => parseEncryption(block, VIDEO), (err) => {
      assert.equal(err.message, BAD_BLOCK, name);
      assert.ok(!String(err.stack).includes(KEY_HEX.slice(2, 30)), name);
      return true;
    });
  }
});

test('addKeyTag puts exactly one key line, without IV, right before the first segment', () => {
  const uri = `${KEY_SCHEME}${VIDEO}`;
  const keyLine = `#EXT-X-KEY:METHOD=AES-128,URI="${uri}"`;
  const old = '#EXT-X-KEY:METHOD=AES-128,URI="mirelo-key://vid_old",IV=0x01';
  const cases = [
    ['plain playlist', playlist(1, ['seg_00001.ts', 'seg_00002.ts'])],
    ['an old key line after the header', playlist(1, ['seg_00001.ts'], [old])],
    ['an old key line between segments', playlist(1, ['seg_00001.ts', 'seg_00002.ts']).replace('seg_00001.ts\n', `seg_00001.ts\n${old}\n`)],
  ];
  for (const [name, text] of cases) {
    const out = addKeyTag(text, uri);
    const lines = out.split('\n');
    assert.equal(lines.filter((line) => line.startsWith('#EXT-X-KEY:')).length, 1, name);
    const at = lines.indexOf(keyLine);
    assert.ok(at > 0, name);
    assert.ok(lines[at + 1].startsWith('#EXTINF:'), name);
    assert.ok(!lines.slice(0, at).some((line) => line.startsWith('#EXTINF:')), name);
    assert.ok(out.endsWith('#EXT-X-ENDLIST\n'), name);
    // Nothing else changed: removing the key line gives the text without the old one.
    assert.equal(out.replace(`${keyLine}\n`, ''), text.replace(`${old}\n`, ''), name);
  }
  assert.throws(() => addKeyTag('#EXTM3U\n#EXT-X-ENDLIST\n', uri), { message: 'Playlist sin segmentos' });
});

test('segmentSequences counts from the media sequence, or from 0 without one', () => {
  const segments = ['seg_00001.ts', 'seg_00002.ts', 'seg_00003.ts'];
  const cases = [
    [playlist(1, segments), [1, 2, 3]],
    [playlist(null, segments), [0, 1, 2]],
    [playlist(41, segments), [41, 42, 43]],
    [playlist(1, segments).replaceAll('\n', '\r\n'), [1, 2, 3]],
  ];
  for (const [text, expected] of cases) {
    assert.deepEqual([...segmentSequences(text)], segments.map((uri, i) => [uri, expected[i]]));
  }
});

test('encryptedSize always adds the PKCS#7 padding; the IV is the 128-bit sequence number', () => {
  for (const [bytes, size] of [[0, 16], [1, 16], [15, 16], [16, 32], [17, 32], [1_000_000, 1_000_016]]) {
    assert.equal(encryptedSize(bytes), size, `${bytes}`);
  }
  assert.deepEqual([...sequenceIv(1)], [...Array(15).fill(0), 1]);
  assert.deepEqual([...sequenceIv(2 ** 40 + 258)], [0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 1, 2]);
});

test('encryptSegment is AES-128-CBC with PKCS#7 and the sequence IV, byte for byte', async () => {
  const key = new Uint8Array(randomBytes(16));
  const imported = await importSegmentKey(key);
  assert.equal(imported.extractable, false);
  for (const length of [0, 1, 15, 16, 188 * 7, 100_003]) {
    const plain = new Uint8Array(randomBytes(length));
    for (const sequence of [0, 1, 7]) {
      const sealed = await encryptSegment(plain, key, sequence);
      assert.equal(sealed.length, encryptedSize(length));
      assert.deepEqual(decrypt(sealed, key, sequence), Buffer.from(plain));
      // The key imported once gives the same bytes as the raw key.
      assert.deepEqual(await encryptSegment(plain, imported, sequence), sealed);
      // Another sequence number is another IV: the first block differs.
      if (sequence > 0) {
        const other = await encryptSegment(plain, key, sequence - 1);
        assert.notDeepEqual(other.subarray(0, 16), sealed.subarray(0, 16));
      }
    }
  }
});

// A real rendition made by this machine's ffmpeg with the conversion's own arguments.
async function realRendition(dir) {
  const source = join(dir, 'source.mp4');
  await run('ffmpeg', ['-hide_banner', '-v', 'error', '-f', 'lavfi', '-i', 'testsrc=size=320x180:rate=25:duration=13',
    '-c:v', 'libx264', '-preset', 'ultrafast', '-pix_fmt', 'yuv420p', source]);
  const rung = { ...RUNGS.find((r) => r.name === '360p'), width: 320, height: 180 };
  const probe = { durationSec: 13, width: 320, height: 180, fps: 25, hasAudio: false, videoCodec: 'h264' };
  const out = join(dir, 'out', '360p');
  await run('mkdir', ['-p', out]);
  await run('ffmpeg', renditionArgs({ input: source, outDir: out, rung, probe, encoder: 'libx264', bitrate: 300000 }).filter((arg) => arg !== '-progress' && arg !== 'pipe:1'));
  return join(dir, 'out');
}

function diskPlatform(reads) {
  return {
    readText: (path) => readFile(path, 'utf8'),
    readSegment: async (path) => {
      reads.push(path);
      return new Uint8Array(await readFile(path));
    },
  };
}

test('protectFiles on a real ffmpeg rendition: wire sizes, rewritten playlist, segments that decrypt back', async (t) => {
  const dir = await mkdtemp(join(tmpdir(), 'mirelo-crypt-'));
  try {
    const outDir = await realRendition(dir);
    const plainList = await readFile(join(outDir, '360p', 'index.m3u8'), 'utf8');
    // ffmpeg numbers the segments from 1 and says so in the playlist.
    assert.match(plainList, /^#EXT-X-MEDIA-SEQUENCE:1$/m);
    const names = (await readdir(join(outDir, '360p'))).filter((name) => name.endsWith('.ts')).sort();
    assert.deepEqual(names, ['seg_00001.ts', 'seg_00002.ts', 'seg_00003.ts']);
    await writeFile(join(outDir, 'poster.jpg'), 'jpg');
    const files = [
      { path: 'master.m3u8', size: 120 },
      { path: 'poster.jpg', size: 3 },
      { path: '360p/index.m3u8', size: plainList.length },
      ...(await Promise.all(names.map(async (name) => ({ path: `360p/${name}`, size: (await stat(join(outDir, '360p', name))).size })))),
    ];
    const encryption = parseEncryption(BLOCK, VIDEO);
    const reads = [];
    // Every import of a key is counted: one upload imports its key once, however many sends.
    const { subtle } = globalThis.crypto;
    const imports = [];
    const importKey = subtle.importKey;
    subtle.importKey = function counted(...args) {
      imports.push(args[0]);
      return importKey.apply(this, args);
    };
    t.after(() => delete subtle.importKey);
    const protection = await protectFiles({ platform: diskPlatform(reads), outDir, files, renditions: [{ name: '360p' }], encryption });
    assert.deepEqual(reads, [], 'no segment is read before it is sent');

    const list = new TextDecoder().decode(await protection.body('360p/index.m3u8'));
    assert.equal(list, addKeyTag(plainList, 'mirelo-key://vid_123'));
    const sizes = Object.fromEntries(protection.files.map(({ path, size }) => [path, size]));
    assert.equal(sizes['360p/index.m3u8'], Buffer.byteLength(list));
    assert.equal(sizes['master.m3u8'], 120);
    assert.equal(sizes['poster.jpg'], 3);
    assert.equal(await protection.body('master.m3u8'), null);
    assert.equal(await protection.body('poster.jpg'), null);

    for (const [index, name] of names.entries()) {
      const path = `360p/${name}`;
      const plain = await readFile(join(outDir, path));
      const sealed = await protection.body(path);
      assert.equal(sealed.length, sizes[path]);
      assert.equal(sizes[path], encryptedSize(plain.length));
      // Decrypted the way a player does, with the IV from the media sequence (1 for the first).
      assert.deepEqual(decrypt(sealed, encryption.key, index + 1), plain);
      // A retried send encrypts again and gives the same bytes.
      assert.deepEqual(await protection.body(path), sealed);
    }
    assert.equal(reads.length, names.length * 2);
    assert.deepEqual(imports, ['raw']);
    // The files on disk stay plain.
    assert.equal((await readFile(join(outDir, '360p', 'index.m3u8'), 'utf8')), plainList);
    // The key is only in memory: nothing it handed out carries it.
    assert.ok(!JSON.stringify(protection.files).includes(KEY_HEX));
    assert.ok(!list.includes(KEY_HEX));
  } finally {
    await rm(dir, { recursive: true, force: true });
  }
});

test('protectFiles refuses anything of a rendition it cannot encrypt, before reading a segment', async () => {
  const text = playlist(1, ['seg_00001.ts']);
  const reads = [];
  const platform = {
    readText: async () => text,
    readSegment: async (path) => {
      reads.push(path);
      return new Uint8Array(4);
    },
  };
  const encryption = parseEncryption(BLOCK, VIDEO);
  const base = [{ path: '720p/index.m3u8', size: text.length }, { path: '720p/seg_00001.ts', size: 100 }];
  for (const extra of ['720p/seg_00002.ts', '720p/init.mp4']) {
    await assert.rejects(
      protectFiles({ platform, outDir: '/w', files: [...base, { path: extra, size: 10 }], renditions: [{ name: '720p' }], encryption }),
      { message: `No se puede cifrar ${extra}` },
    );
  }
  await assert.rejects(
    protectFiles({ platform: { ...platform, readText: async () => '#EXTM3U\n#EXT-X-ENDLIST\n' }, outDir: '/w', files: base, renditions: [{ name: '720p' }], encryption }),
    { message: 'Playlist sin segmentos' },
  );
  assert.deepEqual(reads, []);
});
