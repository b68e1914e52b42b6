import { h, uid } from './dom.js';
import { iconButton } from './icon-button.js';
import { tabs } from './tabs.js';

/**
 * A side sheet with tabs, opened by its caller with `showModal()`.
 * Members: `show(index)` of the tabs and `rename(text)` of the heading.
 */
export function drawer({ title, items = [], footer, inline, onShow } = {}) {
  const heading = h('h2', { class: 'ds-drawer-title', id: uid('cajon') }, title);
  const body = tabs({ label: title, items, onShow });
  const el = h(inline ? 'section' : 'dialog', {
    class: inline ? 'ds-drawer ds-elev-2 is-inline' : 'ds-drawer ds-elev-2',
    'aria-labelledby': heading.id,
    // The web view would otherwise make the dialog itself a Tab stop before its close button.
    tabindex: inline ? null : '-1',
  },
    h('div', { class: 'ds-drawer-head' },
      heading,
      iconButton({
        iconName: 'close',
        label: 'Cerrar',
        onClick: () => { if (!inline && el.open) el.close(); },
      })),
    h('div', { class: 'ds-drawer-body' }, body),
    footer ? h('div', { class: 'ds-drawer-foot' }, footer) : null,
  );
  // Own member: a dialog's native show() is not used by the kit's callers.
  el.show = body.show;
  el.rename = (text) => { heading.textContent = text; };
  return el;
}
