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
  if (!inline) el.addEventListener('keydown', keepTabInside);
  return el;
}

// Tab and Shift+Tab go round the dialog's own controls. The engine lets them out to a modal
// dialog still open beneath this one (the video drawer under its delete confirmation), where a
// key could then close that dialog and leave this one standing alone.
function keepTabInside(event) {
  // Shift+Tab may come without a key name (GTK's left tab): the key's place says it.
  const tab = event.key === 'Tab' || event.code === 'Tab';
  if (!tab || event.defaultPrevented || event.altKey || event.ctrlKey || event.metaKey) return;
  const dialog = event.currentTarget;
  const stops = [...dialog.querySelectorAll('button, input, select, textarea, a[href], [tabindex]')]
    .filter((node) => node.tabIndex >= 0 && !node.disabled && node.getClientRects().length > 0);
  if (!stops.length) return;
  const at = stops.indexOf(document.activeElement);
  const last = stops.length - 1;
  // Inside, away from the edge it leaves by: the engine's own step.
  if (at !== -1 && at !== (event.shiftKey ? 0 : last)) return;
  event.preventDefault();
  stops[event.shiftKey ? last : 0].focus();
}
