// The "Biblioteca" section: the chosen app's videos on the service, with the title search,
// the status and tag filters, the grid or list view and paging by cursor. A click opens the
// video drawer. Only the newest list request paints, and nothing loads while no app is shown
// (after sign-out a late load would only meet a refused session).

import { createLibrary } from '../../core/library.js';
import { guard, notice } from '../../widgets/ui.js';
import { button } from '../../ui/button.js';
import { h } from '../../ui/dom.js';
import { icon } from '../../ui/icons.js';
import { selectBox } from '../../ui/select.js';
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

const option = (value, label) => h('option', { value }, label);

// The section's head, filters, list box and "Cargar más". `on` gives the handlers; `view` is the
// view shown first.
function buildChrome(on, view) {
  const ui = {};
  ui.uploadButton = button({
    label: 'Subir videos', variant: 'primary', iconName: 'upload', id: 'library-upload', onClick: on.upload,
  });
  ui.head = h('div', { class: 'library-head' },
    h('h1', {}, 'Biblioteca'),
    h('div', { class: 'library-actions' },
      button({ label: 'Actualizar', variant: 'ghost', iconName: 'auto', onClick: on.refresh }),
      ui.uploadButton));
  ui.search = h('input', {
    id: 'search', type: 'search', class: 'ds-input library-search',
    placeholder: 'Buscar por título', 'aria-label': 'Buscar por título', autocomplete: 'off',
  });
  ui.status = h('select', { id: 'filter', class: 'ds-input ds-select', 'aria-label': 'Estado' },
    STATUS_FILTERS.map(([value, label]) => option(value, label)));
  ui.scheduled = [...ui.status.options].find((o) => o.value === 'scheduled');
  ui.tag = h('select', { id: 'filter-tag', class: 'ds-input ds-select', 'aria-label': 'Etiqueta' },
    option('', ALL_TAGS));
  ui.tagBox = selectBox(ui.tag);
  ui.tagBox.hidden = true;
  const views = segmented({
    label: 'Vista',
    options: [{ value: 'grid', label: 'Cuadrícula' }, { value: 'list', label: 'Lista' }],
    value: view,
    onChange: on.view,
  });
  ui.filters = h('div', { class: 'library-filters' },
    h('div', { class: 'library-search-box' }, icon({ name: 'search', size: 16 }), ui.search),
    selectBox(ui.status), ui.tagBox, views);
  ui.box = h('div', { id: 'videos', class: 'library-videos', 'aria-busy': 'false' });
  ui.more = button({ label: 'Cargar más', onClick: on.more });
  ui.moreBlock = h('div', { class: 'library-more' }, ui.more);
  ui.moreBlock.hidden = true;
  return ui;
}

// The tag filter's names; the chosen one stays when it is still there.
function fillTags(ui, names) {
  const chosen = ui.tag.value;
  ui.tag.replaceChildren(option('', ALL_TAGS), ...names.map((name) => option(name, name)));
  ui.tag.value = names.includes(chosen) ? chosen : '';
  ui.tagBox.hidden = names.length === 0;
}

const cardOf = (ui, id) => [...ui.box.querySelectorAll('.ds-video')].find((b) => b.dataset.id === String(id)) ?? null;
// The focus goes to a video's card, or to "Subir videos" once that card is gone (the service no
// longer has the video), never to the page's body.
const focusCard = (ui, id) => ((id === null ? null : cardOf(ui, id)) ?? ui.uploadButton).focus();

// The list as the state has it: its cards (or rows), the busy mark and "Cargar más". Takes the
// section's `lib` (see setupLibrary), of which it reads studio, ui, st and open.
function paintList({ studio, ui, st, open }) {
  const active = document.activeElement;
  const focused = active && ui.box.contains(active) ? active.closest('.ds-video')?.dataset.id : undefined;
  ui.box.replaceChildren(videoRows({
    videos: st.videos,
    zone: studio.zone(st.shown),
    view: st.view,
    loading: st.loading,
    filtered: Boolean(ui.search.value.trim() || ui.status.value || ui.tag.value),
    onOpen: (id) => open(id),
  }));
  ui.box.setAttribute('aria-busy', st.loading ? 'true' : 'false');
  ui.moreBlock.hidden = !st.cursor || st.loading;
  if (focused !== undefined) focusCard(ui, focused);
}

// One page of the list, the first (again) or the next; only the newest request paints.
async function loadList(lib, append) {
  const { library, ui, st, now } = lib;
  st.requests += 1;
  const mine = st.requests;
  const slug = st.shown;
  const query = { q: ui.search.value.trim(), status: ui.status.value, tag: ui.tag.value };
  if (append) query.cursor = st.cursor;
  st.loading = true;
  paintList(lib);
  let reply;
  try {
    reply = await library.list(slug, query);
  } catch (err) {
    // A failure of a superseded request is dropped like its reply: the newer one speaks.
    if (mine !== st.requests) return;
    st.loading = false;
    paintList(lib);
    throw err;
  }
  if (mine !== st.requests) return;
  if (append) {
    st.videos = [...st.videos, ...reply.videos];
  } else {
    st.loadedAt = now();
    st.videos = reply.videos;
  }
  st.cursor = reply.nextCursor;
  st.loading = false;
  paintList(lib);
}

