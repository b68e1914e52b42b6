// The icon set, drawn by us on a 24 x 24 grid: one path each, stroked in the
// current text colour. Also the two shared status signs (spinner and dot).
import { h } from './dom.js';

export const ICONS = Object.freeze({
  home: 'M3 11 12 4l9 7M5 10v10h14V10',
  upload: 'M12 16V4M7 9l5-5 5 5M4 20h16',
  library: 'M4 5h16v14H4zM10 9l5 3-5 3z',
  live: 'M12 12h.01M8.5 8.5a5 5 0 0 0 0 7M15.5 8.5a5 5 0 0 1 0 7M5.6 5.6a9 9 0 0 0 0 12.8M18.4 5.6a9 9 0 0 1 0 12.8',
  radio: 'M4 9h16v11H4zM7 9l10-5M8 14.5h.01M13 13h4M13 17h4',
  auto: 'M4 12a8 8 0 0 1 14-5l2 2M20 4v5h-5M20 12a8 8 0 0 1-14 5l-2-2M4 20v-5h5',
  wallet: 'M4 7h16v12H4zM4 7l12-3v3M16 13h.01',
  bell: 'M6 16v-5a6 6 0 0 1 12 0v5l2 2H4zM10 21h4',
  user: 'M12 12a4 4 0 1 0 0-8 4 4 0 0 0 0 8M4 21a8 8 0 0 1 16 0',
  more: 'M5 12h.01M12 12h.01M19 12h.01',
  down: 'm6 9 6 6 6-6',
  up: 'm6 15 6-6 6 6',
  close: 'M6 6l12 12M18 6 6 18',
  check: 'm5 12 5 5 9-10',
  alert: 'M12 4 2.5 20h19zM12 10v4M12 17h.01',
  info: 'M12 21a9 9 0 1 0 0-18 9 9 0 0 0 0 18M12 11v5M12 8h.01',
  play: 'M8 5l11 7-11 7z',
  pause: 'M8 5v14M16 5v14',
  copy: 'M9 9h11v11H9zM5 15H4V4h11v1',
  trash: 'M4 7h16M9 7V4h6v3M6 7l1 13h10l1-13',
  search: 'M11 18a7 7 0 1 0 0-14 7 7 0 0 0 0 14M20 20l-4-4',
  grid: 'M4 4h7v7H4zM13 4h7v7h-7zM4 13h7v7H4zM13 13h7v7h-7z',
  list: 'M8 6h12M8 12h12M8 18h12M4 6h.01M4 12h.01M4 18h.01',
  panel: 'M4 4h16v16H4zM9 4v16',
  settings: 'M4 7h10M18 7h2M4 17h4M12 17h8M16 9a2 2 0 1 0 0-4 2 2 0 0 0 0 4M10 19a2 2 0 1 0 0-4 2 2 0 0 0 0 4',
  stats: 'M4 20V10M10 20V4M16 20v-7M3 20h18',
  card: 'M3 6h18v12H3zM3 10h18M7 15h4',
  film: 'M4 5h16v14H4zM8 5v14M16 5v14M4 9h4M4 15h4M16 9h4M16 15h4',
});

/** An inline icon, decorative only. An unknown name draws an empty image. */
export function icon({ name, size = 20 } = {}) {
  const d = Object.hasOwn(ICONS, name) ? ICONS[name] : null;
  return h('svg', {
    class: 'ds-icon',
    viewBox: '0 0 24 24',
    width: size,
    height: size,
    fill: 'none',
    stroke: 'currentColor',
    'stroke-width': 2,
    'stroke-linecap': 'round',
    'stroke-linejoin': 'round',
    'aria-hidden': 'true',
    focusable: 'false',
  }, d ? h('path', { d }) : null);
}

/** The turning ring that tells "working"; its size comes from the context. */
export function spinner({ className = '' } = {}) {
  return h('span', { class: className ? `ds-spinner ${className}` : 'ds-spinner', 'aria-hidden': 'true' });
}

/** The small disc in the current colour. */
export function dot() {
  return h('span', { class: 'ds-dot', 'aria-hidden': 'true' });
}
