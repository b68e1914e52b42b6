// The subtitles editor under happy-dom, on a signed-in Studio with the fake platform and the
// service double answering in process.
import { test, beforeEach, afterEach } from 'node:test';
import assert from 'node:assert/strict';

import { createServiceDouble } from '../double/index.js';
import { Studio } from '../../src/core/studio.js';
import { MAX_VTT_BYTES } from '../../src/core/vtt.js';
import { createSubtitles, shortTime, SUBTITLES_TEXTS as T } from '../../src/screens/subtitles-view.js';
import { installDom } from '../support/dom.js';
import { createFakePlatform } from '../support/fake-platform.js';
import { standardReading, standardVtt } from '../support/standard-vtt.js';

const SEED = 'ana@mirelo.test';
const SLUG = 'radio-sur';
const VIDEO = {
  title: 'Clip', durationSec: 12, width: 1280, height: 720, sourceBytes: 1000,
  renditions: [{ name: '720p', width: 1280, height: 720, bandwidth: 3000000, codecs: 'avc1.64001f', segments: 2 }],
};
const A = 'WEBVTT\n\n00:00:01.200 --> 00:00:02.500\nHola a todos\n\n00:01:02.000 --> 00:01:04.050\nBienvenidos\n';
const C = 'WEBVTT\n\n00:00:00.000 --> 00:00:02.000\nCambiado en el panel\n';
const settle = async () => {
  for (let i = 0; i < 20; i += 1) await new Promise((resolve) => setImmediate(resolve));
};

let cleanup;
beforeEach(() => {
  cleanup = installDom();
});
afterEach(() => cleanup());

async function setup({ picked = null } = {}) {
  const double = createServiceDouble();
  const files = new Map();
  const pick = { text: picked };
  const { platform, host } = createFakePlatform({
    double,
    overrides: {
      pickSubtitles: async () => pick.text,
      readText: async (path) => {
        if (!files.has(path)) throw new Error('No such file or directory');
        return files.get(path);
      },
      mkdir: async () => null,
      writeText: async (path, text) => {
        files.set(path, text);
        return null;
      },
      remove: async (path) => {
        for (const key of [...files.keys()]) if (key.startsWith(`${path}/`)) files.delete(key);
        return null;
      },
      subtitleStatus: async () => ({ engine: true, model: true }),
    },
  });
  const studio = new Studio({ platform, base: platform.apiBase });
  await studio.load();
  await studio.sendCode(SEED);
  await studio.verifyCode(SEED, double.otpFor(SEED));
  const videoId = (await studio.api.createVideo(SLUG, VIDEO, 'k-1')).id;
  const subtitles = createSubtitles({ studio, platform });
  const changes = [];
  const dialog = document.getElementById('subtitles-editor');
  const sheet = document.querySelector('.subs-editor') ?? subtitles.element;
  const q = (selector) => sheet.querySelector(selector);
  const buttonNamed = (text) => [...sheet.querySelectorAll('button')].find((b) => b.textContent === text);
  const shown = () => [...sheet.querySelectorAll('button')].filter((b) => !b.hidden && !b.closest('[hidden]')).map((b) => b.textContent);
  const click = async (text) => {
    const btn = buttonNamed(text);
    assert.ok(btn, `no button "${text}" among ${shown()}`);
    btn.click();
    await settle();
  };
  const areas = () => [...sheet.querySelectorAll('ol.cues textarea')];
  const open = async (options = {}) => {
    await subtitles.edit({ slug: SLUG, videoId, remote: false, onChange: (has) => changes.push(has), ...options });
    await settle();
  };
  const copyPath = platform.workDir(`subs-${videoId}/es.vtt`);
  const sent = () => host.requests.filter((r) => r.url.endsWith('/subtitles/es')).map((r) => [r.method, r.headers['if-match'] ?? null]);
  const serviceText = () => double.video(videoId).subtitles?.text ?? null;
  return { double, host, studio, platform, videoId, subtitles, changes, dialog, sheet, q, buttonNamed, shown, click, areas, open, files, copyPath, pick, sent, serviceText };
}

test('short times of the rows', () => {
  const cases = [[62.5, '1:02,5'], [3723.5, '01:02:03,5'], [5, '0:05,0'], [754.25, '12:34,2'], [59.99, '0:59,9']];
  for (const [seconds, text] of cases) assert.equal(shortTime(seconds), text, String(seconds));
});

