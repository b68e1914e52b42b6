// The frame around every screen: the header (brand, app chooser, account menu), the sidebar
// with the sections, the tray that tells what runs in the background, and the uploads panel
// it opens over the content. It reads the state hub and reports choices; the composition root
// switches the screens.

import { ACTIVE } from '../core/job-fields.js';
import { h } from '../ui/dom.js';
import { header } from '../ui/header.js';
import { icon } from '../ui/icons.js';
import { iconButton } from '../ui/icon-button.js';
import { sidebar } from '../ui/sidebar.js';
import { tray } from '../ui/tray.js';
import { guard } from './ui.js';

export const SECTIONS = [
  { id: 'home', label: 'Inicio', icon: 'home' },
  { id: 'library', label: 'Biblioteca', icon: 'library' },
  { id: 'live', label: 'Video en directo', icon: 'live' },
  { id: 'radio', label: 'Radio en directo', icon: 'radio' },
  { id: 'stats', label: 'Estadísticas', icon: 'stats' },
];
export const MORE = [
  { id: 'auto', label: 'Automático', icon: 'auto' },
  { id: 'usage', label: 'Uso y saldo', icon: 'wallet' },
];
export const CREDITS = { id: 'credits', label: 'Créditos y plan', icon: 'card' };

export const NARROW = '(max-width: 899px)';

const SAVING = ['pending', 'waiting', 'uploading'];

const videos = (n) => (n === 1 ? '1 video' : `${n} videos`);

/** The tray's summary: {summary, value?} by the first rule that applies, or null. */
export function trayState(studio) {
  const jobs = studio.state?.jobs ?? [];
  const count = (test) => jobs.filter(test).length;
  const active = count((job) => ACTIVE.includes(job.status));
  if (active) {
    const { percent } = studio.summary();
    return { summary: `${videos(active)} en cola · ${percent} %`, value: percent };
  }
  const saving = count((job) => job.status === 'done' && SAVING.includes(job.original?.status));
  if (saving) return { summary: `Guardando ${saving === 1 ? '1 original' : `${saving} originales`}` };
  const failed = count((job) => job.status === 'error');
  if (failed) return { summary: `${videos(failed)} con error` };
  const drafts = count((job) => job.status === 'draft');
  if (drafts) return { summary: `${videos(drafts)} por revisar` };
  return null;
}

// Whether the media query holds; a page without matchMedia is never narrow.
function watchQuery(query, onChange) {
  if (typeof matchMedia !== 'function') return { matches: () => false };
  const list = matchMedia(query);
  list.addEventListener?.('change', onChange);
  return { matches: () => list.matches };
}

// Paints the header again when what it shows changed: the account, the app and the apps.
function headerPainter(studio, box, { onSection, onApp, onAbout, onLogout }) {
  let painted = null;
  return function paintHeader() {
    const { user, appSlug } = studio.state;
    const apps = studio.writableApps.map((app) => ({ value: app.slug, label: app.name }));
    // Whether someone is signed in is part of the key: an account with neither e-mail nor name
    // must not look like the signed-out header.
    const key = JSON.stringify([Boolean(user), user?.email ?? null, user?.name ?? null, appSlug ?? null, apps]);
    if (key === painted) return;
    painted = key;
    box.replaceChildren(header({
      apps,
      app: appSlug,
      user: user ? (user.name || user.email || 'Cuenta') : null,
      notifications: null,
      onApp,
      onAbout,
      onLogout,
      onSettings: () => onSection?.('settings'),
    }));
  };
}

// The sidebar's last entry: folds it or unfolds it (the hub saves the setting and its state
// event repaints the bar).
function collapseButton(studio, collapsed) {
  const label = collapsed ? 'Ampliar la barra' : 'Plegar la barra';
  return h('button', {
    type: 'button',
    class: 'ds-side-item ds-side-collapse',
    'data-tab': 'collapse',
    'aria-label': label,
    title: label,
    onClick: () => guard(() => studio.setSetting('sidebarCollapsed', !collapsed)),
  }, icon({ name: 'panel', size: 20 }), collapsed ? null : h('span', { class: 'ds-side-label' }, 'Plegar'));
}

