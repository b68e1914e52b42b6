import { arrowKeys, h, uid } from './dom.js';
import { icon } from './icons.js';

/**
 * A trigger and its menu list. While open (after being opened by its trigger),
 * a press anywhere outside closes it.
 */
export function menu({ trigger, items = [], align = 'end', open = false, label } = {}) {
  const id = uid('menu');
  const list = h('div', {
    class: `ds-menu-list ds-menu-${align}`, role: 'menu', id, 'aria-label': label, hidden: !open,
  });
  const entries = [];
  for (const item of items) {
    if (item === '-') {
      list.append(h('div', { class: 'ds-menu-sep', role: 'separator' }));
      continue;
    }
    const b = h('button', {
      type: 'button',
      role: 'menuitem',
      tabindex: '-1',
      class: item.danger ? 'ds-menu-item is-danger' : 'ds-menu-item',
      disabled: Boolean(item.disabled),
      'data-tab': item.id,
      'aria-current': item.current ? 'page' : null,
      onClick: () => {
        setOpen(false);
        trigger.focus();
        item.onSelect?.();
      },
    }, item.iconName ? icon({ name: item.iconName, size: 16 }) : null, h('span', {}, item.label));
    entries.push(b);
    list.append(b);
  }
  const root = h('div', { class: 'ds-menu' }, trigger, list);

  const enabled = () => entries.filter((b) => !b.disabled);
  const isOpen = () => !list.hidden;
  function outside(event) {
    if (!root.contains(event.target)) setOpen(false);
  }
  function setOpen(flag) {
    list.hidden = !flag;
    trigger.setAttribute('aria-expanded', flag ? 'true' : 'false');
    if (flag) document.addEventListener('pointerdown', outside, true);
    else document.removeEventListener('pointerdown', outside, true);
  }
  function openAndFocus() {
    setOpen(true);
    enabled()[0]?.focus();
  }

  trigger.setAttribute('aria-haspopup', 'menu');
  trigger.setAttribute('aria-controls', id);
  trigger.setAttribute('aria-expanded', open ? 'true' : 'false');
  trigger.addEventListener('click', () => {
    if (isOpen()) setOpen(false);
    else openAndFocus();
  });
  trigger.addEventListener('keydown', (event) => {
    if (event.key !== 'ArrowDown') return;
    event.preventDefault();
    openAndFocus();
  });
  list.addEventListener('keydown', (event) => {
    if (event.key === 'Escape') {
      // Consumed here, so a panel or dialog around the menu stays open.
      event.preventDefault();
      setOpen(false);
      trigger.focus();
    } else if (event.key === 'Tab') {
      setOpen(false);
    } else {
      arrowKeys(event, enabled(), { vertical: true });
    }
  });
  return root;
}
