import { test, beforeEach, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import { installDom, recordObjectUrls } from '../../support/dom.js';
import { createMediaEditor } from '../../../src/screens/uploads/media-editor.js';

let cleanup;
let urls;
beforeEach(() => {
  cleanup = installDom({ html: '<p id="notice" hidden></p>' });
  urls = recordObjectUrls();
});
afterEach(async () => {
  urls.restore();
  await cleanup();
});

const flush = () => new Promise((resolve) => setTimeout(resolve, 0));
const bytesOf = (text) => new Uint8Array([0xff, 0xd8, ...Buffer.from(text)]);
const shownText = async (img) => Buffer.from(await urls.blobs.get(img.getAttribute('src')).arrayBuffer()).subarray(2).toString();

// A studio whose frame requests wait until the test answers them.
function fakeStudio(fields = {}) {
  const job = {
    id: 'j1', status: 'draft', title: 'Mi video', trim: null, cover: null,
    probe: { durationSec: 60, width: 1280, height: 720, fps: 30, hasAudio: true },
    ...fields,
  };
  const studio = {
    images: new Map(),
    calls: [],
    requests: [],
    job: () => job,
    frame(id, at, name) {
      return new Promise((resolve, reject) => studio.requests.push({ id, at, name, resolve, reject }));
    },
    async setTrim(id, trim) {
      studio.calls.push(['setTrim', id, trim]);
    },
    async setCover(id, cover) {
      studio.calls.push(['setCover', id, cover]);
    },
  };
  return { studio, job };
}

const inputs = (editor) => {
  const [start, end] = editor.trim.querySelectorAll('input[type="range"]');
  return { start, end };
};
const move = (input, value, type = 'input') => {
  input.value = String(value);
  input.dispatchEvent(new Event(type));
};

test('the two ends stay 1 s apart, the line follows, and release calls setTrim', async () => {
  const { studio } = fakeStudio();
  const editor = createMediaEditor({ studio, platform: {}, id: 'j1' });
  const { start, end } = inputs(editor);
  assert.equal(start.getAttribute('aria-label'), 'Inicio del recorte');
  assert.equal(end.getAttribute('aria-label'), 'Final del recorte');
  const line = editor.trim.querySelector('.trim-labels');
  assert.equal(line.textContent, '0:00,0 a 1:00,0 · se subirá 1:00,0 de 1:00,0. Tu archivo no se modifica.');

  move(end, 20);
  const cases = [
    // [input, value moved to, start after, end after]
    ['start', 45, 19, 20],
    ['end', 5, 19, 20],
    ['start', 10, 10, 20],
    ['end', 30.5, 10, 30.5],
  ];
  for (const [which, value, a, b] of cases) {
    move(which === 'start' ? start : end, value);
    assert.deepEqual([Number(start.value), Number(end.value)], [a, b], `${which} to ${value}`);
  }
  assert.equal(line.textContent, '0:10,0 a 0:30,5 · se subirá 0:20,5 de 1:00,0. Tu archivo no se modifica.');
  assert.equal(editor.trim.querySelector('.shade.start').style.width, `${(10 / 60) * 100}%`);
  assert.equal(editor.trim.querySelector('.shade.end').style.width, `${(1 - 30.5 / 60) * 100}%`);
  assert.deepEqual(studio.calls, [], 'nothing is stored while moving');

  end.dispatchEvent(new Event('change'));
  await flush();
  assert.deepEqual(studio.calls, [['setTrim', 'j1', { startSec: 10, endSec: 30.5 }]]);
  // Each move asked for the frame at the moved point, one at a time.
  assert.deepEqual(studio.requests.map((r) => [r.name, r.at]), [['cut', 20]]);
});

test('the end input at its maximum reads as the real duration', async () => {
  const { studio } = fakeStudio({ probe: { durationSec: 10.06, width: 640, height: 360, fps: 25, hasAudio: false } });
  const editor = createMediaEditor({ studio, platform: {}, id: 'j1' });
  const { start, end } = inputs(editor);
  assert.equal(end.max, '10.06');
  move(start, 2);
  // The highest value the 0.1 steps reach.
  move(end, 10, 'change');
  await flush();
  assert.deepEqual(studio.calls.at(-1), ['setTrim', 'j1', { startSec: 2, endSec: 10.06 }]);
  move(end, 9.9, 'change');
  await flush();
  assert.deepEqual(studio.calls.at(-1), ['setTrim', 'j1', { startSec: 2, endSec: 9.9 }]);
});

test('only the latest wanted frame is asked next, and addresses are released', async () => {
  const { studio } = fakeStudio();
  const editor = createMediaEditor({ studio, platform: {}, id: 'j1' });
  const { start } = inputs(editor);
  const picture = editor.trim.querySelector('img.cover-frame');
  assert.equal(picture.hidden, true);

  move(start, 5);
  move(start, 6);
  move(start, 7);
  move(start, 8);
  assert.deepEqual(studio.requests.map((r) => r.at), [5], 'one request at a time');
  studio.requests[0].resolve(bytesOf('a 5'));
  await flush();
  assert.deepEqual(studio.requests.map((r) => r.at), [5, 8], 'the times in between are never asked');
  assert.equal(picture.hidden, false);
  assert.equal(await shownText(picture), 'a 5');
  const first = picture.getAttribute('src');

  studio.requests[1].resolve(bytesOf('a 8'));
  await flush();
  assert.equal(await shownText(picture), 'a 8');
  assert.deepEqual(urls.revoked, [first], 'the previous address is released');

  // The same bytes again make no new address; a failure keeps the picture.
  move(start, 9);
  studio.requests[2].resolve(bytesOf('a 8'));
  await flush();
  move(start, 10);
  studio.requests[3].reject(new Error('ffmpeg falló: nada'));
  await flush();
  assert.equal(urls.made.length, 2);
  assert.equal(await shownText(picture), 'a 8');
  assert.equal(document.getElementById('notice').hidden, true, 'a missing frame is no alert');
});

test('the strip loads once, one frame after another, and stops at the first failure', async () => {
  const { studio } = fakeStudio({ trim: { startSec: 3, endSec: 40 } });
  const editor = createMediaEditor({ studio, platform: {}, id: 'j1' });
  editor.trim.open = true;
  editor.trim.dispatchEvent(new Event('toggle'));
  const thumbs = editor.trim.querySelector('.strip-thumbs');
  assert.equal(thumbs.querySelectorAll('.skeleton').length, 10);
  assert.deepEqual(studio.requests.map((r) => [r.name, r.at]), [['strip-0', 3], ['cut', 3]]);
  studio.requests[0].resolve(bytesOf('s0'));
  await flush();
  assert.deepEqual(studio.requests.at(-1).name, 'strip-1');
  assert.equal(studio.requests.at(-1).at, 9);
  studio.requests.at(-1).reject(new Error('ffmpeg falló'));
  await flush();
  assert.equal(thumbs.querySelectorAll('img').length, 1);
  assert.equal(thumbs.querySelectorAll('.skeleton').length, 9);
  const asked = studio.requests.length;
  editor.trim.open = false;
  editor.trim.dispatchEvent(new Event('toggle'));
  editor.trim.open = true;
  editor.trim.dispatchEvent(new Event('toggle'));
  assert.equal(studio.requests.filter((r) => r.name.startsWith('strip')).length, 2, 'no second load');
  assert.equal(studio.requests.length, asked, 'the cut frame still on its way is not asked twice');
});

test('the cover slider asks for its frame 150 ms after the last move', async (t) => {
  t.mock.timers.enable({ apis: ['setTimeout'] });
  const { studio } = fakeStudio();
  const editor = createMediaEditor({ studio, platform: {}, id: 'j1' });
  const slider = editor.cover.querySelector('input[type="range"]');
  assert.equal(slider.getAttribute('aria-label'), 'Momento del video para la portada');
  assert.equal(slider.value, '6', 'a tenth of the video without a frame cover');
  const line = slider.nextElementSibling;
  for (const value of [12, 13.5, 14]) {
    move(slider, value);
    t.mock.timers.tick(100);
  }
  assert.equal(line.textContent, '0:14,0', 'the time line follows at once');
  assert.deepEqual(studio.requests, []);
  t.mock.timers.tick(50);
  assert.deepEqual(studio.requests.map((r) => [r.name, r.at]), [['frame', 14]]);
});

test('the time sliders read as clock text, and PageUp and PageDown move a tenth of the span', async () => {
  const press = (input, key) => {
    const event = new KeyboardEvent('keydown', { key, bubbles: true, cancelable: true });
    input.dispatchEvent(event);
    return event.defaultPrevented;
  };
  const cases = [
    // [video length, keys, cover slider value and text after each key]
    [100.5, ['PageUp', 'PageUp', 'PageDown'], [[12.6, '0:12,6'], [22.6, '0:22,6'], [12.6, '0:12,6']]],
    [100.5, ['PageDown', 'PageDown'], [[0, '0:00,0'], [0, '0:00,0']]],
    // A short video: a second at least.
    [8.5, ['PageUp', 'PageUp'], [[3.6, '0:03,6'], [4.6, '0:04,6']]],
    [100.5, ['ArrowUp', 'Home'], [[2.6, '0:02,6'], [2.6, '0:02,6']]],
  ];
  for (const [length, keys, after] of cases) {
    const { studio } = fakeStudio({ cover: { type: 'frame', atSec: 2.6 }, probe: { durationSec: length, hasAudio: true } });
    const editor = createMediaEditor({ studio, platform: {}, id: 'j1' });
    const slider = editor.cover.querySelector('input[type="range"]');
    const line = slider.nextElementSibling;
    assert.equal(slider.getAttribute('aria-valuetext'), '0:02,6');
    for (const [i, key] of keys.entries()) {
      // Other keys are the engine's own.
      assert.equal(press(slider, key), key.startsWith('Page'), key);
      assert.deepEqual([Number(slider.value), slider.getAttribute('aria-valuetext'), line.textContent],
        [...after[i], after[i][1]], `${length} s, ${keys.slice(0, i + 1).join(' ')}`);
    }
  }

  // The trim's ends read the same way, and a page step is stored as a drag's release is.
  const { studio } = fakeStudio({ probe: { durationSec: 100.5, hasAudio: true } });
  const editor = createMediaEditor({ studio, platform: {}, id: 'j1' });
  const { start, end } = inputs(editor);
  assert.deepEqual([start, end].map((input) => input.getAttribute('aria-valuetext')), ['0:00,0', '1:40,5']);
  press(end, 'PageDown');
  assert.equal(Number(end.value), 90.5);
  assert.equal(end.getAttribute('aria-valuetext'), '1:30,5');
  assert.deepEqual(studio.calls, [['setTrim', 'j1', { startSec: 0, endSec: 90.5 }]]);
});

test('the cover picture is always the frame at the slider, which a repaint for anything else keeps', async () => {
  const { studio, job } = fakeStudio();
  const editor = createMediaEditor({ studio, platform: {}, id: 'j1' });
  const slider = editor.cover.querySelector('input[type="range"]');
  const picture = editor.cover.querySelector('img.cover-frame');
  const waiting = editor.cover.querySelector('.cover-frame.is-loading');
  const use = [...editor.cover.querySelectorAll('button')].find((b) => b.textContent === 'Usar este cuadro');
  const asked = () => studio.requests.map((r) => r.at);
  assert.deepEqual(asked(), [], 'nothing is made for a closed panel');

  editor.cover.open = true;
  editor.cover.dispatchEvent(new Event('toggle'));
  assert.deepEqual(asked(), [6], 'opening asks for the frame at the slider');
  assert.equal(waiting.hidden, false, 'an empty frame holds the place meanwhile');
  studio.requests[0].resolve(bytesOf('f 6'));
  await flush();
  assert.equal(await shownText(picture), 'f 6');
  assert.equal(waiting.hidden, true);

  // Moved to 20 s; the cover is taken at once, before the slider's pause is over.
  move(slider, 20);
  use.click();
  await flush();
  assert.deepEqual(asked(), [6, 20]);
  assert.deepEqual(studio.calls, [['setCover', 'j1', { type: 'frame', atSec: 20 }]]);
  studio.requests[1].resolve(bytesOf('f 20'));
  await flush();

  // A new clip repaints the job: the slider keeps 20 s and nothing is made again.
  job.trim = { startSec: 0, endSec: 50 };
  editor.update(job);
  assert.equal(slider.value, '20');
  job.cover = { type: 'frame', atSec: 20 };
  editor.update(job);
  assert.deepEqual(asked(), [6, 20]);
  assert.equal(await shownText(picture), 'f 20');

  // A clip that moves the cover moves the slider, and the picture follows; a failed frame is
  // asked again on the next repaint.
  job.trim = { startSec: 30, endSec: 50 };
  job.cover = { type: 'frame', atSec: 30 };
  editor.update(job);
  assert.equal(slider.value, '30');
  assert.deepEqual(asked(), [6, 20, 30]);
  studio.requests[2].reject(new Error('ffmpeg falló'));
  await flush();
  assert.equal(await shownText(picture), 'f 20', 'a failure keeps the picture it had');
  editor.update(job);
  assert.deepEqual(asked(), [6, 20, 30, 30]);
});

test('cover buttons, a cancelled picker, and what update shows per status', async () => {
  let picked = null;
  const { studio, job } = fakeStudio({ cover: { type: 'frame', atSec: 12 } });
  const platform = { pickImage: async () => picked };
  const editor = createMediaEditor({ studio, platform, id: 'j1' });
  const button = (text) => [...editor.cover.querySelectorAll('button')].find((b) => b.textContent === text);
  for (const text of ['Usar este cuadro', 'Subir imagen', 'Portada automática']) {
    assert.match(button(text).className, /^ds-btn ds-btn-sm ds-btn-(ghost|secondary)$/);
  }
  button('Subir imagen').click();
  await flush();
  assert.deepEqual(studio.calls, [], 'a cancelled picker changes nothing');
  picked = '/fotos/a.png';
  button('Subir imagen').click();
  await flush();
  button('Usar este cuadro').click();
  await flush();
  button('Portada automática').click();
  await flush();
  assert.deepEqual(studio.calls, [
    ['setCover', 'j1', { type: 'image', path: '/fotos/a.png' }],
    ['setCover', 'j1', { type: 'frame', atSec: 12 }],
    ['setCover', 'j1', null],
  ]);

  const view = () => ({
    trim: !editor.trim.hidden,
    cover: !editor.cover.hidden,
    later: !editor.later.hidden,
    trimSummary: editor.trim.querySelector('summary').textContent,
    coverSummary: editor.cover.querySelector('summary').textContent,
    automatic: !button('Portada automática').hidden,
  });
  const cases = [
    [{ status: 'draft', trim: { startSec: 10, endSec: 20 } }, { trim: true, cover: true, later: false, trimSummary: 'Recortar inicio y final · se subirá 0:10,0', coverSummary: 'Portada elegida', automatic: true }],
    [{ status: 'cancelled', trim: null, cover: null }, { trim: true, cover: true, later: false, trimSummary: 'Recortar inicio y final', coverSummary: 'Elegir portada', automatic: false }],
    [{ status: 'converting' }, { trim: false, cover: false, later: true, trimSummary: 'Recortar inicio y final', coverSummary: 'Elegir portada', automatic: false }],
    [{ status: 'error' }, { trim: false, cover: false, later: false, trimSummary: 'Recortar inicio y final', coverSummary: 'Elegir portada', automatic: false }],
    [{ status: 'done', cover: { type: 'frame', atSec: 30 } }, { trim: false, cover: true, later: false, trimSummary: 'Recortar inicio y final', coverSummary: 'Cambiar portada', automatic: false }],
  ];
  for (const [fields, expected] of cases) {
    Object.assign(job, fields);
    editor.update(job);
    assert.deepEqual(view(), expected, JSON.stringify(fields));
  }
  // A done job's slider runs over the whole video; previews show the stored picture.
  const slider = editor.cover.querySelector('input[type="range"]');
  assert.deepEqual([slider.min, slider.max, slider.value], ['0', '59.5', '30']);
  const previews = editor.cover.querySelector('.previews');
  assert.equal(previews.hidden, true);
  studio.images.set('j1', { poster: bytesOf('p') });
  editor.update(job);
  assert.equal(previews.hidden, false);
  const tv = previews.querySelector('.device.tv img');
  assert.equal(tv.alt, 'Portada en la tv');
  assert.equal(await shownText(tv), 'p');
  assert.equal(previews.querySelector('.device.phone .device-title').textContent, 'Mi video');
  const made = urls.made.length;
  editor.update(job);
  assert.equal(urls.made.length, made, 'the same bytes are not shown twice');
  studio.images.set('j1', { poster: bytesOf('p'), cover: bytesOf('c') });
  editor.update(job);
  assert.equal(await shownText(tv), 'c');
  assert.equal(urls.revoked.length, 2, 'both previews released their old address');
});