// "Cargar más" hides while its page loads, which drops the focus; a person who pressed it goes
// on at the first video it brought (or back to the button when none came).
function loadMore(lib) {
  const { ui, st } = lib;
  if (st.shown === null || !st.cursor) return undefined;
  const had = st.videos.length;
  const pressed = document.activeElement === ui.more;
  return guard(async () => {
    try {
      await loadList(lib, true);
    } finally {
      const active = document.activeElement;
      if (pressed && (!active || active === document.body || active === ui.more)) {
        const first = st.videos[had];
        if (first) focusCard(ui, first.id);
        else if (!ui.moreBlock.hidden) ui.more.focus();
        else focusCard(ui, null);
      }
    }
  });
}

// The tag filter's choices for the app shown: its tags once they arrive (a reply for an app no
// longer shown is dropped), none where the app has no tags.
function showTags({ studio, ui, st }, slug) {
  if (!studio.tagsEnabled(slug)) {
    fillTags(ui, []);
    return;
  }
  Promise.resolve()
    .then(() => studio.loadTags(slug))
    .then((names) => { if (st.shown === slug) fillTags(ui, names ?? []); })
    .catch(() => {});
}

// The video drawer; what it changes or removes the list shows at once, and when it closes the
// card it was opened from takes the focus back.
function makeDrawer(lib, { createDrawer, platform, subtitles }) {
  const { studio, library, ui, st } = lib;
  const paint = () => paintList(lib);
  const drawer = createDrawer({
    studio,
    platform,
    subtitles,
    library,
    onChange: (video) => {
      st.videos = st.videos.map((v) => (v.id === video.id ? { ...v, ...video } : v));
      paint();
    },
    onRemoved: (id) => {
      st.videos = st.videos.filter((v) => v.id !== id);
      paint();
    },
    onGone: async () => {
      await loadList(lib, false);
      notice(GONE);
    },
  });
  drawer.el?.addEventListener('close', () => {
    const active = document.activeElement;
    if (active && active !== document.body) return;
    focusCard(ui, st.lastOpened);
  });
  return drawer;
}

// The filters load the list again (the search once typing pauses), and so does a poster that
// fails once the list is POSTER_STALE_MS old. Answers what stops a search still waiting.
function wireFilters(lib, timers) {
  const { ui, st, now } = lib;
  let timer = null;
  // The person's own loads run only while an app is shown.
  const reload = () => (st.shown === null ? undefined : guard(() => loadList(lib, false)));
  ui.search.addEventListener('input', () => {
    timers.clearTimeout(timer);
    timer = timers.setTimeout(() => {
      timer = null;
      reload();
    }, SEARCH_MS);
  });
  ui.status.addEventListener('change', () => reload());
  ui.tag.addEventListener('change', () => reload());
  // Image errors do not bubble: caught on their way down to the poster.
  ui.box.addEventListener('error', (event) => {
    if (event.target?.tagName !== 'IMG') return;
    if (st.shown === null || !st.videos.length || now() - st.loadedAt <= POSTER_STALE_MS) return;
    st.loadedAt = now();
    reload();
  }, true);
  return () => {
    timers.clearTimeout(timer);
    timer = null;
  };
}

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
  const st = {
    shown: null, videos: [], cursor: null, loadedAt: 0, requests: 0, loading: false, lastOpened: null, view: 'grid',
  };
  const ui = buildChrome({
    upload: () => guard(() => onUpload?.()),
    refresh: () => guard(() => refresh()),
    view: (next) => {
      st.view = next;
      paint();
    },
    more: () => loadMore(lib),
  }, st.view);
  const lib = { studio, library, ui, st, now, open: (id) => open(id) };
  const paint = () => paintList(lib);
  const load = (append) => loadList(lib, append);
  root.replaceChildren(ui.head, ui.filters, ui.box, ui.moreBlock);

  const drawer = makeDrawer(lib, { createDrawer, platform, subtitles });
  const stopSearch = wireFilters(lib, timers);

  async function refresh(slug = st.shown ?? studio.state?.appSlug) {
    const canSchedule = studio.enabled(slug, 'scheduleEnabled');
    ui.scheduled.hidden = !canSchedule;
    ui.scheduled.disabled = !canSchedule;
    if (!canSchedule && ui.status.value === 'scheduled') ui.status.value = '';
    if (slug !== st.shown) {
      Object.assign(st, { shown: slug, videos: [], cursor: null });
      fillTags(ui, []);
    }
    showTags(lib, slug);
    // load() clears the loading flag when its reply or failure is the newest; an older one
    // leaves it to the newer request still on its way.
    await load(false);
  }

  function open(id) {
    const video = st.videos.find((v) => v.id === id);
    if (!video) return;
    st.lastOpened = id;
    drawer.open(st.shown, video);
  }

  function close() {
    subtitles?.close?.();
    drawer.close();
    stopSearch();
    st.requests += 1;
    Object.assign(st, { shown: null, videos: [], cursor: null, loadedAt: 0, loading: false, lastOpened: null });
    ui.search.value = '';
    ui.status.value = '';
    fillTags(ui, []);
    paint();
  }

  function openVideo(video) {
    return guard(() => drawer.open(studio.state.appSlug, video));
  }

  paint();
  return { refresh, close, openVideo };
}
