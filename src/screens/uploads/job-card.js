// The progress display of one job card in the uploads panel: the overall line and its bar, one
// row per stage (message, bar, hint, buttons), the live view of the conversion, the poster, and
// the toasts and confetti when a stage ends. The panel makes one per card:
//
//   const display = createJobCard({ studio, id, card, render });
//   display.paint();           // on each progress event of the job and on each full render
//   display.emphasize(true);   // the stages' "Reintentar" in the primary style (selected job)
//   display.dispose();         // when the card leaves the list
//
// `card` is the `.job` element copied from `#job-template`; `render` runs a full render of the
// panel (the source's first frame arrives later than the paint that asked for it).

import { clipDuration } from '../../core/trim.js';
import { encoderTag, headline, qualityRows, queuedText } from '../../core/stages.js';
import { snapshot, transitions } from '../../core/transitions.js';
import { confetti as throwConfetti, replay as replayAnimation, toast as showToast } from '../../widgets/effects.js';
import { picture } from './media-editor.js';
import { duration } from '../../core/clock-text.js';
import { guard } from '../../widgets/ui.js';
import { EDITABLE } from '../../core/job-fields.js';
import { h, setAttr, setHidden, setMeasuredText, setText, uid } from '../../ui/dom.js';

const ACTIONABLE = ['active', 'error'];
const BACKUP_FAILED = ['failed'];
// The first frame is taken this far into the clip, at most 5 % of it, so it shows the picture
// the video opens with rather than a black lead-in.
const FIRST_FRAME_SEC = 1;
const FIRST_FRAME_SHARE = 0.05;

const wholePercent = (fraction) => Math.floor(Math.min(1, Math.max(0, fraction)) * 100);

// A bar: role progressbar from 0 to 100, its fill moved by a transform only. An unknown amount
// (null) slides a part of the fill and tells no value.
function bar({ label, labelledBy, className = '' } = {}) {
  const fill = h('span', { class: 'bar-fill' });
  const el = h('div', {
    class: ['bar', className].filter(Boolean).join(' '),
    role: 'progressbar',
    'aria-valuemin': '0',
    'aria-valuemax': '100',
    'aria-label': label,
    'aria-labelledby': labelledBy,
  }, fill);
  let shown;
  el.set = (fraction) => {
    const unknown = typeof fraction !== 'number' || !Number.isFinite(fraction);
    const key = unknown ? null : Math.min(1, Math.max(0, fraction));
    if (key === shown) return;
    shown = key;
    el.classList.toggle('unknown', unknown);
    setAttr(el, 'aria-valuenow', unknown ? null : String(wholePercent(key)));
    fill.style.transform = unknown ? '' : `translateX(${(key - 1) * 100}%)`;
  };
  el.set(null);
  return el;
}

// The second at which the card's first frame is taken, in the source file: inside the kept
// clip, so the person never sees a picture they cut away.
export function firstFrameAt(job) {
  const clip = Number(clipDuration(job)) || 0;
  const start = Number(job?.trim?.startSec) || 0;
  return start + Math.min(FIRST_FRAME_SEC, clip * FIRST_FRAME_SHARE);
}

