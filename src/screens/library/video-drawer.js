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

/**
 * `createVideoDrawer({studio, platform, subtitles, library, onChange, onRemoved, onGone})`:
 * the one drawer of the library section. `onGone` is awaited after a 404 closed it.
 */
export function createVideoDrawer({
  studio, platform, subtitles, library, onChange, onRemoved, onGone,
} = {}) {
  let slug = null;
  let video = null;
  let loaded = new Set();
  // Each opening and each share request has its number: late answers of another are dropped.
  let opening = 0;
  let shareRequests = 0;

  const error = h('p', { class: 'ds-field-error drawer-error', role: 'alert', hidden: true });
  const setError = (text) => {
    error.textContent = text ? String(text) : '';
    error.hidden = !text;
  };
  const report = () => onChange?.(copy(video));

  // ---- "Detalles" ----
  const posterBox = h('div', { class: 'drawer-poster' });
  const pillBox = h('div', { class: 'drawer-pill' });
  const scheduleLine = h('p', { class: 'drawer-schedule muted small', hidden: true });
  const reasonLine = h('p', { class: 'drawer-reason ds-field-error', hidden: true });
  const posterButton = button({
    label: T.poster, size: 'sm', iconName: 'upload', class: 'drawer-poster-change',
    onClick: () => action(changePoster),
  });
  const head = h('div', { class: 'drawer-head' },
    posterBox,
    h('div', { class: 'drawer-facts' }, pillBox, scheduleLine, posterButton));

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
  const detailsTab = h('div', { class: 'drawer-tab drawer-details' }, head, reasonLine, form, deleteBlock);

  // ---- "Publicación" ----
  const publish = createPublishControl({ onChange: (choice) => choosePlan(choice) });
  const picker = createGalleryPicker({ onToggle: (rowId, on) => toggleRow(rowId, on) });
  const rowsNote = h('p', { class: 'drawer-rows-note muted small' });
  const publishTab = h('div', { class: 'drawer-tab drawer-publish' },
    publish.el,
    picker.el,
    rowsNote,
    button({
      label: T.manageRows, variant: 'ghost', size: 'sm', iconName: 'panel',
      onClick: () => action(() => platform.openExternal(galleriesUrl(studio.base, slug))),
    }));

  // ---- "Subtítulos", "Estadísticas", "Compartir" ----
  const subtitlesTab = h('div', { class: 'drawer-tab drawer-subtitles' });
  const statsTab = h('div', { class: 'drawer-tab drawer-stats' });
  const share = createSharePanel({
    onToggle: (on) => toggleShare(on),
    onOpen: (url) => action(() => platform.openExternal(url)),
    onPanel: () => action(() => platform.openExternal(panelUrl(studio.base, slug, video.id))),
  });
  const shareTab = h('div', { class: 'drawer-tab drawer-share' }, share.el);

  const panes = [detailsTab, publishTab, subtitlesTab, statsTab, shareTab];
  const el = drawer({
    title: 'Video',
    items: DRAWER_TABS.map((label, i) => ({ label, content: [panes[i]] })),
    onShow: (index) => showing(index),
  });
  el.classList.add('ds', 'video-drawer');
  const body = el.querySelector('.ds-drawer-body');
  body.prepend(error);
  let added = false;

  // Escape takes the same way out as close(): open confirmations first, then the drawer.
  el.addEventListener('cancel', (event) => {
    event.preventDefault();
    close();
  });
  el.addEventListener('close', () => {
    subtitlesTab.replaceChildren();
    // The engine moves the focus out of a closed dialog only at its next style update, after
    // this event: let it fall now, so the list sees it on the page's body and puts it back on
    // the card (the card it came from was repainted and is gone).
    if (el.contains(document.activeElement)) document.activeElement.blur();
  });

  // ---- Actions ----

  // A 404 or a 401 ends the drawer: true when `err` was one of them.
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

  // One change at a time: the buttons it disabled (and only those) come back after it.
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

  // The service's answer laid over `known`: it becomes the current record and goes to the list.
  async function reload(known) {
    const mine = opening;
    const next = await library.get(slug, known.id, known);
    if (mine !== opening) return;
    video = next;
    report();
  }
  const refresh = (changes = {}) => reload({ ...video, ...changes });

  // ---- Painting ----

  function paintHead() {
    el.rename(video.title || 'Video');
    posterBox.replaceChildren(thumbnail({ src: video.posterUrl || undefined, duration: duration(video.durationSec ?? 0) }));
    pillBox.replaceChildren(statusPill({ status: statusOf(video) }));
    const scheduled = video.publishAt && !video.published;
    scheduleLine.hidden = !scheduled;
    scheduleLine.textContent = scheduled ? T.schedulePrefix + scheduleLabel(video.publishAt, studio.zone(slug)) : '';
    reasonLine.textContent = video.reason || '';
    reasonLine.hidden = !video.reason;
  }

  function paintDetails() {
    titleInput.value = video.title ?? '';
    descriptionInput.value = video.description ?? '';
    paintCounter();
    saveStatus.textContent = '';
    const withTags = studio.tagsEnabled(slug);
    tags.el.hidden = !withTags;
    tags.set(Array.isArray(video.tags) ? video.tags : []);
    if (withTags) {
      const mine = opening;
      Promise.resolve()
        .then(() => studio.loadTags(slug))
        .then((names) => { if (mine === opening) tags.suggest(names ?? []); })
        .catch(() => {});
    }
  }

  function publishHint() {
    if (video.status === 'failed') return T.hintFailed;
    if (video.status !== 'ready') return T.hintProcessing;
    return video.published ? T.hintPublished : T.hintHidden;
  }

  function paintPublish() {
    const canSchedule = studio.enabled(slug, 'scheduleEnabled');
    let mode = 'hidden';
    if (video.publishAt && canSchedule) mode = 'schedule';
    else if (video.published) mode = 'now';
    let locked = ['now'];
    if (video.status === 'ready') locked = [];
    else if (video.status === 'failed') locked = ['now', 'schedule'];
    publish.set({
      mode, at: video.publishAt ?? null, canSchedule, timeZone: studio.zone(slug), locked, hint: publishHint(),
    });
    const rows = video.status === 'ready' ? studio.galleries.get(slug) : null;
    picker.set(rows, rowIds(video.galleryRows));
    rowsNote.hidden = !picker.el.hidden;
    const titles = (video.galleryRows ?? []).map((row) => row?.title).filter(Boolean);
    rowsNote.textContent = titles.length ? T.inRows(titles) : T.noRows;
  }

  // ---- Details: save, poster, delete ----

  function saveDetails() {
    saveStatus.textContent = T.saving;
    return action(async () => {
      const changes = { title: titleInput.value.trim(), description: descriptionInput.value };
      if (studio.tagsEnabled(slug)) {
        // What stands in the tag input counts, Enter or not.
        tags.commit();
        changes.tags = tags.value;
      }
      await library.update(slug, video.id, changes);
      await refresh(changes);
      paintHead();
      saveStatus.textContent = T.saved;
    }).then((ok) => {
      if (!ok) saveStatus.textContent = '';
      return ok;
    });
  }

  async function changePoster() {
    const path = await platform.pickImage();
    if (!path) return;
    await library.setPoster(slug, video.id, path);
    await refresh();
    paintHead();
  }

  function askDelete() {
    const { id } = video;
    const message = T.confirmText(video.title ?? '') + (isStored(video) ? T.confirmOriginal : '');
    const dialog = confirmModal({
      title: T.confirmTitle,
      message,
      confirm: T.confirm,
      danger: true,
      onConfirm: () => {
        dialog.close();
        action(async () => {
          await library.remove(slug, id);
          try {
            await platform.remove(localSubtitlesDir(platform, id));
          } catch {
            // The local copy only served this video; a leftover folder harms nothing.
          }
          close();
          onRemoved?.(id);
        });
      },
    });
    dialog.classList.add('ds', 'drawer-confirm');
    dialog.addEventListener('close', () => dialog.remove());
    document.body.append(dialog);
    dialog.showModal();
  }

  // ---- Publishing ----

  async function choosePlan({ mode, at }) {
    const ok = await action(async () => {
      const { id } = video;
      const wasPublished = Boolean(video.published);
      let change;
      if (mode === 'now') change = { published: true };
      else if (mode === 'schedule') change = { publishAt: at };
      else change = { publishAt: null };
      if (mode === 'schedule' && wasPublished) {
        // A visible video is hidden before it is scheduled. Once that is done it stays so,
        // whatever the second request gives: the drawer and the list must not show it published.
        await library.update(slug, id, { published: false });
        video = { ...video, published: false };
        report();
      }
      if (mode === 'hidden' && wasPublished) change.published = false;
      await library.update(slug, id, change);
      await refresh({ ...change, ...(mode === 'schedule' ? { published: false } : { publishAt: null }) });
      paintHead();
      paintPublish();
    });
    if (!ok && el.open) {
      paintHead();
      paintPublish();
    }
  }

  async function toggleRow(rowId, on) {
    const mine = opening;
    const { id } = video;
    let rows;
    try {
      rows = await studio.setGalleryRow(slug, id, rowId, on);
    } catch (err) {
      if (await ended(err)) return;
      throw err;
    }
    if (mine !== opening) return;
    video = { ...video, galleryRows: rows };
    report();
    paintPublish();
  }

  // ---- Subtitles and statistics: once per opening ----

  function loadSubtitles() {
    if (!studio.enabled(slug, 'subtitlesEnabled')) {
      subtitlesTab.replaceChildren(h('p', { class: 'muted small' }, T.subtitlesOff));
      return;
    }
    if (video.status === 'failed' || video.status === 'uploading') {
      subtitlesTab.replaceChildren(h('p', { class: 'muted small' }, T.subtitlesLater));
      return;
    }
    const mine = opening;
    const { id } = video;
    guard(async () => {
      try {
        await subtitles.mount(subtitlesTab, {
          slug,
          videoId: id,
          remote: Array.isArray(video.subtitles) && video.subtitles.length > 0,
          onChange: (has) => {
            if (mine !== opening) return;
            video = { ...video, subtitles: has ? ['es'] : [] };
            report();
          },
        });
      } catch (err) {
        if (mine !== opening || await ended(err)) return;
        throw err;
      }
    });
  }

  async function loadStats() {
    if (!studio.enabled(slug, 'statsEnabled')) {
      statsTab.replaceChildren(h('p', { class: 'muted small' }, T.statsOff));
      return;
    }
    if (video.status !== 'ready') {
      statsTab.replaceChildren(h('p', { class: 'muted small' }, T.statsLater));
      return;
    }
    const mine = opening;
    const { id } = video;
    const note = h('p', { class: 'muted small', hidden: true }, T.statsOff);
    const panel = createStatsPanel();
    statsTab.replaceChildren(panel.el, note);
    panel.message(T.statsLoading);
    try {
      // The hub's own method when it has one; the same request through its session rule.
      const reply = await studio.videoStats(slug, id);
      if (mine === opening) panel.show(reply);
    } catch (err) {
      if (mine !== opening || await ended(err)) return;
      if (err?.status === 422) {
        panel.hide();
        note.hidden = false;
      } else {
        panel.message(T.statsFailed);
      }
    }
  }

  // ---- Sharing: asked at every showing ----

  async function loadShare() {
    shareRequests += 1;
    const request = shareRequests;
    const mine = opening;
    if (!studio.canShare(slug)) {
      share.message(T.shareRole);
      return;
    }
    share.message(T.shareLoading);
    const current = () => request === shareRequests && mine === opening && el.open;
    try {
      const next = await library.get(slug, video.id, withoutShare(video));
      if (!current()) return;
      video = next;
      report();
      share.paint(video);
    } catch (err) {
      if (!current()) return;
      if (await ended(err)) return;
      share.message(T.shareFailed, button({ label: T.retry, size: 'sm', onClick: () => loadShare() }));
    }
  }

  async function toggleShare(on) {
    const ok = await action(async () => {
      await library.update(slug, video.id, { share: on });
      await reload(withoutShare(video));
      share.paint(video);
    });
    if (!ok && el.open) share.paint(video);
  }

  function showing(index) {
    if (!video) return;
    if (index === TAB.share) {
      loadShare();
      return;
    }
    if (loaded.has(index)) return;
    if (index === TAB.subtitles) {
      loaded.add(index);
      loadSubtitles();
    } else if (index === TAB.stats) {
      loaded.add(index);
      loadStats();
    }
  }

  // ---- Opening and closing ----

  function open(appSlug, record) {
    close();
    opening += 1;
    slug = appSlug;
    loaded = new Set();
    setError('');
    subtitlesTab.replaceChildren();
    statsTab.replaceChildren();
    video = null;
    el.show(TAB.details);
    video = { ...record };
    paintHead();
    paintDetails();
    paintPublish();
    // Only an app not asked yet: a known "no gallery" (null) is an answer too.
    if (!studio.galleries.has(slug)) {
      const mine = opening;
      Promise.resolve()
        .then(() => studio.loadGalleries(slug))
        .then(() => { if (mine === opening && el.open) paintPublish(); })
        .catch(() => {});
    }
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
    else subtitlesTab.replaceChildren();
  }

  return { open, close, el };
}
