// The uploads panel ("Subidas"): one card per job in #queue, the selected job's side pane in
// #uploads-side with everything that can still be changed about it, the drop zone's size and
// the pick button's text, and the question about notifications. The composition root calls
// setupQueue once and then drives it: render() on every state event, progress(id) on a job's
// progress event, details(id) on a details event. Every action goes through the hub.

import { toast as showToast } from '../../widgets/effects.js';
import { guard } from '../../widgets/ui.js';
import { announceChanges, createJobCard } from './job-card.js';
import { checkOffer, disarm, disposePane, makePane, updateOffer, updatePane, updateSide } from './job-pane.js';
import { WHOLE_LIST, createListWindow } from './list-window.js';
import {
  EDITABLE, PROCESSING, QUEUE_TEXTS, buttonsFor, chipText, chooseSelection, fetchOnce, live, setAttr, setData, setHidden, setText,
} from './queue-parts.js';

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
  // What the side pane's parts share with the panel.
  const paneParts = {
    studio, platform, subtitles, run, toast, timers, template, side, publishNow, usage, templateFetch, rows,
    onShowLibrary, onPickMore, exists,
    render: () => render(),
    engine: () => engine,
  };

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

  // The selected job's card holds the one side pane; a card that lost the selection drops its.
  // Answers the pane just built, if any.
  function settlePanes() {
    let made = null;
    for (const card of cards.values()) {
      if (card.id === selected) continue;
      if (!card.pane) continue;
      const had = card.pane.el.contains(doc.activeElement);
      disposePane(paneParts, card.pane);
      card.pane = null;
      // A pane that goes with the focus in it (its job was removed) hands it to the job now
      // selected, not to the page's body.
      if (had) focusCard(cards.get(selected));
    }
    const card = selected === null ? null : cards.get(selected);
    if (card && !card.pane) {
      card.pane = makePane(paneParts, card.id);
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
      disposePane(paneParts, card.pane);
      card.pane = null;
    }
    keepFocus(card.el);
    card.el.remove();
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
      updatePane(paneParts, card.pane, job);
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
      if (!shown.cancel && pane.armed) disarm(paneParts, pane);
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

  function updateCard(card, job) {
    setData(card.el, 'status', job.status);
    paintName(card, job);
    setText(card.file, `${job.fileName} → ${appName(job.appSlug)}`);
    setText(card.chip, chipText(job));
    if (card.pane) updateOffer(paneParts, card.pane, job);
    else if (job.status === 'draft' && job.keepOriginal === true) checkOffer(paneParts, job);
    paintProgress(card);
    if (job.status !== 'done') publishNow.delete(job.id);
    if (card.pane) updateSide(paneParts, card.pane, job);
    updateButtons(card, job);
  }

  // A job without a card: what a card would keep right, and the changes of its stages told.
  function follow(job) {
    if (job.status !== 'done') publishNow.delete(job.id);
    // As its card would: no toggle, so no open list to come back to.
    if (job.status === 'done' || EDITABLE.includes(job.status)) unfolded.delete(job.id);
    if (job.status === 'draft' && job.keepOriginal === true) checkOffer(paneParts, job);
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
