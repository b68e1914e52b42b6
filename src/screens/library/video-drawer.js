// The video drawer: a library video's side sheet with five tabs (details, publishing, subtitles,
// statistics, sharing). A library video is changed on the service directly, with an explicit
// save, and the drawer repaints from the service's answer; every answer goes back to the list
// through `onChange`.

import { galleriesUrl, panelUrl } from '../../core/api.js';
import { MAX_DESCRIPTION, MAX_TITLE } from '../../core/job-fields.js';
import { statusOf } from '../../core/library.js';
import { scheduleLabel } from '../../core/schedule.js';
import { localSubtitlesDir } from '../../core/subtitle-sync.js';
import { createGalleryPicker } from '../../widgets/gallery-picker.js';
import { createPublishControl } from '../../widgets/publish-control.js';
import { createSharePanel } from './share-panel.js';
import { createStatsPanel } from '../../widgets/stats-panel.js';
import { createTagInput } from '../../widgets/tag-input.js';
import { duration } from '../../core/clock-text.js';
import { guard } from '../../widgets/ui.js';
import { button } from '../../ui/button.js';
import { h, uid } from '../../ui/dom.js';
import { drawer } from '../../ui/drawer.js';
import { confirmModal } from '../../ui/modal.js';
import { statusPill } from '../../ui/status-pill.js';
import { thumbnail } from '../../ui/thumbnail.js';

export const DRAWER_TABS = ['Detalles', 'Publicación', 'Subtítulos', 'Estadísticas', 'Compartir'];
const TAB = { details: 0, publish: 1, subtitles: 2, stats: 3, share: 4 };

export const DRAWER_TEXTS = {
  schedulePrefix: 'Se publica ',
  poster: 'Cambiar portada',
  title: 'Título',
  description: 'Descripción',
  save: 'Guardar cambios',
  saving: 'Guardando…',
  saved: 'Cambios guardados.',
  deleteHeading: 'Eliminar video',
  deleteText: 'Se borra de Mirelo y de tus galerías de TV. No se puede deshacer.',
  deleteButton: 'Eliminar…',
  confirmTitle: '¿Eliminar este video?',
  confirmText: (title) => `«${title}» se borrará de Mirelo y de tus galerías de TV. No se puede deshacer.`,
  confirmOriginal: ' También se borra el archivo original que guardaste; el almacenamiento cobra un mínimo de 90 días por ese archivo.',
  confirm: 'Eliminar',
  hintFailed: 'Tiene un error: vuelve a subirlo para publicarlo.',
  hintProcessing: 'Podrás publicarlo cuando termine de procesarse.',
  hintPublished: 'Está publicado: se ve en tu app y tu TV.',
  hintHidden: 'Está oculto: tu público no lo ve.',
  inRows: (titles) => `En las galerías: ${titles.join(', ')}.`,
  noRows: 'No está en ninguna galería de TV.',
  manageRows: 'Administrar galerías en el panel',
  subtitlesOff: 'Los subtítulos no están activos en esta app.',
  subtitlesLater: 'Podrás agregar subtítulos cuando el video termine de subir.',
  statsOff: 'Las estadísticas no están activas en esta app.',
  statsLater: 'Las estadísticas aparecen cuando el video está listo.',
  statsLoading: 'Cargando…',
  statsFailed: 'No se pudieron cargar las estadísticas.',
  shareRole: 'Solo el dueño o un editor pueden compartir este video.',
  shareLoading: 'Cargando…',
  shareFailed: 'No se pudieron cargar los datos para compartir. Revisa tu conexión.',
  retry: 'Reintentar',
};
const T = DRAWER_TEXTS;

const copy = (video) => ({ ...video });
const rowIds = (rows) => (Array.isArray(rows) ? rows.map((row) => row?.id) : []);
const isStored = (video) => (video?.original?.status ?? video?.originalStatus) === 'stored';
const withoutShare = ({ share, ...rest }) => rest;

