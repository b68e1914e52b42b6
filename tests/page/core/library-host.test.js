// The poster replacement on the real host: ffmpeg through run_tool of the test build's command
// pipe on pictures made here, the JPEG sent with put_file over loopback HTTPS to the double.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import { existsSync, mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { promisify } from 'node:util';

import { createApi } from '../../../src/core/api.js';
import { createLibrary } from '../../../src/core/library.js';
import { NOT_PICTURE } from '../../../src/core/media.js';
import { createHostPlatform, hostPlatformSkip } from '../../support/host-platform.js';

const skip = hostPlatformSkip() ?? false;
const run = promisify(execFile);
let host;

before(async () => {
  if (!skip) host = await createHostPlatform();
});
after(async () => {
  await host?.close();
});

const picture = async (path, args) => run('ffmpeg', ['-hide_banner', '-v', 'error', '-y', ...args, '-frames:v', '1', path]);

async function size(bytes, dir) {
  const path = join(dir, 'subido.jpg');
  await import('node:fs/promises').then((fs) => fs.writeFile(path, bytes));
  const { stdout } = await run('ffprobe', ['-v', 'error', '-print_format', 'json', '-show_entries', 'stream=codec_name,width,height', path]);
  return JSON.parse(stdout).streams[0];
}

test('setPoster with real ffmpeg: fitted to 1280 x 720 and under 2 MB, sent over HTTPS, the folder removed', { skip }, async () => {
  const { platform, double } = host;
  const src = join(host.workDir, '..', 'fotos');
  mkdirSync(src, { recursive: true });
  const [id] = double.seedVideos('radio-sur', [{ title: 'Con portada nueva' }]);
  const token = double.issueToken();
  const studio = { platform, api: createApi({ platform, base: platform.apiBase, getToken: async () => token }), authorized: (fn) => fn() };
  const library = createLibrary(studio);
  const posters = () => double.requestsFor('PUT /apps/:slug/videos/:id/poster');
  const folder = platform.workDir('portadas');

  const cases = [
    // [name, ffmpeg input, expected size]
    ['a 4000 x 3000 photo becomes 960 x 720', ['-f', 'lavfi', '-i', 'color=c=0x2a6f97:s=4000x3000'], [960, 720]],
    ['an 800 x 600 picture keeps its size', ['-f', 'lavfi', '-i', 'testsrc2=s=800x600'], [800, 600]],
    ['a 1920 x 1080 frame of noise, the hardest to compress, fits at the first quality', ['-f', 'lavfi', '-i', 'nullsrc=s=1920x1080,geq=r=random(1)*255:g=random(2)*255:b=random(3)*255'], [1280, 720]],
  ];
  for (const [name, input, [width, height]] of cases) {
    const path = join(src, `${posters().length}.png`);
    await picture(path, input);
    const before = posters().length;
    await library.setPoster('radio-sur', id, path);
    assert.equal(posters().length, before + 1, name);
    const stored = double.video(id).poster;
    assert.ok(stored.length <= 2 * 1024 * 1024, `${name}: ${stored.length} bytes`);
    assert.deepEqual(await size(stored, src), { codec_name: 'mjpeg', width, height }, name);
    assert.equal(existsSync(folder), false, `${name}: work folder left`);
  }
  // At most 1280 x 720, even noise stays far under 2 MB at quality 3 (about 0.6 MB): the coarser
  // qualities are reached only in the fake platform's table.
  assert.ok(posters().at(-1).bodyBytes > 300 * 1024, 'the noise poster is the large one');

  // Not an image: refused in Spanish, nothing sent, the folder removed all the same.
  const broken = join(src, 'rota.png');
  await import('node:fs/promises').then((fs) => fs.writeFile(broken, 'esto no es una imagen'));
  const sent = posters().length;
  await assert.rejects(library.setPoster('radio-sur', id, broken), { message: NOT_PICTURE });
  assert.equal(posters().length, sent);
  assert.equal(existsSync(folder), false);
});
