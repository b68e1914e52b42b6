// The uploads list's window. A long list builds only the cards around the view, so a queue of a
// thousand finished videos costs what a screenful does: up to WHOLE_LIST jobs every card is
// built, past that the cards over the view and REACH views of them above and below, the rest
// stand in as the list's padding at their measured height (or the average of their status until
// measured). A scroll frame reads where the list is and builds only the cards the view itself
// lacks; the cards of the reach around it are built after the frame, a few milliseconds' worth
// at a time, so a frame does not pay for cards the person cannot see yet.

import { setAttr } from '../../ui/dom.js';

/** Up to this many jobs, the list holds every card. */
export const WHOLE_LIST = 40;
const REACH = 1;
const CARD_PX = 120;
// The cards kept built on each side of the one that has the focus, so Tab and Shift+Tab always
// find the next job's card before the list scrolls to it.
const FOCUS_REACH = 3;
// How long a turn after the frame may spend building the reach's cards (one card at least).
const GROW_MS = 4;
// How long after its last scroll event a column counts as still.
const SCROLL_SETTLE_MS = 150;

const touches = (a, b) => a.end >= b.start && a.start <= b.end;
const hull = (a, b) => ({ start: Math.min(a.start, b.start), end: Math.max(a.end, b.end) });

// The height a card has or would have: measured, else the average of its status, else of all.
function estimator(w, list) {
  const sums = new Map();
  let total = 0;
  let count = 0;
  for (const job of list) {
    const height = w.heights.get(job.id);
    if (height === undefined) continue;
    const sum = sums.get(job.status) ?? [0, 0];
    sums.set(job.status, [sum[0] + height, sum[1] + 1]);
    total += height;
    count += 1;
  }
  const fallback = count ? total / count : CARD_PX;
  const average = new Map([...sums].map(([status, [sum, n]]) => [status, sum / n]));
  return (job) => w.heights.get(job.id) ?? average.get(job.status) ?? fallback;
}

function focusedIndex(w, list) {
  const active = w.doc.activeElement;
  if (!active || active === w.queueEl || !w.queueEl.contains(active)) return -1;
  for (const card of w.cards.values()) {
    if (card.el.contains(active)) return list.findIndex((job) => job.id === card.id);
  }
  return -1;
}

// Reads where the list is. Answers the jobs over the view, and those whose cards the list holds
// once settled: the view and REACH views around it, grown to the focused card's neighbours when
// they touch (the view too right after the focus moved, for Tab).
function ranges(w, list, heightOf) {
  const n = list.length;
  if (n <= WHOLE_LIST) return { view: { start: 0, end: n }, want: { start: 0, end: n } };
  const top = -w.queueEl.getBoundingClientRect().top;
  const viewHeight = w.doc.defaultView?.innerHeight || 0;
  const span = (from, to) => {
    let start = -1;
    let end = n;
    let y = 0;
    for (let i = 0; i < n; i += 1) {
      const height = heightOf(list[i]);
      if (start < 0 && y + height >= from) start = i;
      if (y > to) {
        end = i;
        break;
      }
      y += height + (w.gap ?? 0);
    }
    if (start < 0 || start >= end) start = Math.max(0, end - 1);
    return { start, end };
  };
  let view = span(top, top + viewHeight);
  let want = span(top - viewHeight * REACH, top + viewHeight + viewHeight * REACH);
  const focused = focusedIndex(w, list);
  if (focused >= 0) {
    const near = { start: Math.max(0, focused - FOCUS_REACH), end: Math.min(n, focused + FOCUS_REACH + 1) };
    if (touches(near, want)) want = hull(want, near);
    if (w.focusMoved && touches(near, view)) view = hull(view, near);
  }
  w.focusMoved = false;
  return { view, want };
}

// The run of jobs whose cards are in the list now (always one run, in queue order).
function builtRange(w, list) {
  const first = w.ids.get(w.queueEl.firstElementChild);
  const last = w.ids.get(w.queueEl.lastElementChild);
  const start = list.findIndex((job) => job.id === first);
  const end = list.findIndex((job) => job.id === last) + 1;
  return start < 0 || end <= start ? null : { start, end };
}