// Each part of the drawer takes `ctx`, what the parts share (made by createVideoDrawer): the hub,
// the platform, the subtitles controller and the library access; `at`, the open video and its
// app with the opening's number (late answers of another opening are dropped); and the drawer's
// own ways to act and end: report(), action(fn), ended(err), close(), isOpen(), rename(title),
// reload(known), refresh(changes).

// The drawer's head: the poster and its change, the status, the schedule and the service's reason.
function createDrawerHead(ctx) {
  const { studio, platform, library, at } = ctx;
  const posterBox = h('div', { class: 'drawer-poster' });
  const pillBox = h('div', { class: 'drawer-pill' });
  const scheduleLine = h('p', { class: 'drawer-schedule muted small', hidden: true });
  const reasonLine = h('p', { class: 'drawer-reason ds-field-error', hidden: true });
  const posterButton = button({
    label: T.poster, size: 'sm', iconName: 'upload', class: 'drawer-poster-change',
    onClick: () => ctx.action(changePoster),
  });
  const el = h('div', { class: 'drawer-head' },
    posterBox,
    h('div', { class: 'drawer-facts' }, pillBox, scheduleLine, posterButton));

  function paint() {
    const { video, slug } = at;
    ctx.rename(video.title || 'Video');
    posterBox.replaceChildren(thumbnail({ src: video.posterUrl || undefined, duration: duration(video.durationSec ?? 0) }));
    pillBox.replaceChildren(statusPill({ status: statusOf(video) }));
    const scheduled = video.publishAt && !video.published;
    scheduleLine.hidden = !scheduled;
    scheduleLine.textContent = scheduled ? T.schedulePrefix + scheduleLabel(video.publishAt, studio.zone(slug)) : '';
    reasonLine.textContent = video.reason || '';
    reasonLine.hidden = !video.reason;
  }

  async function changePoster() {
    const path = await platform.pickImage();
    if (!path) return;
    await library.setPoster(at.slug, at.video.id, path);
    await ctx.refresh();
    paint();
  }

  return { el, reasonLine, paint };
}

