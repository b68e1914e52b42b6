// The subtitles controller: the model consent, and the editor of a video's Spanish subtitles on
// the service, shown as its own dialog or inside a container (the drawer's "Subtítulos" tab).
// One sheet element serves both and shows one video at a time; an answer that arrives for a
// video no longer shown is dropped.

import { isConflict } from '../core/subtitle-sync.js';
import { formatTime, parseVtt, rewriteVtt, serializeVtt } from '../core/vtt.js';
import { createModelConsent } from '../widgets/model-consent.js';
import { button } from '../ui/button.js';
import { h, uid } from '../ui/dom.js';

const ID = 'subtitles-editor';

export const SUBTITLES_TEXTS = {
  title: 'Subtítulos en español',
  loading: 'Cargando desde Mirelo…',
  offline: (reason) => `No pudimos leer la versión de Mirelo (${reason}). `,
  offlineCopy: 'Estás viendo la copia de este computador.',
  offlineNone: 'Cierra y vuelve a intentarlo.',
  unreadable: 'Este video tiene subtítulos que Studio no puede mostrar. Importa un .vtt para reemplazarlos, o quítalos.',
  none: 'Este video no tiene subtítulos. Puedes importar un archivo .vtt.',
  local: 'Mirelo no tiene subtítulos de este video: esta es la copia de este computador. Al guardar se suben. ',
  server: 'Corrige el texto y guarda. ',
  hint: 'Si borras todo el texto de una línea, esa línea desaparece.',
  conflictTitle: 'Alguien cambió estos subtítulos',
  conflictText: 'Mientras los tenías abiertos, se modificaron en Mirelo (en el panel o desde otro computador). Si cargas esa versión, se pierde lo que no hayas guardado aquí.',
  loadTheirs: 'Cargar la versión de Mirelo',
  overwrite: 'Sobrescribir',
  overwriteSave: 'Sobrescribir con la mía',
  overwriteRemove: 'Quitarlos igual',
  confirmSave: 'Sí, reemplazar la de Mirelo',
  confirmRemove: 'Sí, quitar de Mirelo',
  save: 'Guardar subtítulos',
  import: 'Importar .vtt',
  remove: 'Quitar subtítulos',
  close: 'Cerrar',
  saved: 'Guardado en Mirelo.',
  imported: 'Importado y guardado en Mirelo.',
  removed: 'Quitados de Mirelo.',
  notSaved: 'Tus cambios todavía no se guardaron.',
  notRemoved: 'Todavía no se quitaron.',
};

const T = SUBTITLES_TEXTS;

// A cue time as people read it: 00:01:02.500 is 1:02,5; an hour or more keeps its hours.
export function shortTime(seconds) {
  return formatTime(seconds)
    .replace(/^00:0?/, '')
    .replace(/\.(\d)\d\d$/, ',$1');
}

const setLabel = (btn, text) => {
  btn.querySelector('.ds-btn-label').textContent = text;
};

const setVariant = (btn, from, to) => {
  btn.classList.remove(`ds-btn-${from}`);
  btn.classList.add(`ds-btn-${to}`);
};