function stageRow(stage, { studio, id, run }) {
  const titleEl = h('span', { class: 'step-title', id: uid('paso') });
  const pct = h('span', { class: 'step-pct' });
  const message = h('p', { class: 'step-msg' });
  const meter = bar({
    labelledBy: titleEl.id,
    className: stage.key === 'upload' || stage.key === 'original' ? 'transfer' : '',
  });
  const hint = h('p', { class: 'muted small step-hint' });
  const retry = h('button', {
    type: 'button',
    class: 'step-retry ds-btn ds-btn-sm ds-btn-secondary',
    onClick: () => run(() => (stage.key === 'original' ? studio.retryOriginal(id) : studio.start(id))),
  }, 'Reintentar');
  const actions = h('div', { class: 'step-actions actions' });
  const row = {
    key: stage.key,
    el: null,
    titleEl,
    pct,
    message,
    bar: meter,
    hint,
    actions,
    retry: ['convert', 'images', 'upload', 'verify', 'original'].includes(stage.key) ? retry : null,
    dropOriginal: null,
  };
  if (row.retry) actions.append(row.retry);
  if (stage.key === 'original') {
    row.dropOriginal = h('button', {
      type: 'button',
      class: 'step-drop ds-btn ds-btn-sm ds-btn-ghost',
      onClick: () => run(() => studio.cancelOriginal(id)),
    }, 'No guardar el original');
    actions.append(row.dropOriginal);
  }
  const body = h('div', { class: 'step-body' }, h('div', { class: 'step-head' }, titleEl, pct), message, meter, hint);
  if (stage.key === 'convert') {
    const length = h('span', { class: 'frame-length' });
    const img = h('img', { class: 'preview', alt: 'Cuadro del video', hidden: true });
    const frame = h('div', { class: 'frame skeleton' }, img, length);
    const mark = h('span', { class: 'gpu-mark', 'aria-hidden': 'true' }, '⚡ ');
    const tagText = h('span', { class: 'gpu-text' });
    const tag = h('span', { class: 'gpu-tag', hidden: true }, mark, tagText);
    const qualities = h('ul', { class: 'qualities' });
    const live = h('div', { class: 'live', hidden: true }, frame, h('div', { class: 'outputs' }, tag, qualities));
    row.live = { box: live, frame, img, picture: picture(img), length, tag, mark, tagText, qualities, items: [] };
    body.append(live);
  }
  if (stage.key === 'images') {
    const img = h('img', { class: 'poster', alt: 'Portada del video', hidden: true });
    row.poster = { img, picture: picture(img) };
    body.append(img);
  }
  body.append(actions);
  row.el = h('li', { class: 'step', 'data-key': stage.key }, h('span', { class: 'dot', 'aria-hidden': 'true' }), body);
  return row;
}

/**
 * Tells what changed for a job since `previous` (the snapshot of its last look, null before the
 * first): a toast per change, and `celebrate()` when it finished. Answers the snapshot to keep.
 * A card does this on each paint; the panel does it for jobs that have no card in the list.
 */
export function announceChanges(previous, job, list, { toast = showToast, celebrate = () => {} } = {}) {
  const now = snapshot(job, list);
  for (const event of transitions(previous, now, job.title)) {
    toast(event.text);
    if (event.type === 'finished') celebrate();
  }
  return now;
}

// The overall line of a card: hidden for a job being edited and for a finished one whose steps
// all ended; else its bar and its headline. Answers whether it is hidden. `c`: the card's parts.
function paintOverall(c, job, all) {
  const { studio, id } = c;
  const hide = EDITABLE.includes(job.status)
    || (job.status === 'done' && (all.fraction >= 1 || BACKUP_FAILED.includes(job.original?.status)));
  setHidden(c.overallBox, hide);
  if (hide) return true;
  const waiting = Boolean(all.current?.waiting);
  let state = 'active';
  if (job.status === 'error') state = 'error';
  else if (waiting) state = 'waiting';
  setAttr(c.overallBox, 'data-state', state);
  c.total.set(all.fraction);
  const title = job.status === 'queued' && !waiting
    ? queuedText(studio.queuedAfter(id))
    : headline({
        step: all.step,
        steps: all.steps,
        state,
        percent: all.percent,
        title: String(all.current?.title ?? '').replace(' (respaldo)', ''),
        etaSec: studio.remaining(id),
      });
  setMeasuredText(c.overallTitle, title);
  return false;
}