// "Detalles": the head, the form and "Eliminar".
function createDetailsTab(ctx, { onRemoved }) {
  const { studio, platform, library, at } = ctx;
  const head = createDrawerHead(ctx);
  const paintHead = head.paint;
  const titleInput = h('input', {
    type: 'text', id: uid('campo'), class: 'ds-input', maxlength: MAX_TITLE, required: true, autocomplete: 'off',
  });
  const descriptionInput = h('textarea', { id: uid('campo'), class: 'ds-input ds-textarea', rows: 4, maxlength: MAX_DESCRIPTION });
  const counter = h('span', { class: 'ds-counter', 'aria-hidden': 'true' });
  const paintCounter = () => { counter.textContent = `${descriptionInput.value.length} / ${MAX_DESCRIPTION}`; };
  descriptionInput.addEventListener('input', paintCounter);
  const tags = createTagInput();
  const saveStatus = h('span', { class: 'drawer-save-status muted small', role: 'status' });
  // The form's own checks are off: a blank title gets the drawer's message, not the engine's bubble.
  const form = h('form', { class: 'drawer-form', novalidate: true },
    h('div', { class: 'ds-field' }, h('label', { class: 'ds-field-label', for: titleInput.id }, T.title), titleInput),
    h('div', { class: 'ds-field' },
      h('label', { class: 'ds-field-label', for: descriptionInput.id }, T.description), descriptionInput, counter),
    tags.el,
    h('div', { class: 'drawer-save' },
      button({ label: T.save, variant: 'primary', type: 'submit' }),
      saveStatus));
  form.addEventListener('submit', (event) => {
    event.preventDefault();
    saveDetails();
  });
  const deleteBlock = h('section', { class: 'drawer-delete' },
    h('h3', {}, T.deleteHeading),
    h('p', { class: 'muted small' }, T.deleteText),
    button({ label: T.deleteButton, variant: 'danger', onClick: () => askDelete() }));
  const el = h('div', { class: 'drawer-tab drawer-details' }, head.el, head.reasonLine, form, deleteBlock);

  function paint() {
    const { video, slug } = at;
    titleInput.value = video.title ?? '';
    descriptionInput.value = video.description ?? '';
    paintCounter();
    saveStatus.textContent = '';
    const withTags = studio.tagsEnabled(slug);
    tags.el.hidden = !withTags;
    tags.set(Array.isArray(video.tags) ? video.tags : []);
    if (withTags) {
      const mine = at.opening;
      Promise.resolve()
        .then(() => studio.loadTags(slug))
        .then((names) => { if (mine === at.opening) tags.suggest(names ?? []); })
        .catch(() => {});
    }
  }

  function saveDetails() {
    saveStatus.textContent = T.saving;
    return ctx.action(async () => {
      const changes = { title: titleInput.value.trim(), description: descriptionInput.value };
      if (studio.tagsEnabled(at.slug)) {
        // What stands in the tag input counts, Enter or not.
        tags.commit();
        changes.tags = tags.value;
      }
      await library.update(at.slug, at.video.id, changes);
      await ctx.refresh(changes);
      paintHead();
      saveStatus.textContent = T.saved;
    }).then((ok) => {
      if (!ok) saveStatus.textContent = '';
      return ok;
    });
  }

  function askDelete() {
    const { id } = at.video;
    const message = T.confirmText(at.video.title ?? '') + (isStored(at.video) ? T.confirmOriginal : '');
    const dialog = confirmModal({
      title: T.confirmTitle,
      message,
      confirm: T.confirm,
      danger: true,
      onConfirm: () => {
        dialog.close();
        ctx.action(async () => {
          await library.remove(at.slug, id);
          try {
            await platform.remove(localSubtitlesDir(platform, id));
          } catch {
            // The local copy only served this video; a leftover folder harms nothing.
          }
          ctx.close();
          onRemoved?.(id);
        });
      },
    });
    dialog.classList.add('ds', 'drawer-confirm');
    dialog.addEventListener('close', () => dialog.remove());
    document.body.append(dialog);
    dialog.showModal();
  }

  return { el, paintHead, paint };
}

function publishHint(video) {
  if (video.status === 'failed') return T.hintFailed;
  if (video.status !== 'ready') return T.hintProcessing;
  return video.published ? T.hintPublished : T.hintHidden;
}