// studio: the hub (openSubtitles, saveSubtitles, removeSubtitles, and the consent's
// speechStatus, downloadModel). platform: the page's platform object (pickSubtitles).
export function createSubtitles({ studio, platform, root = document.body } = {}) {
  const consent = createModelConsent({ studio, root });

  const note = h('p', { class: 'muted small' });
  const list = h('ol', { class: 'cues' });
  const message = h('p', { class: 'error', role: 'alert' });
  const explanation = h('p', { class: 'small' });
  const loadTheirs = button({ label: T.loadTheirs, variant: 'primary', onClick: () => run(fetchCurrent) });
  const overwrite = button({ label: T.overwrite, variant: 'secondary', onClick: () => overwriteClick() });
  const conflictBox = h('div', { class: 'conflict', role: 'alert', hidden: true },
    h('h3', {}, T.conflictTitle),
    explanation,
    h('div', { class: 'actions' }, loadTheirs, overwrite));
  const save = button({ label: T.save, variant: 'primary', onClick: () => run(() => attempt(send(serializeVtt(cues), T.saved))) });
  const importButton = button({ label: T.import, variant: 'secondary', onClick: () => run(importFile) });
  const remove = button({ label: T.remove, variant: 'danger', onClick: () => removeClick() });
  const closeButton = button({ label: T.close, variant: 'ghost', onClick: () => closeDialog() });
  const sheet = h('div', { class: 'subs-editor' },
    note,
    list,
    message,
    conflictBox,
    h('div', { class: 'actions' }, save, importButton, remove, closeButton));
  const dialog = h('dialog', { id: ID, class: 'ds ds-modal', 'aria-labelledby': `${ID}-title` },
    h('h2', { class: 'ds-modal-title', id: `${ID}-title` }, T.title));
  root.append(dialog);

  const actionButtons = [save, importButton, remove, loadTheirs, overwrite];

  let current = null;
  let cues = [];
  // The save or removal a conflict interrupted, to be redone with force.
  let pending = null;
  let removeArmed = false;
  let overwriteArmed = false;

  function learn(has) {
    if (has === current.remote) return;
    current.remote = has;
    current.onChange?.(has);
  }

  function row(cue) {
    const id = uid('cue');
    const area = h('textarea', { id, class: 'ds-input ds-textarea', rows: 2 });
    area.value = cue.text;
    // The text area writes straight into its cue; an emptied cue is dropped on save.
    area.addEventListener('input', () => {
      cue.text = area.value;
    });
    return h('li', {},
      h('label', { class: 'muted small cue-time', for: id }, `${shortTime(cue.start)} – ${shortTime(cue.end)}`),
      area);
  }

  function noteText() {
    const has = cues.length > 0;
    if (current.source === 'offline') return T.offline(current.error) + (has ? T.offlineCopy : T.offlineNone);
    if (!has) return current.remote ? T.unreadable : T.none;
    if (current.source === 'local') return T.local + T.hint;
    return T.server + T.hint;
  }

  function disarmRemove() {
    removeArmed = false;
    setLabel(remove, T.remove);
  }

  function disarmOverwrite(label) {
    overwriteArmed = false;
    setLabel(overwrite, label);
    setVariant(overwrite, 'danger', 'secondary');
  }

  function paint() {
    list.replaceChildren(...cues.map(row));
    const has = cues.length > 0;
    list.hidden = !has;
    save.hidden = !has;
    importButton.hidden = false;
    remove.hidden = !current.remote;
    disarmRemove();
    conflictBox.hidden = true;
    pending = null;
    disarmOverwrite(T.overwrite);
    note.textContent = noteText();
  }

  async function fetchCurrent() {
    const mine = current;
    const opened = await studio.openSubtitles(mine.slug, mine.videoId);
    if (current !== mine) return;
    mine.base = opened.base;
    mine.source = opened.source;
    mine.error = opened.error;
    if (opened.source !== 'offline') learn(opened.source === 'server');
    cues = opened.text ? parseVtt(opened.text) : [];
    paint();
    list.scrollTop = 0;
  }

  // Every button but "Cerrar": one action at a time, its failure shown in the message line.
  async function run(action) {
    const mine = current;
    message.textContent = '';
    for (const btn of actionButtons) btn.disabled = true;
    try {
      await action();
    } catch (err) {
      if (current === mine) message.textContent = err?.message || String(err);
    } finally {
      for (const btn of actionButtons) btn.disabled = false;
      // After a conflict the safe way out gets the focus.
      if (!conflictBox.hidden && !overwriteArmed) loadTheirs.focus();
    }
  }

  function showConflict(action) {
    pending = action;
    explanation.textContent = T.conflictText;
    disarmOverwrite(action.removes ? T.overwriteRemove : T.overwriteSave);
    conflictBox.hidden = false;
    save.hidden = true;
    importButton.hidden = true;
    remove.hidden = true;
    note.textContent = action.removes ? T.notRemoved : T.notSaved;
  }

  // Runs a save or removal without force; the conflict becomes the person's choice.
  async function attempt(action) {
    const mine = current;
    try {
      await action(false);
    } catch (err) {
      if (!isConflict(err)) throw err;
      if (current === mine) showConflict(action);
    }
  }

  function send(text, done) {
    const mine = current;
    return async (force) => {
      const { base } = await studio.saveSubtitles(mine.slug, mine.videoId, text, { base: mine.base, force });
      if (current !== mine) return;
      mine.base = base;
      mine.source = 'server';
      learn(true);
      cues = parseVtt(text);
      paint();
      note.textContent = done;
    };
  }

  function removal() {
    const mine = current;
    const action = async (force) => {
      await studio.removeSubtitles(mine.slug, mine.videoId, { base: mine.base, force });
      if (current !== mine) return;
      mine.base = { text: null, etag: null };
      mine.source = 'server';
      learn(false);
      cues = [];
      paint();
      note.textContent = T.removed;
    };
    action.removes = true;
    return action;
  }

  async function importFile() {
    const text = await platform.pickSubtitles();
    if (text === null || text === undefined) return;
    // What goes up, and what the save checks, is the file as Studio writes it: the editor then
    // shows exactly what viewers get, and no untimed cue from elsewhere is kept.
    await attempt(send(rewriteVtt(text), T.imported));
  }

  function removeClick() {
    if (!removeArmed) {
      removeArmed = true;
      setLabel(remove, T.confirmRemove);
      return;
    }
    run(() => attempt(removal()));
  }

  function overwriteClick() {
    if (!pending) return;
    if (!overwriteArmed) {
      overwriteArmed = true;
      setLabel(overwrite, pending.removes ? T.confirmRemove : T.confirmSave);
      setVariant(overwrite, 'secondary', 'danger');
      return;
    }
    const action = pending;
    run(() => action(true));
  }

  function start(target, { slug, videoId, remote, onChange } = {}, inDialog) {
    current = { slug, videoId, remote: Boolean(remote), onChange, base: null, source: null, error: null };
    cues = [];
    pending = null;
    message.textContent = '';
    list.replaceChildren();
    list.hidden = true;
    save.hidden = true;
    importButton.hidden = true;
    remove.hidden = true;
    conflictBox.hidden = true;
    disarmRemove();
    disarmOverwrite(T.overwrite);
    note.textContent = T.loading;
    closeButton.hidden = !inDialog;
    target.append(sheet);
  }

  function edit(options) {
    start(dialog, options, true);
    if (!dialog.open) dialog.showModal();
    return run(fetchCurrent);
  }

  function mount(container, options) {
    if (dialog.open) dialog.close();
    start(container, options, false);
    return run(fetchCurrent);
  }

  function closeDialog() {
    if (dialog.open) dialog.close();
  }

  function close() {
    consent.close();
    closeDialog();
  }

  return { ensureModel: () => consent.ensureModel(), edit, mount, close, element: sheet, dialog };
}