test('opening a video with subtitles on the service: the dialog, the rows, the copy, onChange', async () => {
  const e = await setup();
  e.double.setSubtitles(e.videoId, A);
  const loading = e.subtitles.edit({ slug: SLUG, videoId: e.videoId, remote: false, onChange: (has) => e.changes.push(has) });
  assert.equal(e.dialog.open, true);
  assert.equal(e.dialog.getAttribute('tabindex'), '-1', 'no Tab stop of its own');
  assert.equal(e.q('p.muted.small').textContent, T.loading);
  assert.equal(e.q('ol.cues').hidden, true);
  assert.deepEqual(e.shown(), ['Cerrar']);
  await loading;
  await settle();

  assert.equal(e.dialog.getAttribute('aria-labelledby'), 'subtitles-editor-title');
  assert.equal(document.getElementById('subtitles-editor-title').textContent, 'Subtítulos en español');
  assert.ok(e.dialog.classList.contains('ds') && e.dialog.classList.contains('ds-modal'));
  assert.equal(e.q('p.muted.small').textContent, 'Corrige el texto y guarda. Si borras todo el texto de una línea, esa línea desaparece.');
  assert.deepEqual([...e.sheet.querySelectorAll('.cue-time')].map((l) => l.textContent), ['0:01,2 – 0:02,5', '1:02,0 – 1:04,0']);
  assert.deepEqual(e.areas().map((a) => a.value), ['Hola a todos', 'Bienvenidos']);
  assert.equal(Number(e.areas()[0].rows), 2);
  assert.equal(e.sheet.querySelector('.cue-time').getAttribute('for'), e.areas()[0].id);
  assert.deepEqual(e.shown(), ['Guardar subtítulos', 'Importar .vtt', 'Quitar subtítulos', 'Cerrar']);
  for (const label of e.shown()) assert.match(e.buttonNamed(label).className, /^ds-btn ds-btn-\w+ ds-btn-md$/);
  assert.deepEqual(e.changes, [true]);
  assert.equal(e.files.get(e.copyPath), A);

  await e.click('Cerrar');
  assert.equal(e.dialog.open, false);
});

test('the note for each way the subtitles were found', async (t) => {
  const cases = [
    ['the service has none and there is no copy', (e) => {}, T.none, ['Importar .vtt', 'Cerrar'], []],
    ['the service has none but this computer has a copy', (e) => e.files.set(e.copyPath, A),
      `${T.local}${T.hint}`, ['Guardar subtítulos', 'Importar .vtt', 'Cerrar'], []],
    ['the service\'s text has no cue Studio can show', (e) => e.double.setSubtitles(e.videoId, 'WEBVTT\n\nNOTE nada\n'),
      T.unreadable, ['Importar .vtt', 'Quitar subtítulos', 'Cerrar'], [true]],
    ['unreachable with a copy', (e) => { e.files.set(e.copyPath, A); e.host.offline = true; },
      'No pudimos leer la versión de Mirelo (Sin conexión con Mirelo: Could not resolve host: mirelo.test). Estás viendo la copia de este computador.',
      ['Guardar subtítulos', 'Importar .vtt', 'Cerrar'], []],
    ['unreachable without a copy: no list, no save', (e) => { e.host.offline = true; },
      'No pudimos leer la versión de Mirelo (Sin conexión con Mirelo: Could not resolve host: mirelo.test). Cierra y vuelve a intentarlo.',
      ['Importar .vtt', 'Cerrar'], []],
  ];
  for (const [name, arrange, note, buttons, changes] of cases) {
    await t.test(name, async () => {
      await cleanup();
      cleanup = installDom();
      const e = await setup();
      arrange(e);
      await e.open();
      assert.equal(e.q('p.muted.small').textContent, note);
      assert.deepEqual(e.shown(), buttons);
      assert.equal(e.q('ol.cues').hidden, !buttons.includes('Guardar subtítulos'));
      assert.deepEqual(e.changes, changes);
    });
  }
});

