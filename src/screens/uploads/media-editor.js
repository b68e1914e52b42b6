// The media editor of one job: the trim panel, the cover panel and the note that the cover can
// be changed once the video is done. The uploads panel mounts the three elements in the selected
// job's side pane and calls update(job) on every change.

import { guard } from '../../widgets/ui.js';
import { ACTIVE, EDITABLE } from '../../core/job-fields.js';
import { h } from '../../ui/dom.js';
import { clipDuration, MIN_CLIP_SEC, stripTimes, timeLabel } from '../../core/trim.js';

const STEP = 0.1;
const COVER_WAIT_MS = 150;
// PageUp and PageDown move a time slider by a tenth of its span, at least a second.
const PAGE_SHARE = 0.1;
const PAGE_MIN_SEC = 1;

const button = (text, kind, action) =>
  h('button', { type: 'button', class: `ds-btn ds-btn-sm ${kind}`, onClick: () => guard(action) }, text);

function sameBytes(a, b) {
  if (!a || !b || a.length !== b.length) return false;
  for (let i = 0; i < a.length; i += 1) if (a[i] !== b[i]) return false;
  return true;
}

// An image shown from JPEG bytes through an object address; the previous address is released
// when new bytes arrive, and the same bytes are not shown twice.
export function picture(img) {
  let url = null;
  let shown = null;
  return {
    get shown() {
      return shown;
    },
    show(bytes) {
      if (!bytes || sameBytes(bytes, shown)) return;
      const next = URL.createObjectURL(new Blob([bytes], { type: 'image/jpeg' }));
      if (url) URL.revokeObjectURL(url);
      url = next;
      shown = bytes;
      img.src = next;
      img.hidden = false;
    },
    clear() {
      if (url) URL.revokeObjectURL(url);
      url = null;
      shown = null;
      img.removeAttribute('src');
      img.hidden = true;
    },
  };
}

// Asks for frames of one picture, the latest wanted time only: while one request runs a newer
// time replaces the waiting one. A failure keeps the picture it had. Once `stopped()` says so,
// nothing more is asked and a late answer is dropped.
function requester(ask, show, stopped = () => false) {
  let running = false;
  let wanted = null;
  return async function want(atSec) {
    wanted = atSec;
    if (running) return;
    running = true;
    try {
      while (wanted !== null && !stopped()) {
        const at = wanted;
        wanted = null;
        try {
          const bytes = await ask(at);
          if (!stopped()) show(bytes);
        } catch {
          // The picture stays as it was.
        }
      }
    } finally {
      running = false;
    }
  };
}

// The trim panel's elements: the frame at the cut, the strip with its two shades, the sliders of
// the two ends and the line that tells what will be uploaded. "Usar el video completo" calls
// `onWhole`.
function buildTrimPanel(durationSec, onWhole) {
  const cutImg = h('img', { class: 'cover-frame', alt: 'Cuadro en el punto del recorte', hidden: true });
  const thumbs = h('div', { class: 'strip-thumbs' });
  const startShade = h('div', { class: 'shade start' });
  const endShade = h('div', { class: 'shade end' });
  const strip = h('div', { class: 'strip' }, thumbs, startShade, endShade);
  const range = (label) => timeSlider({ min: '0', max: String(durationSec), 'aria-label': label });
  const startInput = range('Inicio del recorte');
  const endInput = range('Final del recorte');
  const trimLine = h('p', { class: 'muted small trim-labels' });
  const label = (text, input) => h('label', { class: 'trim-range' }, h('span', {}, text), input);
  const summary = h('summary', {}, 'Recortar inicio y final');
  const el = h('details', { class: 'media trim-panel' }, summary,
    h('div', { class: 'media-body' },
      cutImg,
      strip,
      label('Empieza en', startInput),
      label('Termina en', endInput),
      trimLine,
      button('Usar el video completo', 'ds-btn-ghost', onWhole)));
  return { el, summary, cutImg, thumbs, startShade, endShade, startInput, endInput, trimLine };
}