// The tray that opens and closes the uploads panel, and the panel's own ways out: its close
// button and Escape.
function buildUploadsControls({ panel, trayBox }, { toggle, close }) {
  const bar = tray({ label: 'Subidas', controls: panel.id, onToggle: toggle });
  trayBox.replaceChildren(bar);
  panel.querySelector('#uploads-head')?.append(iconButton({
    iconName: 'close',
    label: 'Cerrar las subidas',
    onClick: () => close(),
  }));
  panel.addEventListener('keydown', (event) => {
    // A control inside that used the key (an open menu, a field) keeps the panel open.
    if (event.key !== 'Escape' || event.defaultPrevented) return;
    event.preventDefault();
    close();
  });
  return bar;
}

// Paints the sidebar again when what it shows changed: the app and its balance note, the
// section marked (none while the uploads panel is open), folded or narrow. The button that had
// the focus keeps it.
function sidebarPainter(studio, sideBox, { narrow, onSection }) {
  let painted = null;
  return function paintSidebar({ marked, note }) {
    const isNarrow = narrow.matches();
    const collapsed = isNarrow || studio.settings.sidebarCollapsed === true;
    const slug = studio.state.appSlug ?? null;
    const key = JSON.stringify([slug, marked, collapsed, isNarrow, note]);
    if (key === painted) return;
    painted = key;
    const focused = sideBox.contains(document.activeElement)
      ? document.activeElement.closest('[data-tab]')?.getAttribute('data-tab')
      : null;
    const nav = sidebar({
      items: SECTIONS,
      more: MORE,
      cta: { ...CREDITS, note },
      current: marked,
      collapsed,
      onSelect: (id) => onSection?.(id),
    });
    if (isNarrow) sideBox.replaceChildren(nav);
    else sideBox.replaceChildren(nav, collapseButton(studio, collapsed));
    sideBox.classList.toggle('is-collapsed', collapsed);
    if (focused) {
      const tab = MORE.some((entry) => entry.id === focused) ? 'more' : focused;
      sideBox.querySelector(`button[data-tab="${tab}"]`)?.focus();
    }
  };
}

export function setupShell({ studio, onSection, onApp, onAbout, onLogout } = {}) {
  const sideBox = document.getElementById('shell-side');
  const trayBox = document.getElementById('shell-tray');
  const panel = document.getElementById('uploads');
  const scroll = document.getElementById('shell-scroll');
  const title = document.getElementById('uploads-title');

  let section = 'home';
  const balances = new Map();
  const paintHeader = headerPainter(studio, document.getElementById('shell-header'), { onSection, onApp, onAbout, onLogout });
  const narrow = watchQuery(NARROW, () => render());
  const paintSide = sidebarPainter(studio, sideBox, { narrow, onSection });
  const isOpen = () => !panel.hidden;
  const inside = () => Boolean(studio.state.user && studio.state.appSlug);
  const bar = buildUploadsControls({ panel, trayBox }, {
    toggle: () => (isOpen() ? closeUploads() : openUploads()),
    close: () => closeUploads(),
  });

  // The one place that shows or hides the panel.
  function setPanel(open) {
    panel.hidden = !open;
    scroll.inert = open;
    bar.setOpen(open);
  }

  function openUploads({ focus = true } = {}) {
    if (isOpen()) return;
    setPanel(true);
    if (inside()) paintSidebar();
    if (focus) title?.focus();
  }

  function closeUploads({ focus = true } = {}) {
    if (!isOpen()) return;
    setPanel(false);
    if (inside()) paintSidebar();
    if (focus) bar.toggle.focus();
  }

  function paintSidebar() {
    paintSide({ marked: isOpen() ? null : section, note: balances.get(studio.state.appSlug ?? null) ?? null });
  }

  function progress() {
    const jobs = studio.state.jobs ?? [];
    const count = jobs.filter((job) => job.status !== 'done' && job.status !== 'cancelled').length;
    bar.update({ queue: trayState(studio), count });
  }

  function render() {
    paintHeader();
    const shown = inside();
    sideBox.hidden = !shown;
    trayBox.hidden = !shown;
    if (!shown) {
      setPanel(false);
      return;
    }
    paintSidebar();
    progress();
  }

  function select(name) {
    section = name;
    closeUploads({ focus: false });
    render();
  }

  function balance(slug, text) {
    balances.set(slug, text ?? null);
    if (inside()) paintSidebar();
  }

  return { render, select, progress, openUploads, closeUploads, balance };
}