test('editing and saving: the edited text goes up, an emptied row is dropped, all emptied is refused', async () => {
  const e = await setup();
  e.double.setSubtitles(e.videoId, A);
  await e.open({ remote: true });
  const tag = e.double.video(e.videoId).subtitles.etag;
  e.host.requests.length = 0;
  const [first, second] = e.areas();
  first.value = 'Hola a todas';
  first.dispatchEvent(new Event('input'));
  second.value = '  ';
  second.dispatchEvent(new Event('input'));
  await e.click('Guardar subtítulos');
  assert.equal(e.serviceText(), 'WEBVTT\n\n00:00:01.200 --> 00:00:02.500\nHola a todas\n');
  assert.deepEqual(e.sent(), [['PUT', tag], ['GET', null]]);
  assert.equal(e.q('p.muted.small').textContent, 'Guardado en Mirelo.');
  assert.deepEqual(e.areas().map((a) => a.value), ['Hola a todas']);
  assert.equal(e.q('p.error').textContent, '');

  e.areas()[0].value = '';
  e.areas()[0].dispatchEvent(new Event('input'));
  e.host.requests.length = 0;
  await e.click('Guardar subtítulos');
  assert.equal(e.q('p.error').textContent, 'Los subtítulos no tienen ninguna línea de texto');
  assert.deepEqual(e.sent(), []);
  assert.ok(!e.buttonNamed('Guardar subtítulos').disabled);
});

test('a text holding "-->", "<" or "&" goes up as viewers will read it, and comes back the same', async () => {
  const e = await setup();
  e.double.setSubtitles(e.videoId, A);
  await e.open({ remote: true });
  const typed = ['antes --> después', 'a < b &amp c > d'];
  e.areas().forEach((area, i) => {
    area.value = typed[i];
    area.dispatchEvent(new Event('input'));
  });
  await e.click('Guardar subtítulos');
  assert.equal(e.q('p.error').textContent, '');
  assert.deepEqual(standardVtt(e.serviceText()), {
    errors: [],
    cues: [{ start: 1.2, end: 2.5, text: typed[0] }, { start: 62, end: 64.05, text: typed[1] }],
  });
  assert.deepEqual(e.areas().map((a) => a.value), typed);
  await e.open({ remote: true });
  assert.deepEqual(e.areas().map((a) => a.value), typed);
});

test('a save after a change on the service: the conflict, then two clicks overwrite with the current tag', async () => {
  const e = await setup();
  e.double.setSubtitles(e.videoId, A);
  await e.open({ remote: true });
  const theirs = e.double.setSubtitles(e.videoId, C);
  e.areas()[0].value = 'Mío';
  e.areas()[0].dispatchEvent(new Event('input'));
  await e.click('Guardar subtítulos');

  const box = e.q('.conflict');
  assert.equal(box.hidden, false);
  assert.equal(box.getAttribute('role'), 'alert');
  assert.equal(box.querySelector('h3').textContent, 'Alguien cambió estos subtítulos');
  assert.equal(box.querySelector('p.small').textContent, T.conflictText);
  assert.deepEqual(e.shown(), ['Cargar la versión de Mirelo', 'Sobrescribir con la mía', 'Cerrar']);
  assert.equal(e.q('p.muted.small').textContent, 'Tus cambios todavía no se guardaron.');
  assert.equal(e.q('p.error').textContent, '');
  assert.equal(document.activeElement, e.buttonNamed('Cargar la versión de Mirelo'));
  assert.equal(e.areas()[0].value, 'Mío', 'the edits stay');

  await e.click('Sobrescribir con la mía');
  const armed = e.buttonNamed('Sí, reemplazar la de Mirelo');
  assert.ok(armed.classList.contains('ds-btn-danger') && !armed.classList.contains('ds-btn-secondary'));
  assert.equal(e.serviceText(), C);

  e.host.requests.length = 0;
  await e.click('Sí, reemplazar la de Mirelo');
  assert.deepEqual(e.sent(), [['GET', null], ['PUT', theirs], ['GET', null]]);
  assert.match(e.serviceText(), /Mío/);
  assert.equal(box.hidden, true);
  assert.equal(e.q('p.muted.small').textContent, 'Guardado en Mirelo.');
  assert.deepEqual(e.shown(), ['Guardar subtítulos', 'Importar .vtt', 'Quitar subtítulos', 'Cerrar']);
});