// "Publicación": the publish plan and the gallery rows.
function createPublishTab(ctx, { paintHead }) {
  const { studio, platform, library, at } = ctx;
  const publish = createPublishControl({ onChange: (choice) => choosePlan(choice) });
  const picker = createGalleryPicker({ onToggle: (rowId, on) => toggleRow(rowId, on) });
  const rowsNote = h('p', { class: 'drawer-rows-note muted small' });
  const el = h('div', { class: 'drawer-tab drawer-publish' },
    publish.el,
    picker.el,
    rowsNote,
    button({
      label: T.manageRows, variant: 'ghost', size: 'sm', iconName: 'panel',
      onClick: () => ctx.action(() => platform.openExternal(galleriesUrl(studio.base, at.slug))),
    }));

  function paint() {
    const { video, slug } = at;
    const canSchedule = studio.enabled(slug, 'scheduleEnabled');
    let mode = 'hidden';
    if (video.publishAt && canSchedule) mode = 'schedule';
    else if (video.published) mode = 'now';
    let locked = ['now'];
    if (video.status === 'ready') locked = [];
    else if (video.status === 'failed') locked = ['now', 'schedule'];
    publish.set({
      mode, at: video.publishAt ?? null, canSchedule, timeZone: studio.zone(slug), locked, hint: publishHint(video),
    });
    const rows = video.status === 'ready' ? studio.galleries.get(slug) : null;
    picker.set(rows, rowIds(video.galleryRows));
    rowsNote.hidden = !picker.el.hidden;
    const titles = (video.galleryRows ?? []).map((row) => row?.title).filter(Boolean);
    rowsNote.textContent = titles.length ? T.inRows(titles) : T.noRows;
  }

  async function choosePlan({ mode, at: when }) {
    const ok = await ctx.action(async () => {
      const { id } = at.video;
      const wasPublished = Boolean(at.video.published);
      let change;
      if (mode === 'now') change = { published: true };
      else if (mode === 'schedule') change = { publishAt: when };
      else change = { publishAt: null };
      if (mode === 'schedule' && wasPublished) {
        // A visible video is hidden before it is scheduled. Once that is done it stays so,
        // whatever the second request gives: the drawer and the list must not show it published.
        await library.update(at.slug, id, { published: false });
        at.video = { ...at.video, published: false };
        ctx.report();
      }
      if (mode === 'hidden' && wasPublished) change.published = false;
      await library.update(at.slug, id, change);
      await ctx.refresh({ ...change, ...(mode === 'schedule' ? { published: false } : { publishAt: null }) });
      paintHead();
      paint();
    });
    if (!ok && ctx.isOpen()) {
      paintHead();
      paint();
    }
  }

  async function toggleRow(rowId, on) {
    const mine = at.opening;
    const { id } = at.video;
    let rows;
    try {
      rows = await studio.setGalleryRow(at.slug, id, rowId, on);
    } catch (err) {
      if (await ctx.ended(err)) return;
      throw err;
    }
    if (mine !== at.opening) return;
    at.video = { ...at.video, galleryRows: rows };
    ctx.report();
    paint();
  }

  return { el, paint };
}

// "Subtítulos": the subtitles screen mounted for the video, once per opening.
function createSubtitlesTab(ctx) {
  const { studio, subtitles, at } = ctx;
  const el = h('div', { class: 'drawer-tab drawer-subtitles' });

  function load() {
    const { video, slug } = at;
    if (!studio.enabled(slug, 'subtitlesEnabled')) {
      el.replaceChildren(h('p', { class: 'muted small' }, T.subtitlesOff));
      return;
    }
    if (video.status === 'failed' || video.status === 'uploading') {
      el.replaceChildren(h('p', { class: 'muted small' }, T.subtitlesLater));
      return;
    }
    const mine = at.opening;
    const { id } = video;
    guard(async () => {
      try {
        await subtitles.mount(el, {
          slug,
          videoId: id,
          remote: Array.isArray(video.subtitles) && video.subtitles.length > 0,
          onChange: (has) => {
            if (mine !== at.opening) return;
            at.video = { ...at.video, subtitles: has ? ['es'] : [] };
            ctx.report();
          },
        });
      } catch (err) {
        if (mine !== at.opening || await ctx.ended(err)) return;
        throw err;
      }
    });
  }

  return { el, load, clear: () => el.replaceChildren() };
}

// "Estadísticas": the video's figures, once per opening.
function createStatsTab(ctx) {
  const { studio, at } = ctx;
  const el = h('div', { class: 'drawer-tab drawer-stats' });

  async function load() {
    const { video, slug } = at;
    if (!studio.enabled(slug, 'statsEnabled')) {
      el.replaceChildren(h('p', { class: 'muted small' }, T.statsOff));
      return;
    }
    if (video.status !== 'ready') {
      el.replaceChildren(h('p', { class: 'muted small' }, T.statsLater));
      return;
    }
    const mine = at.opening;
    const { id } = video;
    const note = h('p', { class: 'muted small', hidden: true }, T.statsOff);
    const panel = createStatsPanel();
    el.replaceChildren(panel.el, note);
    panel.message(T.statsLoading);
    try {
      // The hub's own method when it has one; the same request through its session rule.
      const reply = await studio.videoStats(slug, id);
      if (mine === at.opening) panel.show(reply);
    } catch (err) {
      if (mine !== at.opening || await ctx.ended(err)) return;
      if (err?.status === 422) {
        panel.hide();
        note.hidden = false;
      } else {
        panel.message(T.statsFailed);
      }
    }
  }

  return { el, load, clear: () => el.replaceChildren() };
}

