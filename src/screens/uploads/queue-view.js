// The uploads panel ("Subidas"): one card per job in #queue, the selected job's side pane in
// #uploads-side with everything that can still be changed about it, the drop zone's size and
// the pick button's text, and the question about notifications. The composition root calls
// setupQueue once and then drives it: render() on every state event, progress(id) on a job's
// progress event, details(id) on a details event. Every action goes through the hub.

import { ACTIVE } from '../../core/job-fields.js';
import { setHidden, setText } from '../../ui/dom.js';
import { toast as showToast } from '../../widgets/effects.js';
import { guard } from '../../widgets/ui.js';
import { updatePane } from './job-pane.js';
import { WHOLE_LIST, createListWindow } from './list-window.js';
import {
  disposeCard, dropDepartedJobs, keepFocus, makeCard, noteAddedJobs, paintDetailsEdit, paintJobProgress, paintName,
  paintSelection, settlePanes, updateButtons, updateCard, updateWithoutCard,
} from './queue-cards.js';
import { QUEUE_TEXTS, chooseSelection, fetchOnce } from './queue-parts.js';

// The panel's elements, looked up with `find` (the job card's template may sit in the page).
function panelElements(find) {
  return {
    queueEl: find('#queue'),
    side: find('#uploads-side'),
    cols: find('#uploads-cols'),
    listColumn: find('#uploads-list'),
    drop: find('#drop'),
    pick: find('#pick'),
    ask: find('#ask-notify'),
    template: find('#job-template') ?? document.getElementById('job-template'),
  };
}

// Around the list: the drop zone's size, the pick button's text and the question about
// notifications, shown once a job is processed and until it is answered.
function paintAround(list, { drop, pick, ask, studio }) {
  const any = list.length > 0;
  drop?.classList.toggle('compact', any);
  if (pick) {
    setText(pick, any ? QUEUE_TEXTS.pickMore : QUEUE_TEXTS.pickFirst);
    pick.classList.toggle('ds-btn-primary', !any);
    pick.classList.toggle('ds-btn-secondary', any);
  }
  if (ask) {
    const unanswered = studio.state.notifications === null || studio.state.notifications === undefined;
    setHidden(ask, !(unanswered && list.some((job) => ACTIVE.includes(job.status))));
  }
}

// What the panel keeps by job id.
function keptByJob() {
  return {
    // The built cards: those of the list's range, and the selected job's wherever it is (its side
    // pane shows even when its card has scrolled away).
    cards: new Map(),
    // What outlives a card that leaves the range: every job seen (to tell the added ones),
    // measured heights, stage snapshots of moving jobs, unfolded stage lists, and a done job's
    // "now" in the publishing control.
    known: new Set(),
    heights: new Map(),
    seen: new Map(),
    unfolded: new Set(),
    publishNow: new Set(),
  };
}

// The background fetches of the side pane: an app's usage, templates and TV rows.
function backgroundFetches(studio, timers, render) {
  const onLoaded = () => render();
  return {
    usage: fetchOnce({ timers, load: (slug) => studio.loadUsage(slug), onLoaded }),
    templateFetch: fetchOnce({ timers, load: (slug) => studio.templates(slug), onLoaded }),
    rows: fetchOnce({ timers, load: (slug) => studio.loadGalleries(slug), onLoaded }),
  };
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
  const elements = panelElements(find);
  const { queueEl, side } = elements;
  const doc = queueEl.ownerDocument;
  let selected = null;
  let engine = false;
  const jobs = () => (Array.isArray(studio.state?.jobs) ? studio.state.jobs.filter(Boolean) : []);

  // The panel's shared parts, which the cards (queue-cards.js) and the side pane (job-pane.js)
  // take as `panel`: the arguments above, the panel's elements and its document, what it keeps
  // by job id, the background fetches, exists(id), render(), choose(id) (selects a job),
  // engine() (automatic subtitles can be made) and the selected job's id.
  const panel = {
    studio, platform, subtitles, run, toast, timers, onShowLibrary, onPickMore, ...elements, doc,
    ...keptByJob(),
    ...backgroundFetches(studio, timers, () => render()),
    exists: (id) => jobs().some((job) => job.id === id),
    render: () => render(),
    choose: (id) => choose(id),
    engine: () => engine,
    get selected() {
      return selected;
    },
  };
  const { cards } = panel;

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

  const listWindow = createListWindow({
    studio, doc, queueEl, side, listColumn: elements.listColumn, cols: elements.cols, frame, idle, timers, cards,
    heights: panel.heights, jobs,
    // Which job a card element is.
    ids: new WeakMap(),
    selected: () => selected,
    makeCard: (job) => makeCard(panel, job),
    disposeCard: (card) => disposeCard(panel, card),
    keepFocus: (el) => keepFocus(panel, el),
    updateCard: (card, job) => updateCard(panel, card, job),
    paintSelection: () => paintSelection(panel),
  });

  function choose(id) {
    if (id === selected || !cards.has(id)) return;
    selected = id;
    const card = settlePanes(panel);
    if (side) side.scrollTop = 0;
    paintSelection(panel);
    const job = studio.job(id);
    if (card) {
      paintName(card, job);
      updatePane(panel, card.pane, job);
    }
    updateButtons(panel, cards.get(id), job);
    // The job selected before may have been kept only for its side pane.
    listWindow.later();
  }

  function render() {
    const list = jobs();
    dropDepartedJobs(panel, list);
    selected = chooseSelection(list, selected, noteAddedJobs(panel, list));
    if (list.length > WHOLE_LIST) listWindow.measure();
    listWindow.settleRange(list);
    settlePanes(panel);
    for (const job of list) {
      const card = cards.get(job.id);
      if (card) updateCard(panel, card, job);
      else updateWithoutCard(panel, job);
    }

    paintSelection(panel);
    paintAround(list, { ...elements, studio });
  }

  return { render, progress: (id) => paintJobProgress(panel, id), details: (id) => paintDetailsEdit(panel, id) };
}
