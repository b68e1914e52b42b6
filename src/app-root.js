// The composition root's body: makes the one state hub, sets up every screen and the page shell
// with the callbacks that join them, installs the window handlers, loads the state document,
// paints, starts the queue and the watched folders, waits briefly for the app list and removes
// the splash. It also owns the visible view and tab, the repaint rules of the data screens,
// adding picked or dropped files, signing out and the About dialog. main.js hands it the
// platform object.

import { baseName, Studio } from './core/studio.js';
import { throttleByKey } from './core/transitions.js';
import { setupAutomation } from './screens/automation-view.js';
import { reducedMotion } from './widgets/effects.js';
import { setupLogin } from './screens/login-view.js';
import { setupHome } from './screens/home-view.js';
import { setupLibrary } from './screens/library/library-view.js';
import { setupQueue } from './screens/uploads/queue-view.js';
import { setupSettings } from './screens/settings-view.js';
import { setupStats } from './screens/stats-view.js';
import { setupShell } from './widgets/shell.js';
import { createSubtitles } from './screens/subtitles-view.js';
import { applyTheme } from './widgets/theme.js';
import { setupCredits, setupLive, setupUsage } from './screens/usage-view.js';
import { $, element, guard, notice } from './widgets/ui.js';

/** The tabs of the main view; tab n is shown in #tab-<n>. */
export const SECTIONS = ['home', 'library', 'live', 'radio', 'stats', 'auto', 'usage', 'credits', 'settings'];
const DATA_TABS = ['home', 'usage', 'stats', 'credits'];
const VIEWS = ['login', 'apps', 'main'];

export const NOT_REVOKED = 'Cerraste la sesión aquí, pero Mirelo no respondió. Revoca este equipo desde el panel, en Dispositivos.';

export const FACTORIES = {
  setupLogin, createSubtitles, setupLibrary, setupAutomation, setupQueue, setupHome, setupUsage,
  setupCredits, setupStats, setupLive, setupSettings, setupShell,
};

const noop = () => {};

async function readPageFile(path) {
  const response = await fetch(path);
  if (!response.ok) throw new Error(`No se pudo leer ${path}.`);
  return response.text();
}

// The screens, made with the callbacks that join them. `root` gives what the screens call back:
// pickVideos, openVideo, showTab, focusTab, openAbout and logout.
function makeScreens(f, { studio, platform }, root) {
  const onBalance = (slug, text) => screens.shell.balance(slug, text);
  const showLibrary = () => root.showTab('library');
  const login = f.setupLogin({ studio, platform });
  const subtitles = f.createSubtitles({ studio, platform });
  const screens = { login, subtitles };
  screens.library = f.setupLibrary({ studio, platform, subtitles, onUpload: root.pickVideos });
  screens.automation = f.setupAutomation({ studio, platform });
  screens.queue = f.setupQueue({ studio, platform, subtitles, onPickMore: root.pickVideos, onShowLibrary: showLibrary });
  screens.home = f.setupHome({
    studio,
    onUpload: root.pickVideos,
    onOpenVideo: root.openVideo,
    onShowLibrary: showLibrary,
    onShowUsage: () => root.showTab('usage'),
    onBalance,
  });
  screens.usage = f.setupUsage({ studio, platform, onShowCredits: () => root.showTab('credits'), onBalance });
  screens.credits = f.setupCredits({ studio, platform, onBalance });
  screens.stats = f.setupStats({ studio, platform, onShowLibrary: showLibrary, onOpenVideo: root.openVideo });
  screens.live = f.setupLive({ studio });
  screens.settings = f.setupSettings({ studio, platform, subtitles });
  screens.shell = f.setupShell({
    studio,
    onSection: (name) => {
      // "Ajustes" is chosen in the header's account menu, the other sections in the sidebar,
      // which keeps the focus on the entry chosen.
      const fromHeader = Boolean(document.activeElement?.closest('#shell-header'));
      root.showTab(name);
      if (fromHeader) root.focusTab();
    },
    onApp: (slug) => guard(() => {
      // The choice repaints the header at once; the app list is asked again after.
      const chosen = studio.selectApp(slug);
      root.focusTab();
      return chosen;
    }),
    onAbout: () => root.openAbout(),
    onLogout: () => root.logout(),
  });
  return screens;
}