// The two ends as the sliders hold them. The input snaps to its step, so the real end of a
// 10.06 s video is out of its reach: the highest value it can take stands for the whole duration.
function trimEnds({ startInput, endInput }, durationOf) {
  return {
    start: () => Number(startInput.value),
    end: () => {
      const value = Number(endInput.value);
      return value > Number(endInput.max) - STEP + 1e-9 ? durationOf() : value;
    },
  };
}

// The shades over the strip, the line under the sliders and the sliders' spoken times.
function paintTrim(parts, duration, start, end) {
  parts.startShade.style.width = `${duration > 0 ? (start / duration) * 100 : 0}%`;
  parts.endShade.style.width = `${duration > 0 ? Math.max(0, 1 - end / duration) * 100 : 0}%`;
  parts.trimLine.textContent =
    `${timeLabel(start)} a ${timeLabel(end)} · se subirá ${timeLabel(Math.max(0, end - start))} ` +
    `de ${timeLabel(duration)}. Tu archivo no se modifica.`;
  readTime(parts.startInput, start);
  readTime(parts.endInput, end);
}

// The strip's frames, made once when the panel first opens, and released with the panel.
function trimStrip({ studio, id, ed, thumbs }) {
  let loaded = false;
  const urls = [];
  async function load() {
    loaded = true;
    const times = stripTimes(ed.durationOf());
    const cells = times.map(() => h('div', { class: 'skeleton' }));
    thumbs.replaceChildren(...cells);
    for (const [i, at] of times.entries()) {
      let bytes;
      try {
        bytes = await studio.frame(id, at, `strip-${i}`);
      } catch {
        return;
      }
      if (ed.stopped()) return;
      const img = h('img', { alt: '' });
      img.src = URL.createObjectURL(new Blob([bytes], { type: 'image/jpeg' }));
      urls.push(img.src);
      cells[i].replaceWith(img);
    }
  }
  return {
    loaded: () => loaded,
    load,
    dispose: () => {
      for (const url of urls.splice(0)) URL.revokeObjectURL(url);
    },
  };
}

// The trim panel: the frame at the cut, the strip of the video (made when the panel first
// opens), the two ends and what will be uploaded. `ed`: the editor's shared part ({ durationOf(),
// stopped() }).
function createTrimPanel({ studio, id, ed }) {
  const parts = buildTrimPanel(ed.durationOf(), () => studio.setTrim(id, null));
  const { el, summary, startInput, endInput } = parts;
  const cut = picture(parts.cutImg);
  const wantCut = requester((at) => studio.frame(id, at, 'cut'), (bytes) => cut.show(bytes), ed.stopped);
  const strip = trimStrip({ studio, id, ed, thumbs: parts.thumbs });
  const ends = trimEnds(parts, ed.durationOf);
  const paint = () => paintTrim(parts, ed.durationOf(), ends.start(), ends.end());

  startInput.addEventListener('input', () => {
    const start = Math.min(ends.start(), ends.end() - MIN_CLIP_SEC);
    startInput.value = String(start);
    paint();
    wantCut(ends.start());
  });
  endInput.addEventListener('input', () => {
    const end = Math.max(ends.end(), ends.start() + MIN_CLIP_SEC);
    if (end !== ends.end()) endInput.value = String(end);
    paint();
    wantCut(ends.end());
  });
  const commitTrim = () => guard(() => studio.setTrim(id, { startSec: ends.start(), endSec: ends.end() }));
  startInput.addEventListener('change', commitTrim);
  endInput.addEventListener('change', commitTrim);

  el.addEventListener('toggle', () => {
    if (!el.open) return;
    if (!strip.loaded()) strip.load();
    if (!cut.shown) wantCut(ends.start());
  });

  // The summary, and the ends from the job but an end the person is moving.
  function update(job, { start, end, duration }, { summaryOnly = false } = {}) {
    summary.textContent = `Recortar inicio y final${job.trim ? ` · se subirá ${timeLabel(clipDuration(job))}` : ''}`;
    if (summaryOnly) return;
    for (const input of [startInput, endInput]) {
      input.min = '0';
      input.max = String(duration);
    }
    if (!focused(startInput)) startInput.value = String(start);
    if (!focused(endInput)) endInput.value = String(end);
    paint();
  }

  function dispose() {
    cut.clear();
    strip.dispose();
  }

  return { el, update, dispose };
}

