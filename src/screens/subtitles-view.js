// The subtitles controller: the model consent, and the editor of a video's Spanish subtitles on
// the service, shown as its own dialog or inside a container (the drawer's "Subtítulos" tab).
// One sheet element serves both and shows one video at a time; an answer that arrives for a
// video no longer shown is dropped.

import { isConflict } from '../core/subtitle-sync.js';
import { checkVtt, editVtt, formatTime, parseVtt } from '../core/vtt.js';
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

const shown = (el) => !el.hidden && !el.disabled && !el.closest('[hidden]');

// Whether the focus fell to nothing: the page's body, or an element gone or hidden.
const focusLost = () => {
  const { activeElement: at } = document;
  return !at || at === document.body || !at.isConnected || Boolean(at.closest('[hidden]'));
};

const setLabel = (btn, text) => {
  btn.querySelector('.ds-btn-label').textContent = text;
};

const setVariant = (btn, from, to) => {
  btn.classList.remove(`ds-btn-${from}`);
  btn.classList.add(`ds-btn-${to}`);
};

// The editor's sheet: the note, the cues, the message line, the conflict's box and the actions.
// `on` gives the buttons' handlers.
function buildSheet(on) {
  const ui = {
    // tabindex -1: after an action that hid its own button, the focus goes here, to what happened.
    note: h('p', { class: 'muted small', tabindex: '-1' }),
    list: h('ol', { class: 'cues' }),
    message: h('p', { class: 'error', role: 'alert' }),
    explanation: h('p', { class: 'small' }),
    loadTheirs: button({ label: T.loadTheirs, variant: 'primary', onClick: on.loadTheirs }),
    overwrite: button({ label: T.overwrite, variant: 'secondary', onClick: on.overwrite }),
    save: button({ label: T.save, variant: 'primary', onClick: on.save }),
    importButton: button({ label: T.import, variant: 'secondary', onClick: on.import }),
    remove: button({ label: T.remove, variant: 'danger', onClick: on.remove }),
    closeButton: button({ label: T.close, variant: 'ghost', onClick: on.close }),
  };
  ui.conflictBox = h('div', { class: 'conflict', role: 'alert', hidden: true },
    h('h3', {}, T.conflictTitle),
    ui.explanation,
    h('div', { class: 'actions' }, ui.loadTheirs, ui.overwrite));
  ui.sheet = h('div', { class: 'subs-editor' },
    ui.note,
    ui.list,
    ui.message,
    ui.conflictBox,
    h('div', { class: 'actions' }, ui.save, ui.importButton, ui.remove, ui.closeButton));
  ui.actionButtons = [ui.save, ui.importButton, ui.remove, ui.loadTheirs, ui.overwrite];
  return ui;
}

// One cue: its times and a text area that writes straight into it (an emptied cue is dropped on
// save).
function cueRow(cue) {
  const id = uid('cue');
  const area = h('textarea', { id, class: 'ds-input ds-textarea', rows: 2 });
  area.value = cue.text;
  area.addEventListener('input', () => {
    cue.text = area.value;
  });
  return h('li', {},
    h('label', { class: 'muted small cue-time', for: id }, `${shortTime(cue.start)} – ${shortTime(cue.end)}`),
    area);
}