test('after a conflict, loading the service\'s version shows it and leaves the conflict', async () => {
  const e = await setup();
  e.double.setSubtitles(e.videoId, A);
  await e.open({ remote: true });
  e.double.setSubtitles(e.videoId, C);
  await e.click('Guardar subtítulos');
  await e.click('Sobrescribir con la mía');
  await e.click('Cargar la versión de Mirelo');
  assert.equal(e.q('.conflict').hidden, true);
  assert.deepEqual(e.areas().map((a) => a.value), ['Cambiado en el panel']);
  assert.equal(e.buttonNamed('Sobrescribir'), e.q('.conflict .ds-btn-secondary'));
  // The new base makes the next save go through.
  await e.click('Guardar subtítulos');
  assert.equal(e.q('p.muted.small').textContent, 'Guardado en Mirelo.');
});

test('import: nothing chosen, a file that breaks a rule, and a good one', async () => {
  const e = await setup();
  await e.open();
  e.host.requests.length = 0;
  await e.click('Importar .vtt');
  assert.deepEqual(e.sent(), []);
  assert.equal(e.q('p.muted.small').textContent, T.none);

  e.pick.text = 'Hola, no soy WebVTT';
  await e.click('Importar .vtt');
  assert.equal(e.q('p.error').textContent, 'El archivo no es un subtítulo WebVTT (.vtt)');
  assert.deepEqual(e.sent(), []);

  e.pick.text = A;
  await e.click('Importar .vtt');
  assert.equal(e.q('p.error').textContent, '');
  assert.equal(e.serviceText(), A);
  assert.equal(e.q('p.muted.small').textContent, 'Importado y guardado en Mirelo.');
  assert.deepEqual(e.areas().map((a) => a.value), ['Hola a todos', 'Bienvenidos']);
  assert.deepEqual(e.changes, [true]);
  assert.ok(!e.buttonNamed('Quitar subtítulos').hidden);
});

test('import: the file goes up as the person made it, byte for byte, and reads the same to a viewer', async () => {
  const e = await setup();
  await e.open();
  const file = [
    '\uFEFFWEBVTT - hecho en otro programa',
    'REGION\nid:abajo\nwidth:40%\nlines:3\nregionanchor:0%,100%\nviewportanchor:10%,90%',
    'STYLE\n::cue(.grito) { color: yellow }\n::cue(v[voice="Ana"]) { font-style: italic }',
    'NOTE revisado por Ana',
    'saludo\n00:00:00.000 --> 00:00:00.000\nvacío en el tiempo',
    'uno\n00:00:01.000 --> 00:00:02.500 line:10% position:20% size:60% align:start region:abajo\n<v Ana><i>Hola a todos</i></v>',
    '00:00:03.000 --> 00:00:02.500\nal revés',
    '00:00:04.000 --> 00:00:06.000 vertical:rl\n<c.grito>¡Ahora!</c> <00:00:05.000><b>ya</b> &amp; Canci&oacute;n',
  ].join('\r\n\r\n') + '\r\n';
  e.pick.text = file;
  await e.click('Importar .vtt');
  assert.equal(e.q('p.error').textContent, '');
  assert.equal(e.q('p.muted.small').textContent, 'Importado y guardado en Mirelo.');
  assert.equal(e.serviceText(), file);
  assert.deepEqual(standardReading(e.serviceText()), standardReading(file));
  assert.equal(e.files.get(e.copyPath), file);
  assert.deepEqual(e.areas().map((a) => a.value), ['vacío en el tiempo', 'Hola a todos', 'al revés', '¡Ahora! ya & Canción']);

  // The service's rules count the file as it came: a long note puts it over 1 MB.
  e.host.requests.length = 0;
  e.pick.text = `WEBVTT\n\nNOTE ${'x'.repeat(MAX_VTT_BYTES)}\n\n00:00:01.000 --> 00:00:02.000\nsí\n`;
  await e.click('Importar .vtt');
  assert.equal(e.q('p.error').textContent, 'Los subtítulos pesan más de 1 MB');
  assert.deepEqual(e.sent(), []);
  assert.equal(e.serviceText(), file);
});

