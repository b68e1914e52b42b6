// The speech model's consent: the model is downloaded only after the person agrees in this
// dialog, which then shows the download and lets it be cancelled or tried again.

import { MODEL } from '../core/speech.js';
import { button } from '../ui/button.js';
import { h, setMeasuredText } from '../ui/dom.js';

const ID = 'model-consent';
export const CONSENT_TEXTS = {
  title: 'Subtítulos automáticos',
  need: `Para escribir los subtítulos, Studio necesita descargar una sola vez un modelo de voz de ${MODEL.megabytes} MB desde ${MODEL.source}.`,
  local: 'Funciona en este computador: el audio de tus videos no se envía a ningún servicio. Transcribir toma un rato y usa el procesador con prioridad baja.',
  review: 'Los subtítulos automáticos se equivocan a veces, sobre todo con nombres y citas. Revísalos antes de publicar.',
  bar: 'Descarga del modelo',
  accept: `Descargar ${MODEL.megabytes} MB`,
  later: 'Ahora no',
  cancel: 'Cancelar',
  downloading: 'Descargando…',
  percent: (fraction) => `Descargando… ${Math.floor(fraction * 100)} %`,
  failed: (err) => `No se pudo descargar: ${err?.message || err}`,
};

const setLabel = (btn, text) => {
  btn.querySelector('.ds-btn-label').textContent = text;
};

// The dialog and the parts that change as it asks and downloads; the two buttons call
// `onAccept` and `onDismiss`.
function buildConsentDialog({ onAccept, onDismiss }) {
  const status = h('p', { class: 'muted small', role: 'status' });
  const need = h('p', { class: 'ds-modal-text' });
  setMeasuredText(need, CONSENT_TEXTS.need);
  const bar = h('progress', { max: 1, value: 0, 'aria-label': CONSENT_TEXTS.bar, hidden: true });
  const accept = button({ label: CONSENT_TEXTS.accept, variant: 'primary', onClick: onAccept });
  // As in the kit's confirmations, the dialog opens on the harmless choice: a stray Enter
  // must not start a download of this size.
  const dismiss = button({ label: CONSENT_TEXTS.later, variant: 'ghost', autofocus: true, onClick: onDismiss });
  // tabindex -1: the web view would otherwise make the dialog itself a Tab stop before its buttons.
  const dialog = h('dialog', { id: ID, class: 'ds ds-modal', tabindex: '-1', 'aria-labelledby': `${ID}-title` },
    h('h2', { class: 'ds-modal-title', id: `${ID}-title` }, CONSENT_TEXTS.title),
    need,
    h('p', { class: 'ds-modal-text' }, CONSENT_TEXTS.local),
    h('p', { class: 'muted small' }, CONSENT_TEXTS.review),
    bar,
    status,
    h('div', { class: 'actions' }, accept, dismiss));
  return { dialog, status, bar, accept, dismiss };
}

// Any close (the second button, Escape, the owner) stops a download (`stop`). A close event that
// comes after the dialog was opened again belongs to the earlier ask.
function wireClosing(dialog, { stop, close }) {
  dialog.addEventListener('close', () => {
    if (!dialog.open) stop();
  });
  // Escape closes through the same path whether the browser sends "cancel" or only the key.
  dialog.addEventListener('cancel', (event) => {
    event.preventDefault();
    close();
  });
  dialog.addEventListener('keydown', (event) => {
    if (event.key !== 'Escape') return;
    event.preventDefault();
    close();
  });
}

// The parts as a new ask begins (the offer, nothing downloading) or while the model downloads
// (the bar shows, and the second button cancels).
function showAsk({ accept, dismiss, bar, status }, downloading) {
  accept.disabled = downloading;
  setLabel(dismiss, downloading ? CONSENT_TEXTS.cancel : CONSENT_TEXTS.later);
  bar.hidden = !downloading;
  bar.value = 0;
  status.classList.remove('error');
  status.textContent = downloading ? CONSENT_TEXTS.downloading : '';
}

// A progress fraction from the host, where it is a number.
function showProgress({ bar, status }, value) {
  const fraction = Number(value);
  if (!Number.isFinite(fraction)) return;
  const shown = Math.min(1, Math.max(0, fraction));
  bar.value = shown;
  setMeasuredText(status, CONSENT_TEXTS.percent(shown));
}

// A failed download, which can be tried again.
function showFailure({ accept, status }, err) {
  status.classList.add('error');
  status.textContent = CONSENT_TEXTS.failed(err);
  accept.disabled = false;
}

// studio: the hub (speechStatus, downloadModel). Builds its one dialog in `root`.
export function createModelConsent({ studio, root = document.body } = {}) {
  const parts = buildConsentDialog({ onAccept: () => download(), onDismiss: () => close() });
  const { dialog } = parts;
  root.append(dialog);

  // The caller's promise while the dialog asks; it settles once.
  let pending = null;
  let controller = null;

  function settle(value) {
    const held = pending;
    pending = null;
    held?.resolve(value);
  }

  wireClosing(dialog, { stop: () => stop(), close: () => close() });

  async function download() {
    if (!pending || controller) return;
    const ctrl = new AbortController();
    controller = ctrl;
    showAsk(parts, true);
    const current = () => controller === ctrl && !ctrl.signal.aborted;
    try {
      await studio.downloadModel({
        signal: ctrl.signal,
        onProgress: (value) => {
          if (current()) showProgress(parts, value);
        },
      });
      if (!current()) return;
      controller = null;
      settle(true);
      close();
    } catch (err) {
      if (!current()) return;
      controller = null;
      showFailure(parts, err);
    }
  }

  // True when the model is there, after asking for consent and downloading it when needed. A
  // call while the dialog already asks shares its answer.
  async function ensureModel() {
    if (pending) return pending.promise;
    const { model } = await studio.speechStatus();
    if (model) return true;
    if (pending) return pending.promise;
    let resolve;
    const promise = new Promise((done) => {
      resolve = done;
    });
    pending = { promise, resolve };
    showAsk(parts, false);
    if (!dialog.open) dialog.showModal();
    return promise;
  }

  function stop() {
    controller?.abort();
    controller = null;
    settle(false);
  }

  function close() {
    stop();
    if (dialog.open) dialog.close();
  }

  return { ensureModel, close, element: dialog };
}