// The app choice: a button per app the person may upload to. Every repaint rebuilds the buttons:
// the one that had the focus gets it back.
function renderApps(studio) {
  const apps = studio.writableApps;
  const list = $('#app-list');
  const focused = list.contains(document.activeElement) ? document.activeElement.dataset.slug : undefined;
  $('#no-apps').hidden = apps.length > 0;
  list.replaceChildren(...apps.map((app) => {
    const button = element('button', '', app.name);
    button.type = 'button';
    button.dataset.slug = app.slug;
    button.addEventListener('click', () => guard(() => studio.selectApp(app.slug)));
    return button;
  }));
  if (focused !== undefined) [...list.children].find((b) => b.dataset.slug === focused)?.focus();
}

// When the view changes under the person (signed in, an app chosen), the focus would be left
// on the page's body or in the view just hidden: it goes to the first thing a keyboard user
// takes up there, the section shown in the sidebar or the first app to choose. The sign-in
// screen places its own.
function landFocus(view) {
  if (view === 'login') return;
  const active = document.activeElement;
  if (active && active !== document.body && !active.closest('[hidden]')) return;
  const target = view === 'apps'
    ? $('#app-list button') ?? $('#shell-header .ds-account')
    : $('#shell-side button[aria-current="page"]') ?? $('#shell-side .ds-side-item');
  target?.focus();
}

// After a choice in the header's menus (another app, "Ajustes") the screen changed under the
// person, and the header may have been rebuilt under the focus: it goes on to the screen shown,
// its heading (made focusable from a script only) or else its first control. A focus the person
// already put somewhere else stays.
function focusScreen(tab) {
  const active = document.activeElement;
  const lost = !active || active === document.body || Boolean(active.closest('[hidden], #shell-header'));
  if (!lost) return;
  // Over the uploads panel the screen under it takes no focus: the panel's title does.
  if (document.getElementById('shell-scroll')?.inert) {
    document.getElementById('uploads-title')?.focus();
    return;
  }
  const box = document.getElementById(`tab-${tab}`);
  if (!box || box.hidden) return;
  const heading = box.querySelector('h1');
  if (heading && !heading.closest('[hidden]')) {
    if (!heading.hasAttribute('tabindex')) heading.setAttribute('tabindex', '-1');
    heading.focus();
    return;
  }
  [...box.querySelectorAll('button, input, select, textarea, a[href], [tabindex="0"]')]
    .find((el) => !el.disabled && !el.closest('[hidden]'))?.focus();
}

function showOnly(name) {
  for (const section of SECTIONS) {
    const box = document.getElementById(`tab-${section}`);
    if (box) box.hidden = section !== name;
  }
}

// The library's and the data screens' repaints: each asks the service again only when what it
// shows may have changed (another app, another tab, a video done, the app's flags).
function createDataRepaint(studio, screens, currentTab) {
  let libraryKey = '';
  let dataKey = '';
  const data = () => ({ home: screens.home, usage: screens.usage, stats: screens.stats, credits: screens.credits });
  const chosenApp = () => studio.state.apps.find((app) => app?.slug === studio.state.appSlug) ?? null;
  const doneCount = () => (studio.state.jobs ?? []).filter((job) => job.status === 'done').length;
  const noticeShowing = () => document.getElementById('notice')?.hidden === false;

  async function library() {
    if (currentTab() !== 'library') return;
    const slug = studio.state.appSlug;
    const key = `${slug}:${doneCount()}:${JSON.stringify(chosenApp())}`;
    if (key === libraryKey) return;
    libraryKey = key;
    await guard(() => screens.library.refresh(slug));
    // A failed refresh tries again at the next repaint.
    if (noticeShowing()) libraryKey = '';
  }

  function others() {
    const tab = currentTab();
    const live = tab === 'live' || tab === 'radio';
    if (!live && !DATA_TABS.includes(tab)) return;
    const slug = studio.state.appSlug;
    const key = `${tab}:${slug}:${doneCount()}:${JSON.stringify(chosenApp())}`;
    if (key === dataKey) return;
    dataKey = key;
    if (live) {
      screens.live.render(tab, slug);
      return;
    }
    // The screen shows its own error.
    Promise.resolve().then(() => data()[tab].refresh(slug)).catch(noop);
  }

  // Asks again at the next repaint; `close` also closes the screens first (signed out).
  function forget({ close = false } = {}) {
    if (close) {
      screens.library.close();
      for (const screen of Object.values(data())) screen.close();
    }
    libraryKey = '';
    dataKey = '';
  }

  return { library, others, forget, forgetData: () => { dataKey = ''; } };
}