// A file made with another program, as a person imports it: a voice, italics, bold, a class,
// cue settings, identifiers, a note, a style and a region, CRLF line ends and a byte-order mark.
const crlf = (text) => text.replace(/\n/g, '\r\n');
const MADE_LINES = [
  '\uFEFFWEBVTT - hecho en otro programa',
  'REGION\nid:abajo\nwidth:40%\nlines:3\nregionanchor:0%,100%\nviewportanchor:10%,90%',
  'STYLE\n::cue(.grito) { color: yellow }\n::cue(v[voice="Ana"]) { font-style: italic }',
  'NOTE revisado por Ana',
  'saludo\n00:00:01.000 --> 00:00:02.500 position:20% align:start region:abajo\n<v Ana>Hola a tdos</v>',
  'cursiva\n00:00:03.000 --> 00:00:04.000 line:0\n<i>dicho en\nvoz baja</i>',
  'mezcla\n00:00:04.000 --> 00:00:05.000\nHola <b>tú</b> y <c.grito>¡ya!</c>',
  '00:00:05.000 --> 00:00:06.000 vertical:rl\n<v Ana><i>Canci&oacute;n</i></v>',
  'fin\n00:00:06.000 --> 00:00:07.000\nChao &amp; gracias',
].join('\n\n') + '\n';
const MADE = crlf(MADE_LINES);

test('a save writes the loaded text with only the person\'s change in it', async (t) => {
  // [name, the row edited, the text typed, the file expected: the loaded one with one change]
  const cases = [
    ['a typo inside a voice: the voice stays', 0, 'Hola a todos',
      MADE.replace('<v Ana>Hola a tdos</v>', '<v Ana>Hola a todos</v>')],
    ['a cue wholly in italics keeps them, on the file\'s line ends', 1, 'dicho en\nvoz alta',
      crlf(MADE_LINES.replace('<i>dicho en\nvoz baja</i>', '<i>dicho en\nvoz alta</i>'))],
    ['a cue with markup inside is written with the new text alone, escaped', 2, 'Hola <tú> & yo',
      MADE.replace('Hola <b>tú</b> y <c.grito>¡ya!</c>', 'Hola &lt;tú&gt; &amp; yo')],
    ['nested spans hold the new text', 3, 'Canciones',
      MADE.replace('<v Ana><i>Canci&oacute;n</i></v>', '<v Ana><i>Canciones</i></v>')],
    ['a cue emptied goes, with its identifier', 4, '  ',
      crlf(MADE_LINES.replace('\n\nfin\n00:00:06.000 --> 00:00:07.000\nChao &amp; gracias', ''))],
    ['a cue emptied in the middle goes, and the blank lines around it stay as they were', 1, '',
      crlf(MADE_LINES.replace('cursiva\n00:00:03.000 --> 00:00:04.000 line:0\n<i>dicho en\nvoz baja</i>\n\n', ''))],
  ];
  // The validator knows no REGION block nor the region setting: its complaints about them are
  // the only ones, before and after.
  const original = standardReading(MADE);
  assert.deepEqual(original.errors.filter((error) => !/^([3-9]|17): /.test(error)), []);
  for (const [name, row, typed, expected] of cases) {
    await t.test(name, async () => {
      const e = await setup({ picked: MADE });
      await e.open();
      await e.click('Importar .vtt');
      assert.equal(e.serviceText(), MADE);
      const area = e.areas()[row];
      area.value = typed;
      area.dispatchEvent(new Event('input'));
      await e.click('Guardar subtítulos');
      assert.equal(e.q('p.error').textContent, '');
      assert.equal(e.q('p.muted.small').textContent, 'Guardado en Mirelo.');
      assert.equal(e.serviceText(), expected);
      assert.equal(e.files.get(e.copyPath), expected);

      // A viewer reads the same cues, identifiers, settings, markup, styles and regions, but
      // for the one cue changed.
      const saved = standardReading(e.serviceText());
      assert.deepEqual(saved.errors, original.errors);
      assert.deepEqual(saved.styles, original.styles);
      const cleared = typed.trim() === '';
      const kept = original.cues.filter((cue, i) => !(cleared && i === row));
      assert.equal(saved.cues.length, kept.length);
      saved.cues.forEach((cue, i) => {
        const before = kept[i];
        if (!cleared && i === row) {
          assert.deepEqual({ ...cue, tree: null }, { ...before, tree: null });
          assert.deepEqual(standardVtt(e.serviceText()).cues[i].text, typed.trim());
        } else {
          assert.deepEqual(cue, before, `cue ${i} is read as before`);
        }
      });
      // The editor goes on from what it saved: a second save changes nothing.
      await e.click('Guardar subtítulos');
      assert.equal(e.serviceText(), expected);
    });
  }

  await t.test('a text read from the service keeps what another program wrote, as an import does', async () => {
    const e = await setup();
    e.double.setSubtitles(e.videoId, MADE);
    await e.open({ remote: true });
    e.areas()[0].value = 'Hola a todos';
    e.areas()[0].dispatchEvent(new Event('input'));
    await e.click('Guardar subtítulos');
    assert.equal(e.serviceText(), MADE.replace('Hola a tdos', 'Hola a todos'));
  });

  await t.test('the engine\'s plain file is written as every plain text is', async () => {
    const e = await setup();
    const engine = 'WEBVTT\n\n00:00:00.000 --> 00:00:00.000\n\n\n00:00:00.200 --> 00:00:01.000\n Hola a tdos.\n\n00:00:01.000 --> 00:00:02.000\n Chao &amp; R&D\n\n';
    e.double.setSubtitles(e.videoId, engine);
    await e.open({ remote: true });
    e.areas()[0].value = 'Hola a todos.';
    e.areas()[0].dispatchEvent(new Event('input'));
    await e.click('Guardar subtítulos');
    assert.equal(e.serviceText(), 'WEBVTT\n\n00:00:00.200 --> 00:00:01.000\nHola a todos.\n\n00:00:01.000 --> 00:00:02.000\nChao &amp; R&amp;D\n');
  });
});