const focused = (el) => el.ownerDocument?.activeElement === el;

// A slider of moments of the video: read out as clock text ("0:02,6") rather than as a bare
// number, and moved in larger steps by PageUp and PageDown, as the arrows' tenth of a second
// would take minutes across a long video. The move tells its listeners as a drag does.
function timeSlider(attrs) {
  const input = h('input', { type: 'range', step: String(STEP), ...attrs });
  input.addEventListener('keydown', (event) => {
    if (event.key !== 'PageUp' && event.key !== 'PageDown') return;
    event.preventDefault();
    const [min, max] = [Number(input.min), Number(input.max)];
    const page = Math.max(PAGE_MIN_SEC, (max - min) * PAGE_SHARE) * (event.key === 'PageUp' ? 1 : -1);
    const next = Math.round(Math.min(max, Math.max(min, Number(input.value) + page)) / STEP) * STEP;
    input.value = String(Number(next.toFixed(1)));
    input.dispatchEvent(new Event('input', { bubbles: true }));
    input.dispatchEvent(new Event('change', { bubbles: true }));
  });
  return input;
}
const readTime = (input, sec) => input.setAttribute('aria-valuetext', timeLabel(sec));

// A device's mock-up showing the cover with the title over it.
function device(kind, caption, alt) {
  const img = h('img', { alt });
  const title = h('div', { class: 'device-title' });
  const figure = h('figure', { class: `device ${kind}` }, h('div', { class: 'screen' }, img, title), h('figcaption', {}, caption));
  return { figure, title, view: picture(img) };
}