// The editor's state and what it does with the service. `ed.current` is the video being edited
// (an answer for another one is dropped), `ed.loaded` the text its cues were read from (a save
// writes that text with only the person's changes), `ed.cues` its cues, `ed.pending` the save or
// removal a conflict interrupted (redone with force when the person chooses so).
function createEditor({ studio, ui }) {
  const ed = { studio, ui, current: null, loaded: null, cues: [], pending: null, removeArmed: false, overwriteArmed: false };

  // The text and cues the editor shows from now on.
  ed.show = (text) => {
    ed.loaded = text ?? null;
    ed.cues = text ? parseVtt(text) : [];
  };

  ed.learn = (has) => {
    if (has === ed.current.remote) return;
    ed.current.remote = has;
    ed.current.onChange?.(has);
  };

  ed.noteText = () => {
    const { current } = ed;
    const has = ed.cues.length > 0;
    if (current.source === 'offline') return T.offline(current.error) + (has ? T.offlineCopy : T.offlineNone);
    if (!has) return current.remote ? T.unreadable : T.none;
    if (current.source === 'local') return T.local + T.hint;
    return T.server + T.hint;
  };

  ed.disarmRemove = () => {
    ed.removeArmed = false;
    setLabel(ui.remove, T.remove);
  };

  ed.disarmOverwrite = (label) => {
    ed.overwriteArmed = false;
    setLabel(ui.overwrite, label);
    setVariant(ui.overwrite, 'danger', 'secondary');
  };

  ed.paint = () => {
    ui.list.replaceChildren(...ed.cues.map(cueRow));
    const has = ed.cues.length > 0;
    ui.list.hidden = !has;
    ui.save.hidden = !has;
    ui.importButton.hidden = false;
    ui.remove.hidden = !ed.current.remote;
    ed.disarmRemove();
    ui.conflictBox.hidden = true;
    ed.pending = null;
    ed.disarmOverwrite(T.overwrite);
    ui.note.textContent = ed.noteText();
  };

  ed.fetchCurrent = async () => {
    const mine = ed.current;
    const opened = await studio.openSubtitles(mine.slug, mine.videoId);
    if (ed.current !== mine) return;
    mine.base = opened.base;
    mine.source = opened.source;
    mine.error = opened.error;
    if (opened.source !== 'offline') ed.learn(opened.source === 'server');
    ed.show(opened.text);
    ed.paint();
    ui.list.scrollTop = 0;
  };

  // Every button but "Cerrar": one action at a time, its failure shown in the message line.
  // `from` is the button that ran it: a disabled or repainted element loses the focus, which
  // comes back to that button, or to the note when the action hid it (the note then says what
  // happened), never to the page's body.
  ed.run = async (action, from = null) => {
    const mine = ed.current;
    ui.message.textContent = '';
    for (const btn of ui.actionButtons) btn.disabled = true;
    try {
      await action();
    } catch (err) {
      if (ed.current === mine) ui.message.textContent = err?.message || String(err);
    } finally {
      for (const btn of ui.actionButtons) btn.disabled = false;
      // After a conflict the safe way out gets the focus.
      if (!ui.conflictBox.hidden && !ed.overwriteArmed) ui.loadTheirs.focus();
      else if (from && focusLost()) (shown(from) ? from : ui.note).focus();
    }
  };

  ed.showConflict = (action) => {
    ed.pending = action;
    ui.explanation.textContent = T.conflictText;
    ed.disarmOverwrite(action.removes ? T.overwriteRemove : T.overwriteSave);
    ui.conflictBox.hidden = false;
    ui.save.hidden = true;
    ui.importButton.hidden = true;
    ui.remove.hidden = true;
    ui.note.textContent = action.removes ? T.notRemoved : T.notSaved;
  };

  // Runs a save or removal without force; the conflict becomes the person's choice.
  ed.attempt = async (action) => {
    const mine = ed.current;
    try {
      await action(false);
    } catch (err) {
      if (!isConflict(err)) throw err;
      if (ed.current === mine) ed.showConflict(action);
    }
  };

  return ed;
}

// A save of `text` (force or not), shown with `done` once the service took it.
function sending(ed, text, done) {
  const mine = ed.current;
  return async (force) => {
    const { base } = await ed.studio.saveSubtitles(mine.slug, mine.videoId, text, { base: mine.base, force });
    if (ed.current !== mine) return;
    mine.base = base;
    mine.source = 'server';
    ed.learn(true);
    ed.show(text);
    ed.paint();
    ed.ui.note.textContent = done;
  };
}

