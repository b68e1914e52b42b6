// The uploads list's cards: made from the page's template without the side pane's parts, painted
// from their job, folded and unfolded, the focus kept when a card or a control goes, and the
// changes of a job without a card still told. `panel`: the panel's shared parts (setupQueue).

import { EDITABLE } from '../../core/job-fields.js';
import { setAttr, setData, setHidden, setText } from '../../ui/dom.js';
import { announceChanges, createJobCard } from './job-card.js';
import { checkOffer, disarm, disposePane, makePane, updateOffer, updateSide } from './job-pane.js';
import { buttonsFor, chipText, live } from './queue-parts.js';

// A card in the list carries its head and stages only: the template's links, backup offer and
// buttons belong to the side pane, which is built for the selected job alone, so scrolling a
// long list builds no pane the person cannot see.
const SIDE_PARTS = ['.job-links', '.keep', '.job-actions'];

// The template's card without the side pane's parts, made once per template.
const cardModels = new WeakMap();

function cardCopy(template) {
  let model = cardModels.get(template);
  if (!model) {
    model = template.content.firstElementChild.cloneNode(true);
    for (const selector of SIDE_PARTS) model.querySelector(selector).remove();
    cardModels.set(template, model);
  }
  return model.cloneNode(true);
}

export function makeCard(panel, job) {
  const { studio, run, toast, seen, unfolded } = panel;
  const id = job.id;
  const el = cardCopy(panel.template);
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
    paintFold(panel, card);
  });
  paintFold(panel, card);
  card.select.addEventListener('click', () => panel.choose(id));
  el.addEventListener('click', (event) => {
    if (event.target?.closest?.('button, input, label, summary, a')) return;
    panel.choose(id);
  });
  card.display = createJobCard({ studio, id, card: el, render: () => panel.render(), previous: seen.get(id) ?? null, run, toast });
  seen.delete(id);
  return card;
}

function paintFold(panel, card) {
  const open = panel.unfolded.has(card.id);
  card.steps.classList.toggle('all', open);
  setAttr(card.toggle, 'aria-expanded', String(open));
  setText(card.toggle, open ? 'Ocultar detalles' : 'Ver detalles');
}

// A card about to leave the page that holds the focus hands it to the list, so the next Tab goes
// on from the list instead of from the top of the page.
export function keepFocus(panel, el) {
  if (!el.contains(panel.doc.activeElement)) return;
  focusList(panel);
}

function focusList(panel) {
  panel.queueEl.tabIndex = -1;
  panel.queueEl.focus({ preventScroll: true });
}

// The card's own button takes the focus, or the list when the card is not in it.
function focusCard(panel, card) {
  if (card?.select.isConnected) card.select.focus({ preventScroll: true });
  else focusList(panel);
}

// A control of the card or its pane hidden with the focus in it ("Convertir y subir" once
// started, "Ver detalles" once done) hands the focus to the card: Escape and Tab then go on from
// the job instead of from the page's body.
function keepFocusIn(panel, card) {
  const active = panel.doc.activeElement;
  if (!active || active === card.select) return;
  const inCard = card.el.contains(active) || card.pane?.el.contains(active);
  if (inCard && active.closest('[hidden]')) focusCard(panel, card);
}

export function disposeCard(panel, card) {
  const job = panel.exists(card.id) ? panel.studio.job(card.id) : null;
  if (job && live(job)) panel.seen.set(card.id, card.display.last());
  card.display.dispose();
  if (card.pane) {
    keepFocus(panel, card.pane.el);
    disposePane(panel, card.pane);
    card.pane = null;
  }
  keepFocus(panel, card.el);
  card.el.remove();
}

// The selected job's card holds the one side pane; a card that lost the selection drops its.
// Answers the card whose pane was just built, if any.
export function settlePanes(panel) {
  const { cards, selected } = panel;
  let made = null;
  for (const card of cards.values()) {
    if (card.id === selected) continue;
    if (!card.pane) continue;
    const had = card.pane.el.contains(panel.doc.activeElement);
    disposePane(panel, card.pane);
    card.pane = null;
    // A pane that goes with the focus in it (its job was removed) hands it to the job now
    // selected, not to the page's body.
    if (had) focusCard(panel, cards.get(selected));
  }
  const card = selected === null ? null : cards.get(selected);
  if (card && !card.pane) {
    card.pane = makePane(panel, card.id);
    made = card;
  }
  return made;
}

export function paintSelection(panel) {
  const { selected, side, cols } = panel;
  for (const card of panel.cards.values()) {
    const on = card.id === selected;
    card.el.classList.toggle('is-selected', on);
    if (on) card.select.setAttribute('aria-current', 'true');
    else card.select.removeAttribute('aria-current');
  }
  if (side) setHidden(side, selected === null);
  cols?.classList.toggle('has-side', selected !== null);
}