function setPadding(w, name, px) {
  const value = px > 0 ? `${Math.round(px)}px` : '';
  if (w.queueEl.style[name] === value) return;
  w.queueEl.style[name] = value;
  w.wrote = true;
}

// Puts the cards of list[start, end) in the list in queue order, building those missing, and
// drops the others but the selected one's; the rest stand in as padding. Writes only. Answers
// the cards it built.
function place(w, list, { start, end }, heightOf) {
  const { cards, queueEl } = w;
  const selected = w.selected();
  const inRange = new Set();
  for (let i = start; i < end; i += 1) inRange.add(list[i].id);
  for (const [id, card] of cards) {
    if (inRange.has(id) || id === selected) continue;
    w.disposeCard(card);
    cards.delete(id);
  }
  const built = [];
  const build = (job) => {
    const card = w.makeCard(job);
    cards.set(job.id, card);
    w.ids.set(card.el, job.id);
    built.push(card);
  };
  for (let i = start; i < end; i += 1) if (!cards.has(list[i].id)) build(list[i]);
  if (selected !== null && !cards.has(selected)) build(w.studio.job(selected));

  let at = queueEl.firstChild;
  for (let i = start; i < end; i += 1) {
    const card = cards.get(list[i].id);
    if (card.el === at) {
      at = at.nextSibling;
    } else {
      queueEl.insertBefore(card.el, at);
      w.wrote = true;
    }
    // Assistive technology counts the whole queue, not the cards built.
    setAttr(card.el, 'aria-posinset', String(i + 1));
    setAttr(card.el, 'aria-setsize', String(list.length));
  }
  while (at) {
    const next = at.nextSibling;
    w.keepFocus(at);
    at.remove();
    w.wrote = true;
    at = next;
  }
  let above = 0;
  for (let i = 0; i < start; i += 1) above += heightOf(list[i]) + (w.gap ?? 0);
  let below = 0;
  for (let i = end; i < list.length; i += 1) below += heightOf(list[i]) + (w.gap ?? 0);
  setPadding(w, 'paddingTop', above);
  setPadding(w, 'paddingBottom', below);
  return built;
}

// The list's column scrolls it even while held still beside the side pane's scroll.
function scroller(w) {
  for (let el = w.queueEl.parentElement; el; el = el.parentElement) {
    const { overflowY } = w.doc.defaultView.getComputedStyle(el);
    const scrolls = overflowY === 'auto' || overflowY === 'scroll' || (overflowY === 'hidden' && el === w.listColumn);
    if (scrolls && el.scrollHeight > el.clientHeight) return el;
  }
  return w.doc.scrollingElement;
}

// Learns the built cards' heights, and the list's gap once.
function measure(w) {
  for (const card of w.cards.values()) {
    if (!card.el.isConnected) continue;
    const height = card.el.offsetHeight;
    if (height > 0) w.heights.set(card.id, height);
  }
  if (w.gap === null) w.gap = Number.parseFloat(w.doc.defaultView?.getComputedStyle(w.queueEl).rowGap) || 0;
}

// Reads first (the card at the view's top, the heights, the view), then writes; and only when it
// wrote, reads the anchor again and scrolls by what it moved, so heights learned above it do not
// move what is read (the engine keeps no such anchor itself).
function steady(w, write) {
  const anchor = [...w.cards.values()].find((card) => card.el.isConnected && card.el.getBoundingClientRect().bottom > 0);
  const before = anchor?.el.getBoundingClientRect().top;
  measure(w);
  w.wrote = false;
  const built = write();
  for (const card of built) w.updateCard(card, w.studio.job(card.id));
  if (built.length) w.paintSelection();
  if (w.wrote && anchor?.el.isConnected) {
    const moved = anchor.el.getBoundingClientRect().top - before;
    const box = Math.abs(moved) >= 1 ? scroller(w) : null;
    if (box) box.scrollTop += moved;
  }
}

