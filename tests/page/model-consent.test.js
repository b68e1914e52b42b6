// The speech model's consent dialog under happy-dom, with a stand-in hub whose download the
// test drives: its states, the percent text, a failure and a retry, Escape, and one answer.
import { test } from 'node:test';
import assert from 'node:assert/strict';

import { installDom } from '../support/dom.js';

const { createModelConsent } = await import('../../src/widgets/model-consent.js');

// A hub whose model is absent until a download succeeds; each download waits for the test.
function fakeStudio({ model = false } = {}) {
  const downloads = [];
  const studio = {
    statusCalls: 0,
    async speechStatus() {
      studio.statusCalls += 1;
      return { engine: true, model };
    },
    downloadModel({ signal, onProgress }) {
      return new Promise((resolve, reject) => {
        const run = {
          signal,
          progress: onProgress,
          finish: () => { model = true; resolve(); },
          fail: (err) => reject(err),
        };
        signal.addEventListener('abort', () => reject(new DOMException('Cancelado', 'AbortError')), { once: true });
        downloads.push(run);
      });
    },
  };
  return { studio, downloads };
}

async function setup(t, options) {
  const cleanup = installDom();
  t.after(cleanup);
  const { studio, downloads } = fakeStudio(options);
  const consent = createModelConsent({ studio });
  const dialog = document.getElementById('model-consent');
  const [accept, second] = dialog.querySelectorAll('.actions button');
  const bar = dialog.querySelector('progress');
  const status = dialog.querySelector('[role="status"]');
  const look = () => ({
    open: dialog.open,
    accept: !accept.disabled,
    second: second.textContent,
    bar: bar.hidden ? null : bar.value,
    status: status.textContent,
    error: status.classList.contains('error'),
  });
  const tick = () => new Promise((resolve) => setTimeout(resolve, 0));
  return { consent, dialog, accept, second, bar, status, look, downloads, studio, tick };
}

test('the dialog as built: texts, names and the kit\'s classes', async (t) => {
  const { dialog, accept, second, bar, status } = await setup(t);
  assert.equal(dialog.tagName, 'DIALOG');
  assert.equal(dialog.className, 'ds ds-modal');
  assert.equal(dialog.parentElement, document.body);
  const title = document.getElementById('model-consent-title');
  assert.equal(title.textContent, 'Subtítulos automáticos');
  assert.equal(dialog.getAttribute('aria-labelledby'), title.id);
  // The dialog is no Tab stop of its own: Tab goes between its buttons only.
  assert.equal(dialog.getAttribute('tabindex'), '-1');
  assert.deepEqual([...dialog.querySelectorAll('p:not([role])')].map((p) => [p.className, p.textContent]), [
    ['ds-modal-text', 'Para escribir los subtítulos, Studio necesita descargar una sola vez un modelo de voz de 148 MB desde huggingface.co (ggerganov/whisper.cpp).'],
    ['ds-modal-text', 'Funciona en este computador: el audio de tus videos no se envía a ningún servicio. Transcribir toma un rato y usa el procesador con prioridad baja.'],
    ['muted small', 'Los subtítulos automáticos se equivocan a veces, sobre todo con nombres y citas. Revísalos antes de publicar.'],
  ]);
  assert.equal(bar.getAttribute('aria-label'), 'Descarga del modelo');
  assert.equal(Number(bar.max), 1);
  assert.equal(status.className, 'muted small');
  assert.deepEqual([accept.className, accept.textContent], ['ds-btn ds-btn-primary ds-btn-md', 'Descargar 148 MB']);
  assert.deepEqual([second.className, second.textContent], ['ds-btn ds-btn-ghost ds-btn-md', 'Ahora no']);
  assert.equal(dialog.open, false);
});

test('a model already there answers true without showing anything', async (t) => {
  const { consent, dialog } = await setup(t, { model: true });
  assert.equal(await consent.ensureModel(), true);
  assert.equal(dialog.open, false);
});