export function updateButtons(panel, card, job) {
  const { studio } = panel;
  const shown = buttonsFor(job, { publishNow: panel.publishNow.has(job.id), waiting: studio.waiting?.has(job.id) });
  setHidden(card.finish, !shown.finish);
  card.display.emphasize(card.id === panel.selected && job.status === 'error');
  const { pane } = card;
  if (pane) {
    setHidden(pane.start, !shown.start);
    setText(pane.start, shown.start ? shown.startText : '');
    setHidden(pane.saveNow, !shown.saveNow);
    setHidden(pane.publishButton, !shown.publishNow);
    if (!shown.cancel && pane.armed) disarm(panel, pane);
    setHidden(pane.cancel, !shown.cancel);
    setHidden(pane.remove, !shown.remove);
    setText(pane.remove, shown.removeText);
    setHidden(pane.links, !shown.links);
  }
  keepFocusIn(panel, card);
}

function appName(panel, slug) {
  const app = (panel.studio.state.apps ?? []).find((item) => item?.slug === slug);
  return app?.name || slug;
}

export function paintName(card, job) {
  setText(card.name, job.title);
  if (!card.pane) return;
  const label = `Datos del video ${job.title ?? ''}`.trim();
  setAttr(card.pane.el, 'aria-label', label);
}

// The stages of a card; a list whose toggle went away (the job is done) folds again, since
// nothing could fold it after.
function paintStages(panel, card) {
  card.display.paint();
  if (card.toggle.hidden && panel.unfolded.delete(card.id)) paintFold(panel, card);
}

export function updateCard(panel, card, job) {
  const { publishNow } = panel;
  setData(card.el, 'status', job.status);
  paintName(card, job);
  setText(card.file, `${job.fileName} → ${appName(panel, job.appSlug)}`);
  setText(card.chip, chipText(job));
  if (card.pane) updateOffer(panel, card.pane, job);
  else if (job.status === 'draft' && job.keepOriginal === true) checkOffer(panel, job);
  paintStages(panel, card);
  if (job.status !== 'done') publishNow.delete(job.id);
  if (card.pane) updateSide(panel, card.pane, job);
  updateButtons(panel, card, job);
}

// A job without a card: what a card would keep right, and the changes of its stages told.
export function updateWithoutCard(panel, job) {
  if (job.status !== 'done') panel.publishNow.delete(job.id);
  // As its card would: no toggle, so no open list to come back to.
  if (job.status === 'done' || EDITABLE.includes(job.status)) panel.unfolded.delete(job.id);
  if (job.status === 'draft' && job.keepOriginal === true) checkOffer(panel, job);
  tellStageChanges(panel, job);
}

// The toasts of a moving job's changes since the snapshot kept of it.
function tellStageChanges(panel, job) {
  const { seen } = panel;
  if (!live(job) && !seen.has(job.id)) return;
  const now = announceChanges(seen.get(job.id) ?? null, job, panel.studio.overall(job.id).list, { toast: panel.toast });
  // From a status that no longer moves, the first change tells nothing: no need to keep it.
  if (live(job)) seen.set(job.id, now);
  else seen.delete(job.id);
}

// Drops the cards and what the panel kept of the jobs that left the queue `list`.
export function dropDepartedJobs(panel, list) {
  const { cards, known } = panel;
  const present = new Set(list.map((job) => job.id));
  for (const [id, card] of cards) {
    if (present.has(id)) continue;
    disposeCard(panel, card);
    cards.delete(id);
  }
  for (const id of known) if (!present.has(id)) forget(panel, id);
}

// Counts the jobs of `list` as known; answers the ids of those new to the panel.
export function noteAddedJobs(panel, list) {
  const { known } = panel;
  const added = [];
  for (const job of list) {
    if (known.has(job.id)) continue;
    known.add(job.id);
    added.push(job.id);
  }
  return added;
}

// What the panel kept of a job that left the queue.
function forget(panel, id) {
  for (const kept of [panel.known, panel.heights, panel.seen, panel.unfolded, panel.publishNow]) kept.delete(id);
}

// A job's progress event: its card's stages, or the changes of a job without a card told.
export function paintJobProgress(panel, id) {
  const card = panel.cards.get(id);
  if (card) {
    paintStages(panel, card);
    keepFocusIn(panel, card);
  } else if (panel.exists(id)) {
    tellStageChanges(panel, panel.studio.job(id));
  }
}

// A details event follows each keystroke in the pane: the card's head takes the title being
// typed, not the one of the last full render.
export function paintDetailsEdit(panel, id) {
  const card = panel.cards.get(id);
  if (!card || !panel.exists(id)) return;
  paintName(card, panel.studio.job(id));
  card.pane?.details.updateStatus();
}