// At once only the cards the view lacks, or the focused card's neighbours; the rest of the reach
// after the frame. Answers the cards built.
function settleRange(w, list) {
  const heightOf = estimator(w, list);
  const { view, want } = ranges(w, list, heightOf);
  w.target = { view, want };
  const have = list.length > WHOLE_LIST ? builtRange(w, list) : null;
  const next = have && touches(have, view)
    ? { start: Math.max(want.start, Math.min(have.start, view.start)), end: Math.min(want.end, Math.max(have.end, view.end)) }
    : view;
  const built = place(w, list, next, heightOf);
  if (next.start > want.start || next.end < want.end) soon(w);
  return built;
}

// After the frame: the reach's cards, the side with fewer beyond the view first, for GROW_MS at
// most (one card at least), then again after the next frame until the range is whole.
function soon(w, { nextFrame = false } = {}) {
  if (w.growing) return;
  w.growing = true;
  if (nextFrame) w.frame(() => w.idle(() => grow(w)));
  else w.idle(() => grow(w));
}

function grow(w) {
  w.growing = false;
  const list = w.jobs();
  if (list.length <= WHOLE_LIST || !w.target) return;
  const { view, want } = w.target;
  let have = builtRange(w, list);
  if (!have || want.end > list.length || !touches(have, want)) return;
  const from = performance.now();
  steady(w, () => {
    const heightOf = estimator(w, list);
    const built = [];
    for (let first = true; ; first = false) {
      const up = have.start > want.start;
      const down = have.end < want.end;
      if (!up && !down) break;
      if (!first && performance.now() - from >= GROW_MS) {
        soon(w, { nextFrame: true });
        break;
      }
      const upFirst = up && (!down || view.start - have.start <= have.end - view.end);
      have = upFirst ? { start: have.start - 1, end: have.end } : { start: have.start, end: have.end + 1 };
      built.push(...place(w, list, have, heightOf));
    }
    return built;
  });
}

// While one column of the wide panel scrolls, the other is no scrolling box for that moment
// (data-scrolling names the moving one; the sheet clips the other, its position kept): the
// engine's software painting redraws every scrolling box of the panel on each frame, which beside
// a long side pane doubled the cost of a frame of the list.
function holdStillWhileScrolling(w) {
  const { cols, side, timers } = w;
  if (!cols) return;
  let timer = null;
  const settle = () => {
    timer = null;
    delete cols.dataset.scrolling;
  };
  for (const column of [w.listColumn, side].filter(Boolean)) {
    column.addEventListener('scroll', () => {
      const name = column === side ? 'side' : 'list';
      if (cols.dataset.scrolling !== name) cols.dataset.scrolling = name;
      if (timer !== null) timers.clearTimeout(timer);
      timer = timers.setTimeout(settle, SCROLL_SETTLE_MS);
    }, { passive: true });
  }
}

/**
 * The window of the list `queueEl`. `deps`: studio, doc, the panel's elements (queueEl,
 * listColumn, cols, side), frame, idle and timers, the cards by job id with their measured
 * heights and the card of each element (cards, heights, ids), jobs(), selected() and the card
 * operations (makeCard, disposeCard, keepFocus, updateCard, paintSelection).
 * Answers { measure, settleRange, later }: `later()` settles the range before the next frame.
 */
export function createListWindow(deps) {
  const w = { ...deps, wrote: false, focusMoved: false, gap: null, target: null, growing: false };
  const { doc, queueEl } = w;

  // After a scroll, a resize or a card's change of height.
  const relayout = () => {
    const list = w.jobs();
    if (list.length <= WHOLE_LIST) return;
    steady(w, () => settleRange(w, list));
  };
  let pending = false;
  const later = () => {
    if (pending) return;
    pending = true;
    w.frame(() => {
      pending = false;
      relayout();
    });
  };

  doc.addEventListener('scroll', (event) => {
    const target = event.target;
    if (target === doc || target?.contains?.(queueEl)) later();
  }, { capture: true, passive: true });
  holdStillWhileScrolling(w);
  doc.defaultView?.addEventListener('resize', later);
  queueEl.addEventListener('focusin', () => {
    w.focusMoved = true;
    later();
  });
  if (typeof ResizeObserver === 'function') new ResizeObserver(later).observe(queueEl);

  return { measure: () => measure(w), settleRange: (list) => settleRange(w, list), later };
}
