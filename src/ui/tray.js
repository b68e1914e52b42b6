import { h, setText } from './dom.js';
import { dot, icon } from './icons.js';
import { progress } from './progress.js';

const BAR_LABEL = 'Avance de la cola';

/**
 * The bottom row that tells what runs in the background and opens the uploads
 * panel. `update` rewrites texts in place so the toggle keeps the focus.
 */
export function tray({
  label = 'Subidas', queue, count, live, open = false, controls, onToggle,
} = {}) {
  const time = h('span', { class: 'ds-tray-time' });
  const liveBox = h('span', { class: 'ds-tray-live' }, dot(), 'EN VIVO ', time);
  const badge = h('span', { class: 'ds-tray-badge' });
  const text = h('span', { class: 'ds-tray-text' });
  const bar = progress({ label: BAR_LABEL, value: 0, hideLabel: true, compact: true });
  const arrow = h('span', { class: 'ds-tray-arrow' });
  const toggleButton = h('button', {
    type: 'button',
    class: 'ds-tray-toggle',
    'aria-controls': controls,
    onClick: () => onToggle?.(),
  }, h('strong', { class: 'ds-tray-label' }, label), badge, liveBox, text, bar, arrow);
  const root = h('section', { class: 'ds-tray', 'aria-label': 'En segundo plano' }, toggleButton);

  root.setOpen = (flag) => {
    toggleButton.setAttribute('aria-expanded', flag ? 'true' : 'false');
    arrow.replaceChildren(icon({ name: flag ? 'down' : 'up', size: 16 }));
  };
  root.update = ({ queue: q, count: n, live: t } = {}) => {
    badge.hidden = !n;
    if (n) setText(badge, String(n));
    liveBox.hidden = t === undefined || t === null;
    if (!liveBox.hidden) setText(time, String(t));
    setText(text, q ? String(q.summary ?? '') : 'Nada en cola');
    bar.hidden = !q || q.value === undefined;
    if (!bar.hidden) bar.update({ label: BAR_LABEL, value: q.value });
  };
  root.toggle = toggleButton;

  root.setOpen(open);
  root.update({ queue, count, live });
  return root;
}
