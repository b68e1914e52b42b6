// The uploads list's cards: made from the page's template without the side pane's parts, painted
// from their job, folded and unfolded, the focus kept when a card or a control goes, and the
// changes of a job without a card still told. `q`: the panel's shared parts (see setupQueue),
// which the side pane's parts take too.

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

export function makeCard(q, job) {
  const { studio, run, toast, seen, unfolded } = q;
  const id = job.id;
  const el = cardCopy(q.template);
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
    paintFold(q, card);
  });
  paintFold(q, card);
  card.select.addEventListener('click', () => q.choose(id));
  el.addEventListener('click', (event) => {
    if (event.target?.closest?.('button, input, label, summary, a')) return;
    q.choose(id);
  });
  card.display = createJobCard({ studio, id, card: el, render: () => q.render(), previous: seen.get(id) ?? null, run, toast });
  seen.delete(id);
  return card;
}

function paintFold(q, card) {
  const open = q.unfolded.has(card.id);
  card.steps.classList.toggle('all', open);
  setAttr(card.toggle, 'aria-expanded', String(open));
  setText(card.toggle, open ? 'Ocultar detalles' : 'Ver detalles');
}

// A card about to leave the page that holds the focus hands it to the list, so the next Tab goes
// on from the list instead of from the top of the page.
export function keepFocus(q, el) {
  if (!el.contains(q.doc.activeElement)) return;
  focusList(q);
}

function focusList(q) {
  q.queueEl.tabIndex = -1;
  q.queueEl.focus({ preventScroll: true });
}

// The card's own button takes the focus, or the list when the card is not in it.
function focusCard(q, card) {
  if (card?.select.isConnected) card.select.focus({ preventScroll: true });
  else focusList(q);
}

// A control of the card or its pane hidden with the focus in it ("Convertir y subir" once
// started, "Ver detalles" once done) hands the focus to the card: Escape and Tab then go on from
// the job instead of from the page's body.
function keepFocusIn(q, card) {
  const active = q.doc.activeElement;
  if (!active || active === card.select) return;
  const inCard = card.el.contains(active) || card.pane?.el.contains(active);
  if (inCard && active.closest('[hidden]')) focusCard(q, card);
}

export function disposeCard(q, card) {
  const job = q.exists(card.id) ? q.studio.job(card.id) : null;
  if (job && live(job)) q.seen.set(card.id, card.display.last());
  card.display.dispose();
  if (card.pane) {
    keepFocus(q, card.pane.el);
    disposePane(q, card.pane);
    card.pane = null;
  }
  keepFocus(q, card.el);
  card.el.remove();
}

// The selected job's card holds the one side pane; a card that lost the selection drops its.
// Answers the card whose pane was just built, if any.
export function settlePanes(q) {
  const { cards, selected } = q;
  let made = null;
  for (const card of cards.values()) {
    if (card.id === selected) continue;
    if (!card.pane) continue;
    const had = card.pane.el.contains(q.doc.activeElement);
    disposePane(q, card.pane);
    card.pane = null;
    // A pane that goes with the focus in it (its job was removed) hands it to the job now
    // selected, not to the page's body.
    if (had) focusCard(q, cards.get(selected));
  }
  const card = selected === null ? null : cards.get(selected);
  if (card && !card.pane) {
    card.pane = makePane(q, card.id);
    made = card;
  }
  return made;
}

export function paintSelection(q) {
  const { selected, side, cols } = q;
  for (const card of q.cards.values()) {
    const on = card.id === selected;
    card.el.classList.toggle('is-selected', on);
    if (on) card.select.setAttribute('aria-current', 'true');
    else card.select.removeAttribute('aria-current');
  }
  if (side) setHidden(side, selected === null);
  cols?.classList.toggle('has-side', selected !== null);
}

