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

// The functions below take `deps`, what the window is given and never replaces (see
// createListWindow), and `state`, what the window itself keeps; each answers what it did.

// The height a card has or would have: measured, else the average of its status, else of all.
function estimator(heights, list) {
  const sums = new Map();
  let total = 0;
  let count = 0;
  for (const job of list) {
    const height = heights.get(job.id);
    if (height === undefined) continue;
    const sum = sums.get(job.status) ?? [0, 0];
    sums.set(job.status, [sum[0] + height, sum[1] + 1]);
    total += height;
    count += 1;
  }
  const fallback = count ? total / count : CARD_PX;
  const average = new Map([...sums].map(([status, [sum, n]]) => [status, sum / n]));
  return (job) => heights.get(job.id) ?? average.get(job.status) ?? fallback;
}

function focusedIndex({ doc, queueEl, cards }, list) {
  const active = doc.activeElement;
  if (!active || active === queueEl || !queueEl.contains(active)) return -1;
  for (const card of cards.values()) {
    if (card.el.contains(active)) return list.findIndex((job) => job.id === card.id);
  }
  return -1;
}

// Reads where a long list is, its cards `gap` apart. Answers the jobs over the view, and those
// whose cards the list holds once settled: the view and REACH views around it, grown to the
// focused card's neighbours when they touch (the view too when `focusMoved`, for Tab).
function ranges(deps, list, heightOf, { gap, focusMoved }) {
  const { doc, queueEl } = deps;
  const n = list.length;
  const top = -queueEl.getBoundingClientRect().top;
  const viewHeight = doc.defaultView?.innerHeight || 0;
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
      y += height + gap;
    }
    if (start < 0 || start >= end) start = Math.max(0, end - 1);
    return { start, end };
  };
  let view = span(top, top + viewHeight);
  let want = span(top - viewHeight * REACH, top + viewHeight + viewHeight * REACH);
  const focused = focusedIndex(deps, list);
  if (focused >= 0) {
    const near = { start: Math.max(0, focused - FOCUS_REACH), end: Math.min(n, focused + FOCUS_REACH + 1) };
    if (touches(near, want)) want = hull(want, near);
    if (focusMoved && touches(near, view)) view = hull(view, near);
  }
  return { view, want };
}

// The run of jobs whose cards are in the list now (always one run, in queue order).
function builtRange({ queueEl, ids }, list) {
  const first = ids.get(queueEl.firstElementChild);
  const last = ids.get(queueEl.lastElementChild);
  const start = list.findIndex((job) => job.id === first);
  const end = list.findIndex((job) => job.id === last) + 1;
  return start < 0 || end <= start ? null : { start, end };
}

// Answers whether the padding changed.
function setPadding(queueEl, name, px) {
  const value = px > 0 ? `${Math.round(px)}px` : '';
  if (queueEl.style[name] === value) return false;
  queueEl.style[name] = value;
  return true;
}

// Puts the cards of list[start, end) in the list in queue order, building those missing, and
// drops the others but the selected one's; the rest stand in as padding, `gap` apart. Writes
// only. Answers the cards it built and whether it changed what the list lays out (`wrote`).
function place(deps, list, { start, end }, heightOf, gap) {
  const { cards, queueEl, ids } = deps;
  const selected = deps.selected();
  const inRange = new Set();
  for (let i = start; i < end; i += 1) inRange.add(list[i].id);
  for (const [id, card] of cards) {
    if (inRange.has(id) || id === selected) continue;
    deps.disposeCard(card);
    cards.delete(id);
  }
  const built = [];
  const build = (job) => {
    const card = deps.makeCard(job);
    cards.set(job.id, card);
    ids.set(card.el, job.id);
    built.push(card);
  };
  for (let i = start; i < end; i += 1) if (!cards.has(list[i].id)) build(list[i]);
  if (selected !== null && !cards.has(selected)) build(deps.studio.job(selected));

  let wrote = false;
  let at = queueEl.firstChild;
  for (let i = start; i < end; i += 1) {
    const card = cards.get(list[i].id);
    if (card.el === at) {
      at = at.nextSibling;
    } else {
      queueEl.insertBefore(card.el, at);
      wrote = true;
    }
    // Assistive technology counts the whole queue, not the cards built.
    setAttr(card.el, 'aria-posinset', String(i + 1));
    setAttr(card.el, 'aria-setsize', String(list.length));
  }
  while (at) {
    const next = at.nextSibling;
    deps.keepFocus(at);
    at.remove();
    wrote = true;
    at = next;
  }
  let above = 0;
  for (let i = 0; i < start; i += 1) above += heightOf(list[i]) + gap;
  let below = 0;
  for (let i = end; i < list.length; i += 1) below += heightOf(list[i]) + gap;
  const movedTop = setPadding(queueEl, 'paddingTop', above);
  const movedBottom = setPadding(queueEl, 'paddingBottom', below);
  return { built, wrote: wrote || movedTop || movedBottom };
}

// The list's column scrolls it even while held still beside the side pane's scroll.
function scroller({ doc, queueEl, listColumn }) {
  for (let el = queueEl.parentElement; el; el = el.parentElement) {
    const { overflowY } = doc.defaultView.getComputedStyle(el);
    const scrolls = overflowY === 'auto' || overflowY === 'scroll' || (overflowY === 'hidden' && el === listColumn);
    if (scrolls && el.scrollHeight > el.clientHeight) return el;
  }
  return doc.scrollingElement;
}

// Learns the built cards' heights. Answers the list's gap: `gap`, or read now when still null.
function measure({ cards, heights, doc, queueEl }, gap) {
  for (const card of cards.values()) {
    if (!card.el.isConnected) continue;
    const height = card.el.offsetHeight;
    if (height > 0) heights.set(card.id, height);
  }
  return gap ?? (Number.parseFloat(doc.defaultView?.getComputedStyle(queueEl).rowGap) || 0);
}

