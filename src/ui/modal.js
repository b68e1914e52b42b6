import { h, uid } from './dom.js';
import { button } from './button.js';
import { icon } from './icons.js';

/**
 * A confirmation dialog. The caller opens it with `showModal()` and removes it
 * when it closes; confirming does not close it. The inline form (a still
 * picture for the gallery) cannot be closed.
 */
export function confirmModal({
  title, message, confirm, cancel = 'Cancelar', danger, loading, error, inline, onConfirm,
} = {}) {
  const heading = h('h2', { class: 'ds-modal-title', id: uid('modal') }, title);
  const text = h('p', { class: 'ds-modal-text', id: uid('mensaje') }, message);
  const close = () => { if (!inline && el.open) el.close(); };
  const el = h(inline ? 'section' : 'dialog', {
    class: inline ? 'ds-modal ds-elev-2 is-inline' : 'ds-modal ds-elev-2',
    role: 'alertdialog',
    // Not a Tab stop of its own before its buttons, as the web view would make it.
    tabindex: inline ? null : '-1',
    'aria-labelledby': heading.id,
    'aria-describedby': text.id,
  },
    heading,
    text,
    error ? h('p', { class: 'ds-field-error', role: 'alert' }, icon({ name: 'alert', size: 16 }), h('span', {}, error)) : null,
    h('div', { class: 'ds-modal-actions' },
      // An inline picture must not pull the page's focus to itself.
      button({ label: cancel, variant: 'ghost', autofocus: !inline, onClick: close }),
      button({ label: confirm, variant: danger ? 'danger' : 'primary', loading, onClick: () => onConfirm?.() })),
  );
  return el;
}