export function updateButtons(q, card, job) {
  const { studio } = q;
  const shown = buttonsFor(job, { publishNow: q.publishNow.has(job.id), waiting: studio.waiting?.has(job.id) });
  setHidden(card.finish, !shown.finish);
  card.display.emphasize(card.id === q.selected && job.status === 'error');
  const { pane } = card;
  if (pane) {
    setHidden(pane.start, !shown.start);
    setText(pane.start, shown.start ? shown.startText : '');
    setHidden(pane.saveNow, !shown.saveNow);
    setHidden(pane.publishButton, !shown.publishNow);
    if (!shown.cancel && pane.armed) disarm(q, pane);
    setHidden(pane.cancel, !shown.cancel);
    setHidden(pane.remove, !shown.remove);
    setText(pane.remove, shown.removeText);
    setHidden(pane.links, !shown.links);
  }
  keepFocusIn(q, card);
}

function appName(q, slug) {
  const app = (q.studio.state.apps ?? []).find((item) => item?.slug === slug);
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
function paintProgress(q, card) {
  card.display.paint();
  if (card.toggle.hidden && q.unfolded.delete(card.id)) paintFold(q, card);
}

export function updateCard(q, card, job) {
  const { publishNow } = q;
  setData(card.el, 'status', job.status);
  paintName(card, job);
  setText(card.file, `${job.fileName} → ${appName(q, job.appSlug)}`);
  setText(card.chip, chipText(job));
  if (card.pane) updateOffer(q, card.pane, job);
  else if (job.status === 'draft' && job.keepOriginal === true) checkOffer(q, job);
  paintProgress(q, card);
  if (job.status !== 'done') publishNow.delete(job.id);
  if (card.pane) updateSide(q, card.pane, job);
  updateButtons(q, card, job);
}

// A job without a card: what a card would keep right, and the changes of its stages told.
export function follow(q, job) {
  if (job.status !== 'done') q.publishNow.delete(job.id);
  // As its card would: no toggle, so no open list to come back to.
  if (job.status === 'done' || EDITABLE.includes(job.status)) q.unfolded.delete(job.id);
  if (job.status === 'draft' && job.keepOriginal === true) checkOffer(q, job);
  tell(q, job);
}

function tell(q, job) {
  const { seen } = q;
  if (!live(job) && !seen.has(job.id)) return;
  const now = announceChanges(seen.get(job.id) ?? null, job, q.studio.overall(job.id).list, { toast: q.toast });
  // From a status that no longer moves, the first change tells nothing: no need to keep it.
  if (live(job)) seen.set(job.id, now);
  else seen.delete(job.id);
}

// Drops the cards and what the panel kept of jobs that left the queue; answers the jobs new to it.
export function sweep(q, list) {
  const { cards, known } = q;
  const present = new Set(list.map((job) => job.id));
  for (const [id, card] of cards) {
    if (present.has(id)) continue;
    disposeCard(q, card);
    cards.delete(id);
  }
  for (const id of known) if (!present.has(id)) forget(q, id);
  const added = [];
  for (const job of list) {
    if (known.has(job.id)) continue;
    known.add(job.id);
    added.push(job.id);
  }
  return added;
}

// What the panel kept of a job that left the queue.
function forget(q, id) {
  for (const kept of [q.known, q.heights, q.seen, q.unfolded, q.publishNow]) kept.delete(id);
}

// A job's progress event: its card's stages, or the changes of a job without a card told.
export function progress(q, id) {
  const card = q.cards.get(id);
  if (card) {
    paintProgress(q, card);
    keepFocusIn(q, card);
  } else if (q.exists(id)) {
    tell(q, q.studio.job(id));
  }
}

// A details event follows each keystroke in the pane: the card's head takes the title being
// typed, not the one of the last full render.
export function details(q, id) {
  const card = q.cards.get(id);
  if (!card || !q.exists(id)) return;
  paintName(card, q.studio.job(id));
  card.pane?.details.updateStatus();
}
