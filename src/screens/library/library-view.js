// The "Biblioteca" section: the chosen app's videos on the service, with the title search,
// the status and tag filters, the grid or list view and paging by cursor. A click opens the
// video drawer. Only the newest list request paints, and nothing loads while no app is shown
// (after sign-out a late load would only meet a refused session).

import { createLibrary } from '../../core/library.js';
import { guard, notice } from '../../widgets/ui.js';
import { button } from '../../ui/button.js';
import { h } from '../../ui/dom.js';
import { icon } from '../../ui/icons.js';
import { segmented } from '../../ui/segmented.js';
import { createVideoDrawer } from './video-drawer.js';
import { videoRows } from './video-rows.js';

export const SEARCH_MS = 300;
/** Poster addresses stop working an hour after they were given; reload a little before. */
export const POSTER_STALE_MS = 3_000_000;
export const GONE = 'Ese video ya no existe en Mirelo.';
export const STATUS_FILTERS = [
  ['', 'Todos los estados'],
  ['published', 'Publicados'],
  ['hidden', 'Ocultos'],
  ['scheduled', 'Programados'],
  ['uploading', 'Subiendo'],
  ['failed', 'Con error'],
];
const ALL_TAGS = 'Todas las etiquetas';

// A list box in the kit's frame with its chevron.
function selectBox(control) {
  return h('div', { class: 'ds-select-wrap' }, control, icon({ name: 'down', size: 16 }));
}

const option = (value, label) => h('option', { value }, label);

/**
 * Builds the section into `root` (the page's `#tab-library`). Options for tests: `timers`
 * (setTimeout and clearTimeout), `now` (ms clock of the poster reload) and `createDrawer`.
 */
