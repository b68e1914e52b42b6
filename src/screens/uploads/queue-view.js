// The uploads panel ("Subidas"): one card per job in #queue, the selected job's side pane in
// #uploads-side with everything that can still be changed about it, the drop zone's size and
// the pick button's text, and the question about notifications. The composition root calls
// setupQueue once and then drives it: render() on every state event, progress(id) on a job's
// progress event, details(id) on a details event. Every action goes through the hub.

import { formatBytes } from '../../core/hls.js';
import { createDetailsPanel } from './details-panel.js';
import { toast as showToast } from '../../widgets/effects.js';
import { createGalleryPicker } from '../../widgets/gallery-picker.js';
import { announceChanges, createJobCard } from './job-card.js';
import { WHOLE_LIST, createListWindow } from './list-window.js';
import { createMediaEditor } from './media-editor.js';
import { createPublishControl } from '../../widgets/publish-control.js';
import { templateOptions } from '../../widgets/template-options.js';
import { guard, notice } from '../../widgets/ui.js';
import { h } from '../../ui/dom.js';

/** The status chip of each job status. */
export const STATUS = Object.freeze({
  draft: 'Por revisar',
  queued: 'En cola',
  converting: 'Convirtiendo',
  uploading: 'Subiendo',
  finalizing: 'Verificando',
  done: 'Listo',
  error: 'Error',
  cancelled: 'Cancelado',
});

/** Statuses of a job the queue is working on. */
export const PROCESSING = Object.freeze(['queued', 'converting', 'uploading', 'finalizing']);

const EDITABLE = ['draft', 'cancelled'];
const SAVING_ORIGINAL = ['pending', 'waiting', 'uploading'];
const CANCELLABLE = ['queued', 'converting', 'uploading'];

/** How long a first press of "Cancelar" stays armed. */
export const CANCEL_ARMED_MS = 6000;
/** After a failed background fetch, how long before the panel asks again. */
export const RETRY_MS = 30_000;

export const QUEUE_TEXTS = Object.freeze({
  cancel: 'Cancelar',
  cancelArmed: 'Sí, cancelar y perder lo avanzado',
  start: 'Convertir y subir',
  retry: 'Reintentar',
  remove: 'Quitar',
  discard: 'Descartar',
  pickFirst: 'Elegir videos',
  pickMore: 'Agregar videos',
  saved: 'Datos guardados',
  savedLater: 'Datos guardados. Se envían junto con el video.',
  template: 'Plantilla',
  noTemplate: 'Sin plantilla',
  rowsLater: 'Al terminar se agregará a las filas de la plantilla.',
  subsWanted: 'Generar subtítulos en español (automáticos)',
  subsReview: 'Revisar subtítulos',
  subsAdd: 'Agregar subtítulos (.vtt)',
  subsIncluded: 'Subtítulos en español incluidos. Revísalos: pueden tener errores.',
  tooBig: 'Supera el máximo de 50 GB por archivo.',
  noRoom: 'No te alcanza el espacio. El video se puede subir igual.',
  keepWhy: 'Es un respaldo del video tal como lo grabaste, para volver a convertirlo o descargarlo más adelante.',
});

/** The chip of a job: its status, or what a done job is still doing. */
export function chipText(job) {
  if (job?.status === 'done') {
    if (SAVING_ORIGINAL.includes(job.original?.status)) return 'Respaldando';
    if (job.published) return 'Publicado';
  }
  return STATUS[job?.status] ?? '';
}

/**
 * The job to select after a change of the queue: the selected one stays unless jobs were just
 * added and it is not a draft; else the first added draft, the first draft, the first job not
 * done, the first job, or none.
 */
export function chooseSelection(jobs, selected, added = []) {
  const list = Array.isArray(jobs) ? jobs.filter(Boolean) : [];
  const current = list.find((job) => job.id === selected);
  if (current && !(added.length > 0 && current.status !== 'draft')) return current.id;
  const pick = list.find((job) => added.includes(job.id) && job.status === 'draft')
    ?? list.find((job) => job.status === 'draft')
    ?? list.find((job) => job.status !== 'done')
    ?? list[0];
  return pick?.id ?? null;
}