// "Compartir": the share state, asked at every showing, and its switch.
function createShareTab(ctx) {
  const { studio, platform, library, at } = ctx;
  let requests = 0;
  const share = createSharePanel({
    onToggle: (on) => toggleShare(on),
    onOpen: (url) => ctx.action(() => platform.openExternal(url)),
    onPanel: () => ctx.action(() => platform.openExternal(panelUrl(studio.base, at.slug, at.video.id))),
  });
  const el = h('div', { class: 'drawer-tab drawer-share' }, share.el);

  async function load() {
    requests += 1;
    const request = requests;
    const mine = at.opening;
    if (!studio.canShare(at.slug)) {
      share.message(T.shareRole);
      return;
    }
    share.message(T.shareLoading);
    const current = () => request === requests && mine === at.opening && ctx.isOpen();
    try {
      const next = await library.get(at.slug, at.video.id, withoutShare(at.video));
      if (!current()) return;
      at.video = next;
      ctx.report();
      share.paint(at.video);
    } catch (err) {
      if (!current()) return;
      if (await ctx.ended(err)) return;
      share.message(T.shareFailed, button({ label: T.retry, size: 'sm', onClick: () => load() }));
    }
  }

  async function toggleShare(on) {
    const ok = await ctx.action(async () => {
      await library.update(at.slug, at.video.id, { share: on });
      await ctx.reload(withoutShare(at.video));
      share.paint(at.video);
    });
    if (!ok && ctx.isOpen()) share.paint(at.video);
  }

  return { el, load };
}

// The drawer's ways to act: `ended(err)` closes it after a 404 or a 401 (true when it was one),
// `action(fn)` runs one change at a time, the buttons it disabled (and only those) back after it,
// and shows its failure in the drawer's alert line; answers whether it went well.
function drawerActions({ el, body, setError, close, onGone }) {
  async function ended(err) {
    if (err?.status === 404) {
      close();
      await guard(() => onGone?.());
      return true;
    }
    if (err?.status === 401) {
      close();
      return true;
    }
    return false;
  }

  async function action(fn) {
    setError('');
    const focused = document.activeElement;
    const held = [...body.querySelectorAll('button')].filter((b) => !b.disabled);
    for (const b of held) b.disabled = true;
    let ok = false;
    try {
      await fn();
      ok = true;
    } catch (err) {
      if (!(await ended(err)) && err?.name !== 'AbortError') setError(err?.message || String(err));
    } finally {
      for (const b of held) b.disabled = false;
      if (el.open && focused && el.contains(focused) && focused.isConnected) focused.focus();
    }
    return ok;
  }

  return { action, ended };
}

// The drawer with its tabs' panes and the error line over them; `onShow` is told each tab shown.
function buildDrawer(panes, error, onShow) {
  const el = drawer({
    title: 'Video',
    items: DRAWER_TABS.map((label, i) => ({ label, content: [panes[i]] })),
    onShow,
  });
  el.classList.add('ds', 'video-drawer');
  const body = el.querySelector('.ds-drawer-body');
  body.prepend(error);
  return { el, body };
}

function wireClosing(el, { close, subtitlesTab }) {
  // Escape takes the same way out as close(): open confirmations first, then the drawer.
  el.addEventListener('cancel', (event) => {
    event.preventDefault();
    close();
  });
  el.addEventListener('close', () => {
    // A confirmation asked in the drawer never outlives it, whichever way the drawer closed.
    for (const dialog of document.querySelectorAll('dialog.drawer-confirm[open]')) dialog.close();
    subtitlesTab.clear();
    // The engine moves the focus out of a closed dialog only at its next style update, after
    // this event: let it fall now, so the list sees it on the page's body and puts it back on
    // the card (the card it came from was repainted and is gone).
    if (el.contains(document.activeElement)) document.activeElement.blur();
  });
}