// The cover panel. The picture is always the frame at the slider's moment, made as the cover is
// made from it, so "Usar este cuadro" takes what is shown. Until the first frame arrives an
// empty frame of the same shape holds its place.
function createCoverPanel({ studio, platform, id, ed }) {
  const coverImg = h('img', { class: 'cover-frame', alt: 'Cuadro elegido para la portada', hidden: true });
  const coverWait = h('div', { class: 'cover-frame is-loading', 'aria-hidden': 'true' });
  const chosen = picture(coverImg);
  const slider = timeSlider({ min: '0', max: '0', 'aria-label': 'Momento del video para la portada' });
  const sliderLine = h('p', { class: 'muted small' });
  const sliderAt = () => Number(slider.value);
  const paintSlider = () => {
    sliderLine.textContent = timeLabel(sliderAt());
    readTime(slider, sliderAt());
  };
  // The moment the picture shows or is being made for; a failed frame is asked again later.
  let pictureAt = null;
  const wantCover = requester(async (at) => {
    try {
      return await studio.frame(id, at, 'frame');
    } catch (err) {
      if (pictureAt === at) pictureAt = null;
      throw err;
    }
  }, (bytes) => {
    chosen.show(bytes);
    coverWait.hidden = true;
  }, ed.stopped);
  let coverTimer = null;
  function followSlider() {
    clearTimeout(coverTimer);
    coverTimer = null;
    if (sliderAt() === pictureAt) return;
    pictureAt = sliderAt();
    wantCover(pictureAt);
  }
  slider.addEventListener('input', () => {
    paintSlider();
    clearTimeout(coverTimer);
    coverTimer = setTimeout(followSlider, COVER_WAIT_MS);
  });

  const automatic = button('Portada automática', 'ds-btn-ghost', () => studio.setCover(id, null));
  const tv = device('tv', 'En la TV', 'Portada en la tv');
  const phone = device('phone', 'En el teléfono', 'Portada en el teléfono');
  const previews = h('div', { class: 'previews', hidden: true }, tv.figure, phone.figure);
  const summary = h('summary', {}, 'Elegir portada');
  const el = h('details', { class: 'media cover-panel' }, summary,
    h('div', { class: 'media-body' },
      coverWait,
      coverImg,
      slider,
      sliderLine,
      h('div', { class: 'cover-actions' },
        button('Usar este cuadro', 'ds-btn-secondary', () => {
          followSlider();
          return studio.setCover(id, { type: 'frame', atSec: sliderAt() });
        }),
        button('Subir imagen', 'ds-btn-secondary', async () => {
          const path = await platform.pickImage();
          if (path) await studio.setCover(id, { type: 'image', path });
        }),
        automatic),
      previews));
  // Frames are made only for an open panel.
  el.addEventListener('toggle', () => {
    if (el.open) followSlider();
  });

  let sliderCover;
  function update(job, { editable, done, start, end, duration }) {
    slider.min = String(editable ? start : 0);
    slider.max = String(Math.max(0, (editable ? end : duration) - 0.5));
    // The slider is set from the job only when its cover changed: a repaint for anything else
    // leaves the moment the person picked (the range keeps it inside a new clip).
    const coverKey = JSON.stringify(job.cover ?? null);
    if (coverKey !== sliderCover && !focused(slider)) {
      sliderCover = coverKey;
      slider.value = String(job.cover?.type === 'frame' ? job.cover.atSec : Math.max(start, duration * 0.1));
    }
    paintSlider();
    if (el.open && !coverTimer) followSlider();
    automatic.hidden = !(job.cover && !done);
    const images = studio.images?.get(id);
    const bytes = images?.cover ?? images?.poster;
    previews.hidden = !bytes;
    if (bytes) {
      tv.view.show(bytes);
      phone.view.show(bytes);
    }
    tv.title.textContent = job.title ?? '';
    phone.title.textContent = job.title ?? '';
  }

  function dispose() {
    clearTimeout(coverTimer);
    coverTimer = null;
    for (const view of [chosen, tv.view, phone.view]) view.clear();
  }

  return { el, summary, update, dispose };
}

export function createMediaEditor({ studio, platform, id }) {
  let job = studio.job(id);
  let disposed = false;
  const ed = { stopped: () => disposed, durationOf: () => job?.probe?.durationSec ?? 0 };
  const trimPanel = createTrimPanel({ studio, id, ed });
  const coverPanel = createCoverPanel({ studio, platform, id, ed });
  const trim = trimPanel.el;
  const cover = coverPanel.el;
  const later = h('p', { class: 'muted small cover-later' }, 'Portada: la podrás cambiar al terminar.');

  function update(next) {
    job = next;
    const status = job.status;
    const editable = EDITABLE.includes(status);
    const done = status === 'done';
    trim.hidden = !editable;
    cover.hidden = !(editable || done);
    later.hidden = !ACTIVE.includes(status);
    coverPanel.summary.textContent = done ? 'Cambiar portada' : job.cover ? 'Portada elegida' : 'Elegir portada';
    const duration = ed.durationOf();
    const clip = { editable, done, duration, start: job.trim ? job.trim.startSec : 0, end: job.trim ? job.trim.endSec : duration };
    if (cover.hidden) {
      trimPanel.update(job, clip, { summaryOnly: true });
      return;
    }
    trimPanel.update(job, clip);
    coverPanel.update(job, clip);
  }

  // Releases what the editor holds outside its elements, once its job leaves the list: the
  // pictures' object addresses, the slider's pending request, frames still on their way.
  function dispose() {
    disposed = true;
    coverPanel.dispose();
    trimPanel.dispose();
  }

  update(job);
  return { trim, cover, later, update, dispose };
}