// The removal of the video's subtitles (force or not).
function removal(ed) {
  const mine = ed.current;
  const action = async (force) => {
    await ed.studio.removeSubtitles(mine.slug, mine.videoId, { base: mine.base, force });
    if (ed.current !== mine) return;
    mine.base = { text: null, etag: null };
    mine.source = 'server';
    ed.learn(false);
    ed.show(null);
    ed.paint();
    ed.ui.note.textContent = T.removed;
  };
  action.removes = true;
  return action;
}

// studio: the hub (openSubtitles, saveSubtitles, removeSubtitles, and the consent's
// speechStatus, downloadModel). platform: the page's platform object (pickSubtitles).
export function createSubtitles({ studio, platform, root = document.body } = {}) {
  const consent = createModelConsent({ studio, root });
  const ui = buildSheet({
    loadTheirs: () => ed.run(ed.fetchCurrent, ui.loadTheirs),
    overwrite: () => overwriteClick(),
    save: () => ed.run(() => ed.attempt(sending(ed, editVtt(ed.loaded, ed.cues), T.saved)), ui.save),
    import: () => ed.run(importFile, ui.importButton),
    remove: () => removeClick(),
    close: () => closeDialog(),
  });
  const ed = createEditor({ studio, ui });
  // tabindex -1: the web view would otherwise make the dialog itself a Tab stop before its sheet.
  const dialog = h('dialog', { id: ID, class: 'ds ds-modal', tabindex: '-1', 'aria-labelledby': `${ID}-title` },
    h('h2', { class: 'ds-modal-title', id: `${ID}-title` }, T.title));
  root.append(dialog);

  async function importFile() {
    const text = await platform.pickSubtitles();
    if (text === null || text === undefined) return;
    // The file goes up as the person made it: its styles, regions, notes, cue settings and
    // markup are theirs, and viewers read them. Only the service's own rules are checked.
    checkVtt(text);
    await ed.attempt(sending(ed, text, T.imported));
  }

  function removeClick() {
    if (!ed.removeArmed) {
      ed.removeArmed = true;
      setLabel(ui.remove, T.confirmRemove);
      return;
    }
    ed.run(() => ed.attempt(removal(ed)), ui.remove);
  }

  function overwriteClick() {
    const action = ed.pending;
    if (!action) return;
    if (!ed.overwriteArmed) {
      ed.overwriteArmed = true;
      setLabel(ui.overwrite, action.removes ? T.confirmRemove : T.confirmSave);
      setVariant(ui.overwrite, 'secondary', 'danger');
      return;
    }
    ed.run(() => action(true), ui.overwrite);
  }

  function start(target, { slug, videoId, remote, onChange } = {}, inDialog) {
    ed.current = { slug, videoId, remote: Boolean(remote), onChange, base: null, source: null, error: null };
    ed.show(null);
    ed.pending = null;
    ui.message.textContent = '';
    ui.list.replaceChildren();
    ui.list.hidden = true;
    ui.save.hidden = true;
    ui.importButton.hidden = true;
    ui.remove.hidden = true;
    ui.conflictBox.hidden = true;
    ed.disarmRemove();
    ed.disarmOverwrite(T.overwrite);
    ui.note.textContent = T.loading;
    ui.closeButton.hidden = !inDialog;
    target.append(ui.sheet);
  }

  function edit(options) {
    start(dialog, options, true);
    if (!dialog.open) dialog.showModal();
    return ed.run(ed.fetchCurrent);
  }

  function mount(container, options) {
    if (dialog.open) dialog.close();
    start(container, options, false);
    return ed.run(ed.fetchCurrent);
  }

  function closeDialog() {
    if (dialog.open) dialog.close();
  }

  function close() {
    consent.close();
    closeDialog();
  }

  return { ensureModel: () => consent.ensureModel(), edit, mount, close, element: ui.sheet, dialog };
}