/**
 * Which buttons a job shows. `publishNow`: the person chose "now" after the job was done;
 * `waiting`: its run waits for the network.
 */
export function buttonsFor(job, { publishNow = false, waiting = false } = {}) {
  const status = job?.status;
  const done = status === 'done';
  const publish = done && !job.published && (publishNow || job.publishPlan?.mode === 'now');
  const saving = done && SAVING_ORIGINAL.includes(job.original?.status);
  const failed = status === 'error' || status === 'cancelled';
  return {
    start: EDITABLE.includes(status),
    startText: status === 'draft' ? QUEUE_TEXTS.start : QUEUE_TEXTS.retry,
    saveNow: PROCESSING.includes(status) || (saving && !publish),
    publishNow: publish,
    // A finalize that waits for the network may wait for long: it can be ended too.
    cancel: CANCELLABLE.includes(status) || (status === 'finalizing' && waiting),
    remove: status === 'draft' || failed || (publish && !saving),
    removeText: failed ? QUEUE_TEXTS.discard : QUEUE_TEXTS.remove,
    finish: done && !publish && !saving,
    links: done,
  };
}

/** The question and the reason of the backup offer. */
export function offerTexts(offer) {
  const rest = offer.remaining === null || offer.remaining === undefined
    ? ''
    : ` (te quedan ${formatBytes(offer.remaining)})`;
  const question = `¿Guardar también el archivo original? Ocupará ${formatBytes(offer.bytes)} de tu espacio${rest}.`;
  let why = QUEUE_TEXTS.keepWhy;
  if (offer.tooBig) why = QUEUE_TEXTS.tooBig;
  else if (offer.noSpace) why = QUEUE_TEXTS.noRoom;
  return { question, why };
}

function setText(el, text) {
  const next = text === null || text === undefined ? '' : String(text);
  if (el.textContent !== next) el.textContent = next;
}

function setHidden(el, hidden) {
  if (el.hidden !== Boolean(hidden)) el.hidden = Boolean(hidden);
}

function setAttr(el, name, value) {
  if (el.getAttribute(name) !== value) el.setAttribute(name, value);
}

function setData(el, name, value) {
  if (el.dataset[name] !== value) el.dataset[name] = value;
}

// One background fetch per key at a time; after a failure the key is asked again only
// `retryMs` later, so a failing service is not asked on every state event.
function fetchOnce({ load, onLoaded, timers, retryMs = RETRY_MS }) {
  const marks = new Set();
  const pending = new Set();
  return {
    want(key) {
      if (marks.has(key)) return false;
      marks.add(key);
      Promise.resolve()
        .then(() => load(key))
        .then(
          (value) => {
            marks.delete(key);
            onLoaded(key, value);
          },
          () => {
            const timer = timers.setTimeout(() => {
              pending.delete(timer);
              marks.delete(key);
            }, retryMs);
            pending.add(timer);
          },
        );
      return true;
    },
    has: (key) => marks.has(key),
  };
}

// A job whose stages are still moving: its changes are told even while it has no card.
function live(job) {
  return PROCESSING.includes(job.status) || (job.status === 'done' && SAVING_ORIGINAL.includes(job.original?.status));
}

/**
 * studio: the state hub; platform: the platform object (openExternal, pickImage); subtitles:
 * the subtitles controller (ensureModel, edit); onPickMore: opens the video picker;
 * onShowLibrary: shows the library. Options for tests and the gallery: root (where the
 * panel's elements are looked up), timers, frame (runs a function before the next paint), idle
 * (runs a function in a task of its own, after the current one and the paint it leads to), run
 * (the action wrapper), toast.
 */