test('character references: read as a viewer reads them, shown, saved and read back the same', async (t) => {
  const cases = [
    ['Canci&oacute;n', 'Canción'],
    ['Y as&iacute; sigue&hellip;', 'Y así sigue…'],
    ['uno &mdash; dos', 'uno — dos'],
    ['&copy; Mirelo', '© Mirelo'],
    ['R&AMP;D', 'R&D'],
    ['&amp;oacute; es un nombre', '&oacute; es un nombre'],
    ['&noexiste; queda', '&noexiste; queda'],
  ];
  for (const [raw, text] of cases) {
    await t.test(raw, async () => {
      const e = await setup();
      const file = `WEBVTT\n\n00:00:01.000 --> 00:00:02.000\n${raw}\n`;
      assert.deepEqual(standardVtt(file).cues.map((cue) => cue.text), [text], 'the standard parser reads the fixture so');
      e.double.setSubtitles(e.videoId, file);
      await e.open({ remote: true });
      assert.deepEqual(e.areas().map((a) => a.value), [text]);
      await e.click('Guardar subtítulos');
      assert.equal(e.q('p.muted.small').textContent, 'Guardado en Mirelo.');
      assert.deepEqual(standardVtt(e.serviceText()), { errors: [], cues: [{ start: 1, end: 2, text }] });
      assert.deepEqual(e.areas().map((a) => a.value), [text]);
    });
  }
});

test('remove: the first click arms it, the second removes; after a change on the service, "Quitarlos igual" twice', async (t) => {
  await t.test('plain', async () => {
    const e = await setup();
    e.double.setSubtitles(e.videoId, A);
    await e.open({ remote: true });
    await e.click('Quitar subtítulos');
    assert.ok(e.buttonNamed('Sí, quitar de Mirelo'));
    assert.equal(e.serviceText(), A);
    await e.click('Sí, quitar de Mirelo');
    assert.equal(e.serviceText(), null);
    assert.equal(e.q('p.muted.small').textContent, 'Quitados de Mirelo.');
    assert.deepEqual(e.shown(), ['Importar .vtt', 'Cerrar']);
    assert.deepEqual(e.changes, [false]);
    assert.equal(e.files.has(e.copyPath), false);
  });

  await t.test('changed meanwhile', async () => {
    await cleanup();
    cleanup = installDom();
    const e = await setup();
    e.double.setSubtitles(e.videoId, A);
    await e.open({ remote: true });
    e.double.setSubtitles(e.videoId, C);
    e.host.requests.length = 0;
    await e.click('Quitar subtítulos');
    await e.click('Sí, quitar de Mirelo');
    assert.deepEqual(e.sent(), [['GET', null]], 'the page raised the conflict before any DELETE');
    assert.equal(e.q('p.muted.small').textContent, 'Todavía no se quitaron.');
    assert.deepEqual(e.shown(), ['Cargar la versión de Mirelo', 'Quitarlos igual', 'Cerrar']);
    await e.click('Quitarlos igual');
    assert.equal(e.serviceText(), C);
    await e.click('Sí, quitar de Mirelo');
    assert.equal(e.serviceText(), null);
    assert.equal(e.q('.conflict').hidden, true);
    assert.deepEqual(e.changes, [false]);
  });
});