export function setupLibrary({
  studio,
  platform,
  subtitles,
  onUpload,
  root = document.getElementById('tab-library'),
  timers = globalThis,
  now = () => Date.now(),
  createDrawer = createVideoDrawer,
} = {}) {
  const library = createLibrary(studio);
  let shown = null;
  let videos = [];
  let cursor = null;
  let loadedAt = 0;
  let requests = 0;
  let timer = null;
  let loading = false;
  let lastOpened = null;
  let view = 'grid';

  // ---- Elements ----
  const uploadButton = button({
    label: 'Subir videos', variant: 'primary', iconName: 'upload', id: 'library-upload',
    onClick: () => guard(() => onUpload?.()),
  });
  const head = h('div', { class: 'library-head' },
    h('h1', {}, 'Biblioteca'),
    h('div', { class: 'library-actions' },
      button({ label: 'Actualizar', variant: 'ghost', iconName: 'auto', onClick: () => guard(() => refresh()) }),
      uploadButton));

  const search = h('input', {
    id: 'search', type: 'search', class: 'ds-input library-search',
    placeholder: 'Buscar por título', 'aria-label': 'Buscar por título', autocomplete: 'off',
  });
  const status = h('select', { id: 'filter', class: 'ds-input ds-select', 'aria-label': 'Estado' },
    STATUS_FILTERS.map(([value, label]) => option(value, label)));
  const scheduled = [...status.options].find((o) => o.value === 'scheduled');
  const tag = h('select', { id: 'filter-tag', class: 'ds-input ds-select', 'aria-label': 'Etiqueta' },
    option('', ALL_TAGS));
  const statusBox = selectBox(status);
  const tagBox = selectBox(tag);
  tagBox.hidden = true;
  const views = segmented({
    label: 'Vista',
    options: [{ value: 'grid', label: 'Cuadrícula' }, { value: 'list', label: 'Lista' }],
    value: view,
    onChange: (next) => {
      view = next;
      paint();
    },
  });
  const filters = h('div', { class: 'library-filters' },
    h('div', { class: 'library-search-box' }, icon({ name: 'search', size: 16 }), search),
    statusBox, tagBox, views);

  const box = h('div', { id: 'videos', class: 'library-videos', 'aria-busy': 'false' });
  const more = button({ label: 'Cargar más', onClick: () => loadMore() });
  const moreBlock = h('div', { class: 'library-more' }, more);
  moreBlock.hidden = true;

  root.replaceChildren(head, filters, box, moreBlock);

  const drawer = createDrawer({
    studio,
    platform,
    subtitles,
    library,
    onChange: (video) => {
      videos = videos.map((v) => (v.id === video.id ? { ...v, ...video } : v));
      paint();
    },
    onRemoved: (id) => {
      videos = videos.filter((v) => v.id !== id);
      paint();
    },
    onGone: async () => {
      await load(false);
      notice(GONE);
    },
  });
  drawer.el?.addEventListener('close', () => {
    const active = document.activeElement;
    if (active && active !== document.body) return;
    focusCard(lastOpened);
  });

  // ---- Painting ----
  const cardOf = (id) => [...box.querySelectorAll('.ds-video')].find((b) => b.dataset.id === String(id)) ?? null;
  // The focus goes to a video's card, or to "Subir videos" once that card is gone (the
  // service no longer has the video), never to the page's body.
  const focusCard = (id) => ((id === null ? null : cardOf(id)) ?? uploadButton).focus();
  const filtered = () => Boolean(search.value.trim() || status.value || tag.value);

  function paint() {
    const active = document.activeElement;
    const focused = active && box.contains(active) ? active.closest('.ds-video')?.dataset.id : undefined;
    box.replaceChildren(videoRows({
      videos,
      zone: studio.zone(shown),
      view,
      loading,
      filtered: filtered(),
      onOpen: (id) => open(id),
    }));
    box.setAttribute('aria-busy', loading ? 'true' : 'false');
    moreBlock.hidden = !cursor || loading;
    if (focused !== undefined) focusCard(focused);
  }

  function fillTags(names) {
    const chosen = tag.value;
    tag.replaceChildren(option('', ALL_TAGS), ...names.map((name) => option(name, name)));
    tag.value = names.includes(chosen) ? chosen : '';
    tagBox.hidden = names.length === 0;
  }

  // ---- Loading ----
  async function load(append) {
    requests += 1;
    const mine = requests;
    const slug = shown;
    const query = { q: search.value.trim(), status: status.value, tag: tag.value };
    if (append) query.cursor = cursor;
    loading = true;
    paint();
    let reply;
    try {
      reply = await library.list(slug, query);
    } catch (err) {
      // A failure of a superseded request is dropped like its reply: the newer one speaks.
      if (mine !== requests) return;
      loading = false;
      paint();
      throw err;
    }
    if (mine !== requests) return;
    if (append) {
      videos = [...videos, ...reply.videos];
    } else {
      loadedAt = now();
      videos = reply.videos;
    }
    cursor = reply.nextCursor;
    loading = false;
    paint();
  }

  // The person's own loads run only while an app is shown.
  function reload() {
    if (shown === null) return undefined;
    return guard(() => load(false));
  }

  // "Cargar más" hides while its page loads, which drops the focus; a person who pressed it
  // goes on at the first video it brought (or back to the button when none came).
  function loadMore() {
    if (shown === null || !cursor) return undefined;
    const had = videos.length;
    const pressed = document.activeElement === more;
    return guard(async () => {
      try {
        await load(true);
      } finally {
        const active = document.activeElement;
        if (pressed && (!active || active === document.body || active === more)) {
          const first = videos[had];
          if (first) focusCard(first.id);
          else if (!moreBlock.hidden) more.focus();
          else focusCard(null);
        }
      }
    });
  }

  search.addEventListener('input', () => {
    timers.clearTimeout(timer);
    timer = timers.setTimeout(() => {
      timer = null;
      reload();
    }, SEARCH_MS);
  });
  status.addEventListener('change', () => reload());
  tag.addEventListener('change', () => reload());

  // Image errors do not bubble: caught on their way down to the poster.
  box.addEventListener('error', (event) => {
    if (event.target?.tagName !== 'IMG') return;
    if (shown === null || !videos.length || now() - loadedAt <= POSTER_STALE_MS) return;
    loadedAt = now();
    reload();
  }, true);

  // ---- Operations ----
  async function refresh(slug = shown ?? studio.state?.appSlug) {
    const canSchedule = studio.enabled(slug, 'scheduleEnabled');
    scheduled.hidden = !canSchedule;
    scheduled.disabled = !canSchedule;
    if (!canSchedule && status.value === 'scheduled') status.value = '';
    if (slug !== shown) {
      shown = slug;
      videos = [];
      cursor = null;
      fillTags([]);
    }
    if (studio.tagsEnabled(slug)) {
      Promise.resolve()
        .then(() => studio.loadTags(slug))
        .then((names) => { if (shown === slug) fillTags(names ?? []); })
        .catch(() => {});
    } else {
      fillTags([]);
    }
    // load() clears the loading flag when its reply or failure is the newest; an older one
    // leaves it to the newer request still on its way.
    await load(false);
  }

  function open(id) {
    const video = videos.find((v) => v.id === id);
    if (!video) return;
    lastOpened = id;
    drawer.open(shown, video);
  }

  function close() {
    subtitles?.close?.();
    drawer.close();
    timers.clearTimeout(timer);
    timer = null;
    requests += 1;
    shown = null;
    videos = [];
    cursor = null;
    loadedAt = 0;
    loading = false;
    lastOpened = null;
    search.value = '';
    status.value = '';
    fillTags([]);
    paint();
  }

  function openVideo(video) {
    return guard(() => drawer.open(studio.state.appSlug, video));
  }

  paint();
  return { refresh, close, openVideo };
}