// The app's TV rows for the publishing tab, painted again when they come during the same opening.
// Only an app not asked yet: a known "no gallery" (null) is an answer too.
function askRows({ studio, at, el, publishing }) {
  if (studio.galleries.has(at.slug)) return;
  const mine = at.opening;
  Promise.resolve()
    .then(() => studio.loadGalleries(at.slug))
    .then(() => { if (mine === at.opening && el.open) publishing.paint(); })
    .catch(() => {});
}

/**
 * `createVideoDrawer({studio, platform, subtitles, library, onChange, onRemoved, onGone})`:
 * the one drawer of the library section. `onGone` is awaited after a 404 closed it.
 */
export function createVideoDrawer({
  studio, platform, subtitles, library, onChange, onRemoved, onGone,
} = {}) {
  // The open video and its app; each opening has its number.
  const at = { slug: null, video: null, opening: 0 };
  let loaded = new Set();
  const error = h('p', { class: 'ds-field-error drawer-error', role: 'alert', hidden: true });
  const setError = (text) => {
    error.textContent = text ? String(text) : '';
    error.hidden = !text;
  };
  const ctx = {
    studio, platform, subtitles, library, at,
    report: () => onChange?.(copy(at.video)),
    action: (fn) => action(fn),
    ended: (err) => ended(err),
    close: () => close(),
    isOpen: () => el.open,
    rename: (title) => el.rename(title),
    // The service's answer laid over `known`: it becomes the current record and goes to the list.
    async reload(known) {
      const mine = at.opening;
      const next = await library.get(at.slug, known.id, known);
      if (mine !== at.opening) return;
      at.video = next;
      ctx.report();
    },
    refresh: (changes = {}) => ctx.reload({ ...at.video, ...changes }),
  };
  const details = createDetailsTab(ctx, { onRemoved });
  const publishing = createPublishTab(ctx, { paintHead: details.paintHead });
  const subtitlesTab = createSubtitlesTab(ctx);
  const statsTab = createStatsTab(ctx);
  const shareTab = createShareTab(ctx);

  const panes = [details.el, publishing.el, subtitlesTab.el, statsTab.el, shareTab.el];
  const { el, body } = buildDrawer(panes, error, (index) => showing(index));
  const { action, ended } = drawerActions({ el, body, setError, close: () => close(), onGone });
  let added = false;
  wireClosing(el, { close: () => close(), subtitlesTab });

  // Subtitles and statistics load once per opening; sharing at every showing.
  function showing(index) {
    if (!at.video) return;
    if (index === TAB.share) {
      shareTab.load();
      return;
    }
    if (loaded.has(index)) return;
    if (index === TAB.subtitles) {
      loaded.add(index);
      subtitlesTab.load();
    } else if (index === TAB.stats) {
      loaded.add(index);
      statsTab.load();
    }
  }

  function open(appSlug, record) {
    close();
    at.opening += 1;
    at.slug = appSlug;
    loaded = new Set();
    setError('');
    subtitlesTab.clear();
    statsTab.clear();
    at.video = null;
    el.show(TAB.details);
    at.video = { ...record };
    details.paintHead();
    details.paint();
    publishing.paint();
    askRows({ studio, at, el, publishing });
    if (!added) {
      document.body.append(el);
      added = true;
    }
    if (!el.open && typeof el.showModal === 'function') el.showModal();
    body.scrollTop = 0;
    el.querySelector('[role="tab"]')?.focus();
  }

  function close() {
    for (const dialog of document.querySelectorAll('dialog[role="alertdialog"][open]')) dialog.close();
    if (el.open) el.close();
    else subtitlesTab.clear();
  }

  return { open, close, el };
}
