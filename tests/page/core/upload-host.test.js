// The upload protocol on the real host: a clip made with Debian's ffmpeg, converted through the
// test build's command pipe, then encrypted in the page and sent with put_bytes and put_file over
// loopback HTTPS to the service double, which decrypts every segment when it finalizes.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import { mkdirSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { createDecipheriv } from 'node:crypto';
import { promisify } from 'node:util';

import { createServiceDouble } from '../../double/index.js';
import { createApi } from '../../../src/core/api.js';
import { convert, probeFile } from '../../../src/core/convert.js';
import { sequenceIv } from '../../../src/core/encryption.js';
import { finalize, upload } from '../../../src/core/upload.js';
import { createHostPlatform, hostPlatformSkip } from '../../support/host-platform.js';

const skip = hostPlatformSkip() ?? false;
const exec = promisify(execFile);
const SLUG = 'cifrada';
const RETRY = { baseMs: 1 };

let host;
let double;

before(async () => {
  if (skip) return;
  double = createServiceDouble();
  double.createApp({ slug: SLUG, name: 'Cifrada', role: 'owner', encryptionEnabled: true });
  host = await createHostPlatform({ double });
});

after(async () => {
  await host?.close();
  await double?.close();
});

test('an encrypted upload of a real conversion on the real host is accepted at finalize', { skip }, async () => {
  const { platform } = host;
  const src = join(host.workDir, 'src');
  mkdirSync(src, { recursive: true });
  const clip = join(src, 'clip.mp4');
  await exec('ffmpeg', ['-hide_banner', '-v', 'error', '-y', '-f', 'lavfi', '-i', 'testsrc2=s=640x360:r=10:d=8', '-f', 'lavfi', '-i', 'sine=f=440:d=8',
    '-c:v', 'libx264', '-preset', 'ultrafast', '-pix_fmt', 'yuv420p', '-c:a', 'aac', '-shortest', clip]);
  const probe = await probeFile(platform, clip);
  const outDir = platform.workDir('job-enc');
  const conversion = await convert({ platform, input: clip, outDir, probe, maxQuality: '1080p', signal: new AbortController().signal, previewMs: 600000 });

  const token = double.issueToken();
  const api = createApi({ platform, base: platform.apiBase, getToken: async () => token });
  const reports = [];
  let reply = null;
  const record = await upload({
    api,
    platform,
    slug: SLUG,
    meta: { probe, sourceBytes: readFileSync(clip).length, title: 'Prueba cifrada', description: '', tags: [] },
    outDir,
    conversion,
    remote: null,
    idempotencyKey: crypto.randomUUID(),
    signal: new AbortController().signal,
    encrypt: true,
    retry: RETRY,
    onRemote: async (made, created) => {
      reply = created;
    },
    onProgress: (progress) => reports.push(progress),
  });
  assert.equal(record.encrypted, true);
  assert.equal(reports.at(-1).fraction, 1);
  assert.equal(reports.at(-1).filesDone, conversion.files.length);

  // What arrived: segments one padded block longer and decrypting to the files on disk, the
  // pictures and the master as they are.
  const stored = double.video(record.id);
  const key = Buffer.from(reply.encryption.keyHex, 'hex');
  const disk = join(host.workDir, 'job-enc');
  for (const { name } of conversion.renditions) {
    const playlist = stored.files.get(`${name}/index.m3u8`).bytes.toString('utf8');
    assert.equal(playlist.split('\n').filter((line) => line.startsWith('#EXT-X-KEY:')).length, 1);
    const first = Number(/#EXT-X-MEDIA-SEQUENCE:(\d+)/.exec(playlist)?.[1] ?? 0);
    const uris = playlist.split('\n').filter((line) => line && !line.startsWith('#'));
    uris.forEach((uri, index) => {
      const plain = readFileSync(join(disk, name, uri));
      const decipher = createDecipheriv('aes-128-cbc', key, Buffer.from(sequenceIv(first + index)));
      const back = Buffer.concat([decipher.update(stored.files.get(`${name}/${uri}`).bytes), decipher.final()]);
      assert.ok(back.equals(plain), `${name}/${uri}`);
    });
  }
  assert.ok(stored.files.get('master.m3u8').bytes.equals(readFileSync(join(disk, 'master.m3u8'))));
  assert.ok(stored.files.get('poster.jpg').bytes.equals(readFileSync(join(disk, 'poster.jpg'))));

  await finalize({ api, slug: SLUG, id: record.id, retry: RETRY });
  assert.deepEqual([double.video(record.id).status, double.video(record.id).reason], ['ready', null]);
});