// The visible view (sign-in, app choice, main) and tab, and the repaint of what shows.
function createViews(studio, screens) {
  let tab = 'home';
  let theme;
  let wasSignedIn = false;
  let shown = null;
  const repaint = createDataRepaint(studio, screens, () => tab);
  const inside = () => Boolean(studio.state.user && studio.state.appSlug);

  function render() {
    const { user } = studio.state;
    let name = 'main';
    if (!user) name = 'login';
    else if (!studio.state.appSlug) name = 'apps';
    for (const each of VIEWS) $(`#view-${each}`).hidden = each !== name;

    const wanted = studio.settings.theme;
    if (wanted !== theme) {
      applyTheme(wanted);
      theme = wanted;
    }

    if (!user && wasSignedIn) {
      repaint.forget({ close: true });
      tab = 'home';
      // The sidebar marks the tab that shows: home again after the next sign-in.
      screens.shell.select('home');
      screens.login.reset();
    }
    wasSignedIn = Boolean(user);
    $('#session-expired').hidden = Boolean(user) || studio.sessionExpired !== true;

    screens.shell.render();
    if (name === 'apps') renderApps(studio);
    if (name === 'main') {
      showOnly(tab);
      screens.queue.render();
      repaint.library();
      repaint.others();
      screens.automation.render();
      if (tab === 'settings') screens.settings.render();
    }
    const before = shown;
    shown = name;
    if (before !== null && before !== name) landFocus(name);
  }

  function showTab(name) {
    if (!inside()) return;
    tab = name;
    showOnly(name);
    const scroll = document.getElementById('shell-scroll');
    if (scroll) scroll.scrollTop = 0;
    notice('');
    repaint.forget();
    screens.shell.select(name);
    repaint.library();
    repaint.others();
    screens.automation.render();
    if (name === 'settings') guard(() => screens.settings.refresh());
  }

  // The data screens forget what they showed and ask again.
  function refreshData() {
    repaint.forgetData();
    repaint.others();
  }

  return { render, showTab, inside, refreshData, tab: () => tab };
}

// What ships inside the app under a licence that asks to travel with it: each box of the About
// dialog and the page file that holds its text.
const LICENSES = [
  ['#license-text', 'assets/fonts/OFL.txt'],
  ['#license-entities', 'vendor/entities/LICENSE'],
  ['#license-whisper', 'assets/licenses/whisper.cpp.txt'],
];

// The About dialog: the version, the licences read when first unfolded, the service's site.
function setupAbout(platform, readFile) {
  const about = $('#about');
  const boxes = LICENSES.map(([selector, file]) => [$(selector), file]);
  $('#licenses').addEventListener('toggle', () => guard(() => Promise.all(boxes.map(async ([box, file]) => {
    if (box.textContent !== '') return;
    box.textContent = await readFile(file);
  }))));
  $('#about-close').addEventListener('click', () => about.close());
  $('#about-site').addEventListener('click', () => guard(
    () => platform.openExternal(new URL('/', platform.apiBase).href),
  ));
  return function openAbout() {
    $('#about-version').textContent = platform.version ? `Versión ${platform.version}` : '';
    if (!about.open) about.showModal();
    $('#about-close').focus();
  };
}