test('asking, downloading with its percent, a failure, a retry and success', async (t) => {
  const { consent, accept, look, downloads, tick } = await setup(t);
  const answer = consent.ensureModel();
  await tick();
  assert.deepEqual(look(), { open: true, accept: true, second: 'Ahora no', bar: null, status: '', error: false });

  accept.click();
  assert.deepEqual(look(), { open: true, accept: false, second: 'Cancelar', bar: 0, status: 'Descargando…', error: false });
  for (const [fraction, text] of [[0.004, 'Descargando… 0 %'], [0.419, 'Descargando… 41 %'], [0.999, 'Descargando… 99 %'], [1, 'Descargando… 100 %']]) {
    downloads[0].progress(fraction);
    assert.deepEqual([look().bar, look().status], [fraction, text]);
  }
  downloads[0].progress(NaN);
  assert.equal(look().status, 'Descargando… 100 %');

  downloads[0].fail(new Error('La descarga llegó dañada. Inténtalo otra vez.'));
  await tick();
  assert.deepEqual(look(), {
    open: true, accept: true, second: 'Cancelar', bar: 1,
    status: 'No se pudo descargar: La descarga llegó dañada. Inténtalo otra vez.', error: true,
  });

  accept.click();
  assert.deepEqual(look(), { open: true, accept: false, second: 'Cancelar', bar: 0, status: 'Descargando…', error: false });
  assert.equal(downloads.length, 2);
  assert.notEqual(downloads[1].signal, downloads[0].signal);
  downloads[1].finish();
  assert.equal(await answer, true);
  assert.equal(look().open, false);
  assert.equal(downloads[1].signal.aborted, false);
  // The model stays: the next ask answers at once.
  assert.equal(await consent.ensureModel(), true);
});

test('a failure without a message shows the error itself', async (t) => {
  const { consent, accept, look, downloads, tick } = await setup(t);
  consent.ensureModel();
  await tick();
  accept.click();
  downloads[0].fail('sin red');
  await tick();
  assert.equal(look().status, 'No se pudo descargar: sin red');
});

test('Escape or the second button closes: the download stops and the answer is false', async (t) => {
  const closes = [
    ['Escape while downloading', true, (s) => s.dialog.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true, cancelable: true }))],
    ['the browser\'s cancel while downloading', true, (s) => s.dialog.dispatchEvent(new Event('cancel', { cancelable: true }))],
    ['"Cancelar" while downloading', true, (s) => s.second.click()],
    ['"Ahora no" before accepting', false, (s) => s.second.click()],
    ['the owner\'s close', true, (s) => s.consent.close()],
  ];
  for (const [name, accepted, close] of closes) {
    await t.test(name, async (tt) => {
      const s = await setup(tt);
      const answer = s.consent.ensureModel();
      await s.tick();
      if (accepted) s.accept.click();
      close(s);
      assert.equal(await answer, false);
      assert.equal(s.dialog.open, false);
      if (accepted) {
        assert.equal(s.downloads[0].signal.aborted, true);
        // A late progress of the stopped download changes nothing.
        s.downloads[0].progress(0.5);
        assert.equal(s.status.textContent, 'Descargando…');
      }
      // Asking again starts from the asking state.
      const again = s.consent.ensureModel();
      await s.tick();
      assert.deepEqual(s.look(), { open: true, accept: true, second: 'Ahora no', bar: null, status: '', error: false });
      s.second.click();
      assert.equal(await again, false);
    });
  }
});

test('a second ask while the dialog is open shares the answer, given once', async (t) => {
  const { consent, accept, downloads, tick, studio } = await setup(t);
  const first = consent.ensureModel();
  const second = consent.ensureModel();
  await tick();
  const third = consent.ensureModel();
  accept.click();
  downloads[0].finish();
  assert.deepEqual(await Promise.all([first, second, third]), [true, true, true]);
  assert.equal(downloads.length, 1);
  assert.ok(studio.statusCalls <= 2);
  consent.close();
  assert.equal(await first, true);
});
