import { h } from './dom.js';
import { icon } from './icons.js';
import { menu } from './menu.js';

// Folded, the bar scrolls in a short window and so would cut what stands beside it: an entry's
// tip and the "Más" list are placed in the window, beside the entry, from where it is when it is
// pointed at or focused (the box around the entry holds both the entry and the list).
function placeBeside(event) {
  const entry = event.currentTarget;
  const r = entry.getBoundingClientRect();
  const box = entry.parentElement;
  box.style.setProperty('--ds-side-right', `${r.right}px`);
  box.style.setProperty('--ds-side-top', `${r.top}px`);
  box.style.setProperty('--ds-side-middle', `${r.top + r.height / 2}px`);
  box.classList.add('is-placed');
}

/** The section navigation, with "Más" for the sections that do not fit. */
export function sidebar({
  items = [], more = [], moreOpen = false, cta, current, collapsed, onSelect,
} = {}) {
  const beside = collapsed ? { onPointerenter: placeBeside, onFocus: placeBeside } : {};
  const entry = (item, extra) => h('button', {
    ...beside,
    type: 'button',
    class: extra ? `ds-side-item ${extra}` : 'ds-side-item',
    'data-tab': item.id,
    'aria-current': item.id === current ? 'page' : null,
    disabled: Boolean(item.disabled),
    title: collapsed ? [item.label, item.note].filter(Boolean).join(' · ') : null,
    onClick: () => onSelect?.(item.id),
  },
  icon({ name: item.icon ?? item.iconName, size: 20 }),
  h('span', { class: 'ds-side-label' },
    item.label,
    item.note ? h('small', { class: 'ds-side-note' }, item.note) : null),
  item.badge ? h('span', { class: item.live ? 'ds-side-badge is-live' : 'ds-side-badge' }, item.badge) : null);

  const list = h('ul', { class: 'ds-side-list' },
    items.map((item) => (item === '-'
      ? h('li', { class: 'ds-side-sep', role: 'separator' })
      : h('li', {}, entry(item)))));

  if (more.length) {
    const inMore = more.some((m) => m.id === current);
    const trigger = h('button', {
      ...beside,
      // Placed again as it opens the list (before the menu's own click).
      onClick: collapsed ? placeBeside : null,
      type: 'button',
      class: 'ds-side-item',
      'data-tab': 'more',
      'aria-current': inMore ? 'page' : null,
      title: collapsed ? 'Más' : null,
    }, icon({ name: 'more', size: 20 }), h('span', { class: 'ds-side-label' }, 'Más'));
    list.append(h('li', { class: 'ds-side-more' }, menu({
      trigger,
      label: 'Más secciones',
      align: 'start',
      open: moreOpen,
      items: more.map((m) => ({
        label: m.label,
        iconName: m.icon ?? m.iconName,
        id: m.id,
        current: m.id === current,
        onSelect: () => onSelect?.(m.id),
      })),
    })));
  }

  return h('nav', { class: collapsed ? 'ds-sidebar is-collapsed' : 'ds-sidebar', 'aria-label': 'Secciones' },
    list,
    cta ? h('div', { class: 'ds-side-foot' }, entry(cta, 'ds-side-cta')) : null);
}
