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
  details, disposeCard, follow, keepFocus, makeCard, paintName, paintSelection, progress, settlePanes, sweep, updateButtons,
  updateCard,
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
  const { queueEl, side, cols, listColumn, drop, pick, ask, template } = panelElements(find);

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

  // What the cards and the side pane share with the panel.
  const q = {
    studio, platform, subtitles, run, toast, timers, template, doc, queueEl, side, cols, cards, seen, unfolded,
    publishNow, known, heights, usage, templateFetch, rows, onShowLibrary, onPickMore, exists,
    render: () => render(),
    choose: (id) => choose(id),
    engine: () => engine,
    get selected() {
      return selected;
    },
  };

  function choose(id) {
    if (id === selected || !cards.has(id)) return;
    selected = id;
    const card = settlePanes(q);
    if (side) side.scrollTop = 0;
    paintSelection(q);
    const job = studio.job(id);
    if (card) {
      paintName(card, job);
      updatePane(q, card.pane, job);
    }
    updateButtons(q, cards.get(id), job);
    // The job selected before may have been kept only for its side pane.
    listWindow.later();
  }

  const listWindow = createListWindow({
    studio, doc, queueEl, listColumn, cols, side, frame, idle, timers, cards, heights, ids, jobs,
    selected: () => selected,
    makeCard: (job) => makeCard(q, job),
    disposeCard: (card) => disposeCard(q, card),
    keepFocus: (el) => keepFocus(q, el),
    updateCard: (card, job) => updateCard(q, card, job),
    paintSelection: () => paintSelection(q),
  });

  function render() {
    const list = jobs();
    selected = chooseSelection(list, selected, sweep(q, list));
    if (list.length > WHOLE_LIST) listWindow.measure();
    listWindow.settleRange(list);
    settlePanes(q);
    for (const job of list) {
      const card = cards.get(job.id);
      if (card) updateCard(q, card, job);
      else follow(q, job);
    }

    paintSelection(q);
    paintAround(list, { drop, pick, ask, studio });
  }

  return { render, progress: (id) => progress(q, id), details: (id) => details(q, id) };
}