// The window's own handlers: the pick button, files dropped on the window, the refresh when the
// window is back in front, the hidden window's class.
async function installWindowHandlers({ studio, platform, views, pickVideos, addFiles, now }) {
  $('#pick').addEventListener('click', () => pickVideos());
  // A file dropped outside the drop zone must not make the view navigate to it.
  for (const type of ['dragover', 'drop']) window.addEventListener(type, (event) => event.preventDefault());
  const onHover = (over) => {
    $('#drop')?.classList.toggle('over', Boolean(over));
    document.body.classList.toggle('dragging', Boolean(over));
  };
  try {
    await platform.onDrop?.((paths) => addFiles(paths), onHover);
  } catch {
    // Without the window's drop events the pick button still adds files.
  }
  // Back to the window: the app list and the data screens ask again, at most every 5 s.
  let focusedAt = 0;
  window.addEventListener('focus', () => {
    if (!studio.signedIn) return;
    if (now() - focusedAt < 5000) return;
    focusedAt = now();
    studio.refreshApps().then(views.render).catch(noop);
    views.refreshData();
  });
  document.addEventListener('visibilitychange', () => {
    document.body.classList.toggle('hidden-window', document.hidden);
  });
}

// The start-up's end: the state document, the first paint, the queue, the watched folders' tick,
// a short wait for the app list, then the splash goes (shown at least 900 ms unless motion is
// reduced). Answers the tick's timer.
async function finishStartUp({ studio, views, timers, now, started }) {
  await guard(() => studio.load());
  views.render();
  studio.pump();

  const tick = timers.setInterval(() => {
    try {
      Promise.resolve(studio.folders?.tick()).catch(noop);
    } catch {
      // The next tick tries again.
    }
  }, 5000);

  // Without a connection the page goes on with the stored apps.
  await Promise.race([
    studio.refreshApps().catch(noop),
    new Promise((done) => { timers.setTimeout(done, 2500); }),
  ]);
  if (!reducedMotion()) {
    const left = 900 - (now() - started);
    if (left > 0) await new Promise((done) => { timers.setTimeout(done, left); });
  }
  const splash = document.getElementById('splash');
  if (splash) {
    splash.classList.add('gone');
    timers.setTimeout(() => { splash.hidden = true; }, 450);
  }
  return tick;
}

/**
 * Starts the page on `platform`. Options for tests: `factories` (the screens' factories),
 * `timers` and `now` (the clock of the throttle, the focus refresh and the splash),
 * `readFile` (reads a page file as text). Answers the root's operations.
 */
export async function startApp(platform, {
  factories = FACTORIES,
  timers = globalThis,
  now = () => Date.now(),
  readFile = readPageFile,
} = {}) {
  const started = now();
  let ready = false;
  let screens = null;
  let views = null;

  const paint = throttleByKey((id) => {
    screens.queue.progress(id);
    screens.shell.progress();
  }, 100, timers, now);

  const studio = new Studio({
    platform,
    base: platform.apiBase,
    focused: () => document.hasFocus(),
    onChange(event) {
      if (!ready) return;
      if (event?.type === 'progress') paint(event.id);
      else if (event?.type === 'details') screens.queue.details(event.id);
      else views.render();
    },
  });

  async function addFiles(paths) {
    if (!views.inside()) return;
    screens.shell.openUploads();
    notice('');
    const failures = [];
    for (const path of paths ?? []) {
      try {
        await studio.addFile(path);
      } catch (err) {
        failures.push(`${baseName(path)}: ${err?.message ?? err}`);
      }
    }
    notice(failures.join(' · '));
  }
  const pickVideos = () => guard(async () => {
    const paths = await platform.pickVideos();
    if (Array.isArray(paths) && paths.length) await addFiles(paths);
  });
  const logout = () => guard(async () => {
    const result = await studio.logout();
    if (result?.revoked === false) notice(NOT_REVOKED);
  });
  const openAbout = setupAbout(platform, readFile);
  const showTab = (name) => views.showTab(name);
  const focusTab = () => focusScreen(views.tab());
  const openVideo = (video) => {
    showTab('library');
    screens.library.openVideo(video);
  };

  screens = makeScreens(factories, { studio, platform }, { pickVideos, openVideo, showTab, focusTab, openAbout, logout });
  views = createViews(studio, screens);
  await installWindowHandlers({ studio, platform, views, pickVideos, addFiles, now });

  ready = true;
  const tick = await finishStartUp({ studio, views, timers, now, started });

  return {
    studio, screens, render: views.render, showTab, addFiles, logout, openAbout, paint,
    tab: views.tab,
    stop: () => timers.clearInterval(tick),
  };
}
