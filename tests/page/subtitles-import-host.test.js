// An imported subtitles file on the real host: the editor sends it with the http command over
// loopback HTTPS, and the service double stores it byte for byte. Only the file dialog is left
// out (the command pipe has no window): the picker answers the file's text as read here.
import { test, beforeEach, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

import { createServiceDouble } from '../double/index.js';
import { createSubtitles } from '../../src/screens/subtitles-view.js';
import { installDom } from '../support/dom.js';
import { hostPlatformSkip } from '../support/host-platform.js';
import { createRoad } from '../support/pipeline-road.js';
import { standardReading } from '../support/standard-vtt.js';

const skip = hostPlatformSkip() ?? false;
const SEED = 'ana@mirelo.test';
const SLUG = 'radio-sur';

let cleanup;
beforeEach(() => {
  cleanup = installDom();
});
afterEach(() => cleanup());

test('an imported file with regions, styles, notes, settings and markup reaches the service byte for byte', { skip }, async () => {
  const dir = mkdtempSync(join(tmpdir(), 'mirelo-vtt-import-'));
  const double = createServiceDouble();
  const server = await double.listen({ port: 0 });
  const road = createRoad({ double, server, slug: SLUG, clip: join(dir, 'sin-uso.mp4') });
  const app = await road.launch(join(dir, 'datos'), new Map());
  try {
    const { studio, host } = app;
    await studio.sendCode(SEED);
    await studio.verifyCode(SEED, double.otpFor(SEED));
    const [videoId] = double.seedVideos(SLUG, [{ title: 'Con subtítulos propios' }]);
    const path = join(dir, 'propios.vtt');
    writeFileSync(path, [
      '\uFEFFWEBVTT - hecho en otro programa',
      'REGION\nid:abajo\nwidth:40%\nlines:3',
      'STYLE\n::cue(.grito) { color: yellow }',
      'NOTE revisado por Ana',
      'uno\n00:00:01.000 --> 00:00:02.500 line:10% position:20% size:60% align:start region:abajo\n<v Ana><i>Hola a todos</i></v>',
      '00:00:04.000 --> 00:00:06.000 vertical:rl\n<c.grito>¡Ahora!</c> <00:00:05.000>ya &amp; Canci&oacute;n',
    ].join('\r\n\r\n') + '\r\n');
    const file = readFileSync(path, 'utf8');

    const subtitles = createSubtitles({ studio, platform: { pickSubtitles: async () => readFileSync(path, 'utf8') } });
    await subtitles.edit({ slug: SLUG, videoId, remote: false, onChange: () => {} });
    const sheet = document.querySelector('.subs-editor');
    [...sheet.querySelectorAll('button')].find((b) => b.textContent === 'Importar .vtt').click();
    const note = () => sheet.querySelector('p.muted.small').textContent;
    for (let i = 0; i < 600 && note() !== 'Importado y guardado en Mirelo.'; i += 1) await new Promise((r) => setTimeout(r, 50));
    assert.equal(sheet.querySelector('p.error').textContent, '');
    assert.equal(note(), 'Importado y guardado en Mirelo.');

    const stored = double.video(videoId).subtitles.text;
    assert.equal(Buffer.compare(Buffer.from(stored), readFileSync(path)), 0, 'the same bytes');
    assert.deepEqual(standardReading(stored), standardReading(file));
    // The local copy in the work folder is the same file.
    assert.equal(readFileSync(join(host.workDir, `subs-${videoId}`, 'es.vtt'), 'utf8'), file);
  } finally {
    await road.kill(app);
    await double.close();
    rmSync(dir, { recursive: true, force: true });
  }
});