test('after an action the focus stays on its button, or goes to the note when the action hid it', async () => {
  const e = await setup();
  e.double.setSubtitles(e.videoId, A);
  await e.open({ remote: true });
  const focused = () => document.activeElement;
  const press = async (label) => {
    e.buttonNamed(label).focus();
    await e.click(label);
  };

  e.areas()[0].value = 'Hola a todas';
  e.areas()[0].dispatchEvent(new Event('input'));
  const save = e.buttonNamed('Guardar subtítulos');
  await press('Guardar subtítulos');
  assert.equal(e.q('p.muted.small').textContent, 'Guardado en Mirelo.');
  assert.equal(focused(), save);

  e.pick.text = C;
  const importButton = e.buttonNamed('Importar .vtt');
  await press('Importar .vtt');
  assert.equal(e.q('p.muted.small').textContent, 'Importado y guardado en Mirelo.');
  assert.equal(focused(), importButton);

  // An overwrite that succeeds hides the conflict box with its button: the note says what happened.
  e.double.setSubtitles(e.videoId, A);
  await press('Guardar subtítulos');
  assert.equal(focused(), e.buttonNamed('Cargar la versión de Mirelo'));
  await press('Sobrescribir con la mía');
  await press('Sí, reemplazar la de Mirelo');
  assert.equal(e.q('p.muted.small').textContent, 'Guardado en Mirelo.');
  assert.equal(focused(), e.q('p.muted.small'));

  await press('Quitar subtítulos');
  await press('Sí, quitar de Mirelo');
  assert.equal(e.q('p.muted.small').textContent, 'Quitados de Mirelo.');
  assert.equal(focused(), e.q('p.muted.small'));
  assert.equal(e.q('p.muted.small').getAttribute('tabindex'), '-1');
});

test('a second video opened while the first loads: the first answer is dropped', async () => {
  const e = await setup();
  e.double.setSubtitles(e.videoId, A);
  const other = (await e.studio.api.createVideo(SLUG, VIDEO, 'k-2')).id;
  e.double.setSubtitles(other, C);
  let release;
  const held = new Promise((resolve) => {
    release = resolve;
  });
  e.host.httpHook = async (request) => {
    if (request.url.includes(`/videos/${e.videoId}/`)) await held;
  };
  const firstChanges = [];
  const first = e.subtitles.edit({ slug: SLUG, videoId: e.videoId, remote: false, onChange: (has) => firstChanges.push(has) });
  await settle();
  await e.open({ videoId: other });
  release();
  await first;
  await settle();
  assert.deepEqual(e.areas().map((a) => a.value), ['Cambiado en el panel']);
  assert.deepEqual(firstChanges, []);
  assert.deepEqual(e.changes, [true]);
});

test('mount puts the editor in a container without "Cerrar"; close closes both dialogs; ensureModel asks the consent', async () => {
  const e = await setup();
  e.double.setSubtitles(e.videoId, A);
  const tab = document.createElement('section');
  document.body.append(tab);
  await e.subtitles.mount(tab, { slug: SLUG, videoId: e.videoId, remote: true, onChange: () => {} });
  await settle();
  assert.equal(e.sheet.parentElement, tab);
  assert.equal(e.dialog.open, false);
  assert.deepEqual(e.shown(), ['Guardar subtítulos', 'Importar .vtt', 'Quitar subtítulos']);

  await e.open();
  assert.equal(e.sheet.parentElement, e.dialog);
  assert.equal(await e.subtitles.ensureModel(), true);
  const consent = document.getElementById('model-consent');
  assert.ok(consent);
  consent.showModal();
  e.subtitles.close();
  assert.equal(e.dialog.open, false);
  assert.equal(consent.open, false);
});