// The conversion's live box: the frame being made (or the clip's first frame, asked once), the
// encoder and the qualities with their bars.
function paintLive(c, job, row, active) {
  const { studio, id } = c;
  const live = row.live;
  setHidden(live.box, !active);
  if (!active) return;
  const progress = studio.progress.get(id);
  const preview = studio.images.get(id)?.preview;
  if (!preview && !c.frameAsked) {
    c.frameAsked = true;
    Promise.resolve()
      .then(() => studio.frame(id, firstFrameAt(job), 'first'))
      .then((bytes) => {
        if (c.disposed || !bytes) return;
        c.firstFrame = bytes;
        c.render();
      })
      .catch(() => {});
  }
  const bytes = preview ?? c.firstFrame;
  if (bytes) live.picture.show(bytes);
  else live.picture.clear();
  live.frame.classList.toggle('skeleton', !bytes);
  setHidden(live.length, Boolean(bytes));
  setText(live.length, duration(clipDuration(job)));

  const tag = encoderTag(progress);
  setHidden(live.tag, !tag.text);
  setHidden(live.mark, !tag.hardware);
  setText(live.tagText, tag.text);

  const list = progress ? qualityRows(progress) : [];
  if (list.length !== live.items.length) {
    live.items = list.map((quality) => {
      const name = h('span', { class: 'quality-name' });
      const detail = h('span', { class: 'quality-detail' });
      const meter = bar({ label: `Avance de ${quality.name}`, className: 'thin' });
      return { el: h('li', {}, h('span', { class: 'quality-head' }, name, detail), meter), name, detail, meter };
    });
    live.qualities.replaceChildren(...live.items.map((item) => item.el));
  }
  list.forEach((quality, i) => {
    const item = live.items[i];
    setText(item.name, [quality.name, quality.use].filter(Boolean).join(' '));
    setText(item.detail, quality.detail);
    setAttr(item.meter, 'aria-label', `Avance de ${quality.name}`);
    item.meter.set(quality.fraction ?? 0);
  });
}

// One stage's row: shown or not, its state, title, message, bar and actions.
function paintStage(c, job, stage, before, headlined) {
  const { studio, id, replay } = c;
  const row = c.rows.get(stage.key);
  if (!row) return;
  const { state } = stage;
  const editable = EDITABLE.includes(job.status);
  setHidden(row.el, state === 'skipped' || (editable && stage.key !== 'analyze'));
  setAttr(row.el, 'data-state', state);
  setAttr(row.el, 'data-waiting', stage.waiting ? 'true' : 'false');
  const was = before?.states[stage.key];
  if (before && was !== state) {
    if (state === 'done') replay(row.el, 'stamp');
    if (state === 'active') replay(row.el, 'unfold');
  }
  setAttr(row.el, 'aria-current', state === 'active' ? 'step' : null);

  const acting = ACTIONABLE.includes(state);
  const done = job.status === 'done';
  // A done job's ready row carries the outcome ("¡Publicado!…", the schedule, or hidden in
  // Mirelo); folded it would be the only row left, so it is marked as the one to show.
  const now = state === 'error'
    || (acting && (stage.waiting || stage.key === 'original'))
    || (stage.key === 'analyze' && editable)
    || (stage.key === 'ready' && done);
  row.el.classList.toggle('now', Boolean(now));
  // Folded, a row shows its title only when the overall line does not already name it: a
  // backup that failed after the video was done, or one running beside another stage.
  const final = stage.key === 'ready' && done;
  row.el.classList.toggle('named', Boolean(now) && !final && !editable && stage.key !== headlined);

  let title = stage.title;
  if (stage.key === 'ready' && done) {
    title = `${job.published ? 'Publicado' : 'En Mirelo'} · ${duration(clipDuration(job))}`;
  }
  setText(row.titleEl, title);
  setMeasuredText(row.message, stage.message);
  setHidden(row.message, !stage.message);
  row.message.classList.toggle('error', state === 'error');
  setMeasuredText(row.hint, stage.hint);
  setHidden(row.hint, !stage.hint);

  const barShown = state === 'active' && stage.key !== 'ready';
  const known = typeof stage.fraction === 'number' && !stage.waiting;
  setHidden(row.bar, !barShown);
  if (barShown) row.bar.set(known ? stage.fraction : null);
  setText(row.pct, barShown && known ? `${wholePercent(stage.fraction)} %` : '');

  if (row.retry) setHidden(row.retry, !(state === 'error' && stage.retry));
  if (row.dropOriginal) setHidden(row.dropOriginal, !acting);
  setHidden(row.actions, !acting);

  if (row.live) paintLive(c, job, row, state === 'active');
  if (row.poster) {
    const bytes = done ? null : studio.images.get(id)?.poster;
    if (bytes) row.poster.picture.show(bytes);
    else row.poster.picture.clear();
  }
  if (stage.key === 'ready') row.el.classList.toggle('final', done);
}