// The card at the view's top: the first in the list whose bottom is below the view's top edge.
function topCard(queueEl) {
  for (let el = queueEl.firstElementChild; el; el = el.nextElementSibling) {
    if (el.getBoundingClientRect().bottom > 0) return el;
  }
  return null;
}

// Reads first (the card at the view's top, the heights, the view), then writes; and only when
// `write` answers that it wrote, reads that card again and scrolls by what it moved, so heights
// learned above it do not move what is read (the engine keeps no such anchor itself). `write`
// answers { built, wrote }: the cards it built are painted here.
function steady(deps, state, write) {
  const anchor = topCard(deps.queueEl);
  const before = anchor?.getBoundingClientRect().top;
  state.gap = measure(deps, state.gap);
  const { built, wrote } = write();
  for (const card of built) deps.updateCard(card, deps.studio.job(card.id));
  if (built.length) deps.paintSelection();
  if (wrote && anchor?.isConnected) {
    const moved = anchor.getBoundingClientRect().top - before;
    const box = Math.abs(moved) >= 1 ? scroller(deps) : null;
    if (box) box.scrollTop += moved;
  }
}

// At once only the cards the view lacks, or the focused card's neighbours; the rest of the reach
// after the frame. Answers what `place` did ({ built, wrote }).
function settleRange(deps, state, list) {
  const heightOf = estimator(deps.heights, list);
  const gap = state.gap ?? 0;
  const n = list.length;
  const long = n > WHOLE_LIST;
  const { view, want } = long
    ? ranges(deps, list, heightOf, { gap, focusMoved: state.focusMoved })
    : { view: { start: 0, end: n }, want: { start: 0, end: n } };
  // The focus's move counts once, for the first read of where the list is.
  if (long) state.focusMoved = false;
  state.target = { view, want };
  const have = long ? builtRange(deps, list) : null;
  const next = have && touches(have, view)
    ? { start: Math.max(want.start, Math.min(have.start, view.start)), end: Math.min(want.end, Math.max(have.end, view.end)) }
    : view;
  const placed = place(deps, list, next, heightOf, gap);
  if (next.start > want.start || next.end < want.end) soon(deps, state);
  return placed;
}

// After the frame: the reach's cards, the side with fewer beyond the view first, for GROW_MS at
// most (one card at least), then again after the next frame until the range is whole.
function soon(deps, state, { nextFrame = false } = {}) {
  if (state.growing) return;
  state.growing = true;
  const turn = () => grow(deps, state);
  if (nextFrame) deps.frame(() => deps.idle(turn));
  else deps.idle(turn);
}

function grow(deps, state) {
  state.growing = false;
  const list = deps.jobs();
  if (list.length <= WHOLE_LIST || !state.target) return;
  const { view, want } = state.target;
  let have = builtRange(deps, list);
  if (!have || want.end > list.length || !touches(have, want)) return;
  const from = performance.now();
  steady(deps, state, () => {
    const heightOf = estimator(deps.heights, list);
    const built = [];
    let wrote = false;
    for (let first = true; ; first = false) {
      const up = have.start > want.start;
      const down = have.end < want.end;
      if (!up && !down) break;
      if (!first && performance.now() - from >= GROW_MS) {
        soon(deps, state, { nextFrame: true });
        break;
      }
      const upFirst = up && (!down || view.start - have.start <= have.end - view.end);
      have = upFirst ? { start: have.start - 1, end: have.end } : { start: have.start, end: have.end + 1 };
      const placed = place(deps, list, have, heightOf, state.gap ?? 0);
      built.push(...placed.built);
      wrote ||= placed.wrote;
    }
    return { built, wrote };
  });
}

// While one column of the wide panel scrolls, the other is no scrolling box for that moment
// (data-scrolling names the moving one; the sheet clips the other, its position kept): the
// engine's software painting redraws every scrolling box of the panel on each frame, which beside
// a long side pane doubled the cost of a frame of the list.
function holdStillWhileScrolling({ cols, side, listColumn, timers }) {
  if (!cols) return;
  let timer = null;
  const settle = () => {
    timer = null;
    delete cols.dataset.scrolling;
  };
  for (const column of [listColumn, side].filter(Boolean)) {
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
 * Answers { measure, settleRange, later }: `settleRange(list)` answers the cards it built;
 * `later()` settles the range before the next frame.
 */
export function createListWindow(deps) {
  // The focus just moved into the list; the list's row gap, once read; the ranges of the last
  // settle, which the turns after the frame grow to; a turn is already asked for.
  const state = { focusMoved: false, gap: null, target: null, growing: false };
  const { doc, queueEl } = deps;

  // After a scroll, a resize or a card's change of height.
  const relayout = () => {
    const list = deps.jobs();
    if (list.length <= WHOLE_LIST) return;
    steady(deps, state, () => settleRange(deps, state, list));
  };
  let pending = false;
  const later = () => {
    if (pending) return;
    pending = true;
    deps.frame(() => {
      pending = false;
      relayout();
    });
  };

  doc.addEventListener('scroll', (event) => {
    const target = event.target;
    if (target === doc || target?.contains?.(queueEl)) later();
  }, { capture: true, passive: true });
  holdStillWhileScrolling(deps);
  doc.defaultView?.addEventListener('resize', later);
  queueEl.addEventListener('focusin', () => {
    state.focusMoved = true;
    later();
  });
  if (typeof ResizeObserver === 'function') new ResizeObserver(later).observe(queueEl);

  return {
    measure: () => {
      state.gap = measure(deps, state.gap);
    },
    settleRange: (list) => settleRange(deps, state, list).built,
    later,
  };
}