export function setupQueue({
  studio,
  platform,
  subtitles,
  onPickMore = () => {},
  onShowLibrary = () => {},
  root = document,
  timers = globalThis,
  frame = (fn) => globalThis.requestAnimationFrame(fn),
  idle = (fn) => timers.setTimeout(fn, 0),
  run = guard,
  toast = showToast,
}) {
  const find = (selector) => root.querySelector(selector);
  const queueEl = find('#queue');
  const side = find('#uploads-side');
  const cols = find('#uploads-cols');
  const listColumn = find('#uploads-list');
  const drop = find('#drop');
  const pick = find('#pick');
  const ask = find('#ask-notify');
  const template = find('#job-template') ?? document.getElementById('job-template');

  const doc = queueEl.ownerDocument;
  // The built cards, by job id: those of the list's range, and the selected job's wherever it is
  // (its side pane shows even when its card has scrolled away).
  const cards = new Map();
  // What outlives a card that leaves the range, by job id: every job seen (to tell the added
  // ones), measured heights, stage snapshots of moving jobs, unfolded stage lists, and a done
  // job's "now" in the publishing control.
  const known = new Set();
  const heights = new Map();
  const seen = new Map();
  const unfolded = new Set();
  const publishNow = new Set();
  // Which job a card element is.
  const ids = new WeakMap();
  let selected = null;
  let engine = false;

  const jobs = () => (Array.isArray(studio.state?.jobs) ? studio.state.jobs.filter(Boolean) : []);
  const exists = (id) => jobs().some((job) => job.id === id);

  const usage = fetchOnce({ timers, load: (slug) => studio.loadUsage(slug), onLoaded: () => render() });
  const templateFetch = fetchOnce({ timers, load: (slug) => studio.templates(slug), onLoaded: () => render() });
  const rows = fetchOnce({ timers, load: (slug) => studio.loadGalleries(slug), onLoaded: () => render() });

  find('#notify-yes')?.addEventListener('click', () => run(() => studio.setNotifications(true)));
  find('#notify-no')?.addEventListener('click', () => run(() => studio.setNotifications(false)));

  // The engine's answer comes once; until then no automatic subtitles are offered.
  Promise.resolve()
    .then(() => studio.speechStatus())
    .then((reply) => {
      engine = reply?.engine === true;
      if (engine && jobs().length) render();
    })
    .catch(() => {});

  // ---- Making a card and the selected job's side pane ----

  // A card in the list carries its head and stages only: the template's links, backup offer and
  // buttons belong to the side pane, which is built for the selected job alone, so scrolling a
  // long list builds no pane the person cannot see.
  const SIDE_PARTS = ['.job-links', '.keep', '.job-actions'];
  let cardModel = null;
  function cardCopy() {
    if (!cardModel) {
      cardModel = template.content.firstElementChild.cloneNode(true);
      for (const selector of SIDE_PARTS) cardModel.querySelector(selector).remove();
    }
    return cardModel.cloneNode(true);
  }

  function makeCard(job) {
    const id = job.id;
    const el = cardCopy();
    const part = (selector) => el.querySelector(selector);
    const card = {
      id,
      el,
      select: part('.job-select'),
      name: part('.job-name'),
      file: part('.file'),
      chip: part('.chip'),
      finish: part('.finish'),
      steps: part('.steps'),
      toggle: part('.steps-toggle'),
      pane: null,
    };
    card.finish.addEventListener('click', () => run(() => studio.remove(id)));
    card.toggle.addEventListener('click', () => {
      if (unfolded.has(id)) unfolded.delete(id);
      else unfolded.add(id);
      paintFold(card);
    });
    paintFold(card);
    card.select.addEventListener('click', () => choose(id));
    el.addEventListener('click', (event) => {
      if (event.target?.closest?.('button, input, label, summary, a')) return;
      choose(id);
    });
    card.display = createJobCard({ studio, id, card: el, render: () => render(), previous: seen.get(id) ?? null, run, toast });
    seen.delete(id);
    return card;
  }

  function makePane(id) {
    const copy = (selector) => template.content.querySelector(selector).cloneNode(true);
    const links = copy('.job-links');
    const keep = copy('.keep');
    const actions = copy('.job-actions');
    const pane = {
      id,
      armed: false,
      disarmTimer: null,
      disposed: false,
      links,
      keep,
      keepBox: keep.querySelector('input[type="checkbox"]'),
      keepQuestion: keep.querySelector('.keep-question'),
      keepWhy: keep.querySelector('.keep-why'),
      actions,
      start: actions.querySelector('.start'),
      publishButton: actions.querySelector('.publish-now'),
      saveNow: actions.querySelector('.save-now'),
      cancel: actions.querySelector('.cancel'),
      remove: actions.querySelector('.remove'),
    };
    const current = () => studio.job(id);

    pane.keepBox.addEventListener('change', () => run(async () => {
      await studio.edit(id, { keepOriginal: pane.keepBox.checked });
      // What one job reserves changes the space left for the others.
      render();
    }));
    pane.start.addEventListener('click', () => run(() => studio.start(id)));
    pane.cancel.addEventListener('click', () => pressCancel(pane));
    pane.saveNow.addEventListener('click', () => run(() => saveNow(id)));
    pane.publishButton.addEventListener('click', () => run(async () => {
      await studio.publish(id);
      publishNow.delete(id);
    }));
    pane.remove.addEventListener('click', () => run(async () => {
      const status = current().status;
      if (status === 'error' || status === 'cancelled') {
        const reply = await studio.discard(id);
        if (reply?.warning) notice(reply.warning);
      } else {
        await studio.remove(id);
      }
    }));
    links.querySelector('.to-library').addEventListener('click', () => onShowLibrary());
    links.querySelector('.to-panel').addEventListener('click', () => run(() => platform.openExternal(studio.panelUrl(current()))));
    links.querySelector('.more-videos').addEventListener('click', () => onPickMore());

    pane.media = createMediaEditor({ studio, platform, id });
    pane.publish = createPublishControl({
      onChange: (plan) => {
        if (current().status === 'done' && plan.mode === 'now') {
          // On a done job only the "Publicar" button publishes.
          publishNow.add(id);
          render();
          return undefined;
        }
        return studio.setPublishPlan(id, plan);
      },
    });
    pane.gallery = createGalleryPicker({
      onToggle: (rowId, on) => {
        const now = current();
        return now.status === 'done'
          ? studio.setGalleryRow(now.appSlug, now.videoId, rowId, on)
          : studio.setWantedRow(id, rowId, on);
      },
    });
    pane.templateSelect = h('select', {
      onChange: () => run(async () => {
        const chosen = pane.templateSelect.value;
        const list = await studio.templates(current().appSlug);
        const picked = (Array.isArray(list) ? list : []).find((item) => String(item?.id) === chosen) ?? null;
        try {
          await studio.applyTemplate(id, picked);
        } catch (err) {
          // Not applied (a faulty template): the list shows the job's own template again.
          if (!pane.disposed) updateTemplates(pane, current());
          throw err;
        }
      }),
    });
    pane.templateField = h('label', { class: 'field-label template-pick', hidden: true }, QUEUE_TEXTS.template, pane.templateSelect);
    pane.rowsNote = h('p', { class: 'muted small rows-note', hidden: true });

    pane.subsBox = h('input', {
      type: 'checkbox',
      onChange: () => run(async () => {
        const wanted = pane.subsBox.checked && (await subtitles.ensureModel());
        pane.subsBox.checked = Boolean(wanted);
        await studio.setWantsSubtitles(id, Boolean(wanted));
      }),
    });
    pane.subsRow = h('label', { class: 'subs-want' }, pane.subsBox, ` ${QUEUE_TEXTS.subsWanted}`);
    pane.subsNote = h('p', { class: 'muted small' });
    pane.subsButton = h('button', {
      type: 'button',
      class: 'ds-btn ds-btn-sm ds-btn-secondary',
      onClick: () => run(() => editSubtitles(id)),
    });
    pane.subs = h('div', { class: 'subs' }, pane.subsRow, pane.subsNote, pane.subsButton);

    pane.details = createDetailsPanel({ studio, id });
    const el = pane.details.el;
    el.firstElementChild.after(links, pane.templateField);
    el.append(
      pane.media.cover,
      pane.media.later,
      pane.gallery.el,
      pane.rowsNote,
      pane.publish.el,
      h('div', { class: 'job-extras' }, pane.media.trim, pane.subs, keep),
      actions,
    );
    pane.el = el;
    side?.append(el);
    return pane;
  }

  function disposePane(pane) {
    pane.disposed = true;
    if (pane.disarmTimer !== null) timers.clearTimeout(pane.disarmTimer);
    pane.disarmTimer = null;
    pane.media.dispose?.();
    pane.el.remove();
  }

  // The selected job's card holds the one side pane; a card that lost the selection drops its.
  // Answers the pane just built, if any.
  function settlePanes() {
    let made = null;
    for (const card of cards.values()) {
      if (card.id === selected) continue;
      if (!card.pane) continue;
      const had = card.pane.el.contains(doc.activeElement);
      disposePane(card.pane);
      card.pane = null;
      // A pane that goes with the focus in it (its job was removed) hands it to the job now
      // selected, not to the page's body.
      if (had) focusCard(cards.get(selected));
    }
    const card = selected === null ? null : cards.get(selected);
    if (card && !card.pane) {
      card.pane = makePane(card.id);
      made = card;
    }
    return made;
  }

  function paintFold(card) {
    const open = unfolded.has(card.id);
    card.steps.classList.toggle('all', open);
    setAttr(card.toggle, 'aria-expanded', String(open));
    setText(card.toggle, open ? 'Ocultar detalles' : 'Ver detalles');
  }

  // A card about to leave the page that holds the focus hands it to the list, so the next Tab
  // goes on from the list instead of from the top of the page.
  function keepFocus(el) {
    if (!el.contains(doc.activeElement)) return;
    focusList();
  }

  function focusList() {
    queueEl.tabIndex = -1;
    queueEl.focus({ preventScroll: true });
  }

  // The card's own button takes the focus, or the list when the card is not in it.
  function focusCard(card) {
    if (card?.select.isConnected) card.select.focus({ preventScroll: true });
    else focusList();
  }

  // A control of the card or its pane hidden with the focus in it ("Convertir y subir" once
  // started, "Ver detalles" once done) hands the focus to the card: Escape and Tab then go on
  // from the job instead of from the page's body.
  function keepFocusIn(card) {
    const active = doc.activeElement;
    if (!active || active === card.select) return;
    const inCard = card.el.contains(active) || card.pane?.el.contains(active);
    if (inCard && active.closest('[hidden]')) focusCard(card);
  }

  function disposeCard(card) {
    const job = exists(card.id) ? studio.job(card.id) : null;
    if (job && live(job)) seen.set(card.id, card.display.last());
    card.display.dispose();
    if (card.pane) {
      keepFocus(card.pane.el);
      disposePane(card.pane);
      card.pane = null;
    }
    keepFocus(card.el);
    card.el.remove();
  }

  // ---- Actions ----

  function disarm(pane) {
    if (pane.disarmTimer !== null) timers.clearTimeout(pane.disarmTimer);
    pane.disarmTimer = null;
    pane.armed = false;
    setText(pane.cancel, QUEUE_TEXTS.cancel);
  }

  function pressCancel(pane) {
    const job = studio.job(pane.id);
    if (!pane.armed && job.status !== 'queued') {
      pane.armed = true;
      setText(pane.cancel, QUEUE_TEXTS.cancelArmed);
      pane.disarmTimer = timers.setTimeout(() => {
        pane.disarmTimer = null;
        disarm(pane);
      }, CANCEL_ARMED_MS);
      return;
    }
    disarm(pane);
    run(() => studio.cancel(pane.id));
  }

  async function saveNow(id) {
    await studio.flushDetails(id);
    // The details pane shows its own error.
    if (studio.detailsStatus(id) === 'error') return;
    const job = studio.job(id);
    toast(job.remote || job.videoId ? QUEUE_TEXTS.saved : QUEUE_TEXTS.savedLater);
  }

  function editSubtitles(id) {
    const job = studio.job(id);
    return subtitles.edit({
      slug: job.appSlug,
      videoId: job.videoId,
      remote: Boolean(job.subtitleBytes),
      onChange(has) {
        if (!exists(id)) return;
        const now = studio.job(id);
        now.subtitleBytes = has ? (now.subtitleBytes || 1) : null;
        now.subtitlesError = null;
        // Kept at once: no other save may come for a done job.
        studio.save();
        studio.changed();
        render();
      },
    });
  }

  function choose(id) {
    if (id === selected || !cards.has(id)) return;
    selected = id;
    const card = settlePanes();
    if (side) side.scrollTop = 0;
    paintSelection();
    const job = studio.job(id);
    if (card) {
      paintName(card, job);
      updatePane(card.pane, job);
    }
    updateButtons(cards.get(id), job);
    // The job selected before may have been kept only for its side pane.
    listWindow.later();
  }

  // ---- Updating ----

  function paintSelection() {
    for (const card of cards.values()) {
      const on = card.id === selected;
      card.el.classList.toggle('is-selected', on);
      if (on) card.select.setAttribute('aria-current', 'true');
      else card.select.removeAttribute('aria-current');
    }
    if (side) setHidden(side, selected === null);
    cols?.classList.toggle('has-side', selected !== null);
  }

  // The backup offer of a draft, with its usage asked for and a mark it may no longer keep
  // taken off, whether or not the draft has a card.
  function checkOffer(job) {
    const offer = job.status === 'draft' ? studio.originalOffer(job.id) : null;
    if (!offer) return null;
    if (!studio.usages.has(job.appSlug)) usage.want(job.appSlug);
    if (job.keepOriginal === true && !offer.allowed) {
      // Unmarked at once, before any await: the next draft's offer must see the space free.
      // A correction of the panel's own, not an action: a failure shows nothing.
      Promise.resolve(studio.edit(job.id, { keepOriginal: false })).catch(() => {});
    }
    return offer;
  }

  function updateOffer(pane, job) {
    const offer = checkOffer(job);
    setHidden(pane.keep, !offer);
    if (!offer) return;
    const texts = offerTexts(offer);
    setText(pane.keepQuestion, texts.question);
    setText(pane.keepWhy, texts.why);
    pane.keepBox.disabled = !offer.allowed;
    pane.keepBox.checked = offer.allowed && job.keepOriginal === true;
  }

  function updateTemplates(pane, job) {
    const slug = job.appSlug;
    const editable = EDITABLE.includes(job.status);
    const on = studio.enabled(slug, 'templatesEnabled');
    if (editable && on && !studio.templateLists.has(slug) && studio.signedIn) templateFetch.want(slug);
    const list = studio.templateLists.get(slug);
    const shown = editable && on && Array.isArray(list) && list.length > 0;
    setHidden(pane.templateField, !shown);
    if (shown) templateOptions(pane.templateSelect, list, job.templateId, QUEUE_TEXTS.noTemplate);
  }

  function updatePublish(pane, job) {
    setHidden(pane.publish.el, Boolean(job.published));
    if (job.published) return;
    const slug = job.appSlug;
    pane.publish.set({
      mode: publishNow.has(job.id) ? 'now' : job.publishPlan?.mode ?? 'hidden',
      at: job.publishPlan?.at ?? job.publishAt ?? null,
      canSchedule: studio.enabled(slug, 'scheduleEnabled'),
      error: job.publishError ?? '',
      pending: Boolean(job.publishPending),
      timeZone: studio.zone(slug),
    });
  }

  function updateRows(pane, job) {
    const slug = job.appSlug;
    const done = job.status === 'done';
    if (slug && studio.signedIn && !studio.galleries.has(slug)) rows.want(slug);
    const appRows = studio.galleries.get(slug) ?? null;
    const wanted = Array.isArray(job.wantedRows) ? job.wantedRows : [];
    const pressed = done ? [...(job.galleryRows ?? []), ...wanted] : wanted;
    pane.gallery.set(appRows, pressed);

    let note = '';
    if (job.rowsError) note = `No se agregó a la TV: ${job.rowsError}`;
    else if (!appRows && wanted.length > 0) note = QUEUE_TEXTS.rowsLater;
    pane.rowsNote.classList.toggle('error', Boolean(job.rowsError));
    setText(pane.rowsNote, note);
    setHidden(pane.rowsNote, !note);
  }

  function updateSubtitles(pane, job) {
    const done = job.status === 'done';
    const service = Boolean(job.remote || job.videoId);
    const offered = EDITABLE.includes(job.status) && job.probe?.hasAudio === true && engine;
    setHidden(pane.subsRow, !offered);
    if (offered && pane.subsBox.checked !== Boolean(job.wantsSubtitles)) pane.subsBox.checked = Boolean(job.wantsSubtitles);

    const button = done && service;
    setHidden(pane.subsButton, !button);
    setText(pane.subsButton, job.subtitleBytes ? QUEUE_TEXTS.subsReview : QUEUE_TEXTS.subsAdd);

    let note = '';
    if (job.subtitlesError) note = `${done ? 'Se subió' : 'Se subirá'} sin subtítulos: ${job.subtitlesError}`;
    else if (done && job.subtitleBytes) note = QUEUE_TEXTS.subsIncluded;
    pane.subsNote.classList.toggle('error', Boolean(job.subtitlesError));
    setText(pane.subsNote, note);
    setHidden(pane.subsNote, !note);

    const off = !studio.enabled(job.appSlug, 'subtitlesEnabled');
    setHidden(pane.subs, off || !(offered || button || note));
  }

  function updateButtons(card, job) {
    const shown = buttonsFor(job, { publishNow: publishNow.has(job.id), waiting: studio.waiting?.has(job.id) });
    setHidden(card.finish, !shown.finish);
    card.display.emphasize(card.id === selected && job.status === 'error');
    const { pane } = card;
    if (pane) {
      setHidden(pane.start, !shown.start);
      setText(pane.start, shown.start ? shown.startText : '');
      setHidden(pane.saveNow, !shown.saveNow);
      setHidden(pane.publishButton, !shown.publishNow);
      if (!shown.cancel && pane.armed) disarm(pane);
      setHidden(pane.cancel, !shown.cancel);
      setHidden(pane.remove, !shown.remove);
      setText(pane.remove, shown.removeText);
      setHidden(pane.links, !shown.links);
    }
    keepFocusIn(card);
  }

  function appName(slug) {
    const app = (studio.state.apps ?? []).find((item) => item?.slug === slug);
    return app?.name || slug;
  }

  function paintName(card, job) {
    setText(card.name, job.title);
    if (!card.pane) return;
    const label = `Datos del video ${job.title ?? ''}`.trim();
    setAttr(card.pane.el, 'aria-label', label);
  }

  // The stages of a card; a list whose toggle went away (the job is done) folds again, since
  // nothing could fold it after.
  function paintProgress(card) {
    card.display.paint();
    if (card.toggle.hidden && unfolded.delete(card.id)) paintFold(card);
  }

  // Everything the selected job's side pane shows.
  function updatePane(pane, job) {
    updateOffer(pane, job);
    updateSide(pane, job);
  }

  // The pane but its backup offer, which goes before the stages (it may take a mark off).
  function updateSide(pane, job) {
    setData(pane.el, 'status', job.status);
    pane.details.update(job);
    updateTemplates(pane, job);
    pane.media.update(job);
    updateSubtitles(pane, job);
    updatePublish(pane, job);
    updateRows(pane, job);
  }

  function updateCard(card, job) {
    setData(card.el, 'status', job.status);
    paintName(card, job);
    setText(card.file, `${job.fileName} → ${appName(job.appSlug)}`);
    setText(card.chip, chipText(job));
    if (card.pane) updateOffer(card.pane, job);
    else if (job.status === 'draft' && job.keepOriginal === true) checkOffer(job);
    paintProgress(card);
    if (job.status !== 'done') publishNow.delete(job.id);
    if (card.pane) updateSide(card.pane, job);
    updateButtons(card, job);
  }

  // A job without a card: what a card would keep right, and the changes of its stages told.
  function follow(job) {
    if (job.status !== 'done') publishNow.delete(job.id);
    // As its card would: no toggle, so no open list to come back to.
    if (job.status === 'done' || EDITABLE.includes(job.status)) unfolded.delete(job.id);
    if (job.status === 'draft' && job.keepOriginal === true) checkOffer(job);
    tell(job);
  }

  function tell(job) {
    if (!live(job) && !seen.has(job.id)) return;
    const now = announceChanges(seen.get(job.id) ?? null, job, studio.overall(job.id).list, { toast });
    // From a status that no longer moves, the first change tells nothing: no need to keep it.
    if (live(job)) seen.set(job.id, now);
    else seen.delete(job.id);
  }

  function forget(id) {
    known.delete(id);
    heights.delete(id);
    seen.delete(id);
    unfolded.delete(id);
    publishNow.delete(id);
  }

  const listWindow = createListWindow({
    studio, doc, queueEl, listColumn, cols, side, frame, idle, timers, cards, heights, ids, jobs,
    selected: () => selected,
    makeCard, disposeCard, keepFocus, updateCard, paintSelection, setAttr,
  });

  function render() {
    const list = jobs();
    const present = new Set(list.map((job) => job.id));
    for (const [id, card] of cards) {
      if (present.has(id)) continue;
      disposeCard(card);
      cards.delete(id);
    }
    for (const id of known) if (!present.has(id)) forget(id);
    const added = [];
    for (const job of list) {
      if (known.has(job.id)) continue;
      known.add(job.id);
      added.push(job.id);
    }
    selected = chooseSelection(list, selected, added);
    if (list.length > WHOLE_LIST) listWindow.measure();
    listWindow.settleRange(list);
    settlePanes();
    for (const job of list) {
      const card = cards.get(job.id);
      if (card) updateCard(card, job);
      else follow(job);
    }

    paintSelection();
    const any = list.length > 0;
    drop?.classList.toggle('compact', any);
    if (pick) {
      setText(pick, any ? QUEUE_TEXTS.pickMore : QUEUE_TEXTS.pickFirst);
      pick.classList.toggle('ds-btn-primary', !any);
      pick.classList.toggle('ds-btn-secondary', any);
    }
    if (ask) {
      const unanswered = studio.state.notifications === null || studio.state.notifications === undefined;
      setHidden(ask, !(unanswered && list.some((job) => PROCESSING.includes(job.status))));
    }
  }

  function progress(id) {
    const card = cards.get(id);
    if (card) {
      paintProgress(card);
      keepFocusIn(card);
    } else if (exists(id)) {
      tell(studio.job(id));
    }
  }

  // A details event follows each keystroke in the pane: the card's head takes the title
  // being typed, not the one of the last full render.
  function details(id) {
    const card = cards.get(id);
    if (!card || !exists(id)) return;
    paintName(card, studio.job(id));
    card.pane?.details.updateStatus();
  }

  return { render, progress, details };
}