/**
 * studio: the state hub (job, overall, remaining, queuedAfter, progress, images, frame, start,
 * retryOriginal, cancelOriginal); id: the job's id; card: the card element; render: a full render
 * of the panel; previous: the job's snapshot from before this card was made (a card made again
 * for a job scrolled back into view announces only what changed since). run, toast, confetti
 * and replay are the page's own unless given (tests).
 */
export function createJobCard({
  studio,
  id,
  card,
  render = () => {},
  previous: before = null,
  run = guard,
  toast = showToast,
  confetti = throwConfetti,
  replay = replayAnimation,
}) {
  const steps = card.querySelector('.steps');
  const body = card.querySelector('.job-body');
  const toggle = card.querySelector('.steps-toggle');
  const total = bar({ label: 'Avance total del video', className: 'total' });
  const overallBox = card.querySelector('.overall');
  overallBox.append(total);

  const rows = new Map();
  for (const stage of studio.overall(id).list) {
    const row = stageRow(stage, { studio, id, run });
    rows.set(stage.key, row);
    steps.append(row.el);
  }

  // What the painters share: the card's parts and what it asked for (the first frame).
  const c = {
    studio, id, render, replay, rows, overallBox, total,
    overallTitle: card.querySelector('.overall-title'),
    frameAsked: false,
    firstFrame: null,
    disposed: false,
  };
  let previous = before;

  function paint() {
    // A job already gone from the queue (its card not yet removed) has nothing to paint.
    if (c.disposed || !studio.state.jobs.some((job) => job?.id === id)) return;
    const job = studio.job(id);
    const all = studio.overall(id);
    const hidden = paintOverall(c, job, all);
    const headlined = hidden ? null : all.current?.key;
    for (const stage of all.list) paintStage(c, job, stage, previous, headlined);
    setHidden(body, job.status === 'cancelled');
    setHidden(toggle, EDITABLE.includes(job.status) || job.status === 'done');

    previous = announceChanges(previous, job, all.list, {
      toast,
      celebrate() {
        // A card kept aside for its side pane (scrolled out of the list) has nowhere to show it.
        if (!card.isConnected) return;
        replay(card, 'celebrate');
        confetti(card);
      },
    });
  }

  // The stages' "Reintentar" but the backup's: primary for the selected job in error.
  function emphasize(on) {
    for (const row of rows.values()) {
      if (!row.retry || row.key === 'original') continue;
      row.retry.classList.toggle('ds-btn-primary', Boolean(on));
      row.retry.classList.toggle('ds-btn-secondary', !on);
    }
  }

  // Releases what the card holds outside its elements: the pictures' object addresses, and
  // the first frame still on its way (its answer is dropped and renders nothing).
  function dispose() {
    if (c.disposed) return;
    c.disposed = true;
    for (const row of rows.values()) {
      row.live?.picture.clear();
      row.poster?.picture.clear();
    }
    c.firstFrame = null;
  }

  return { paint, emphasize, dispose, rows, last: () => previous };
}
