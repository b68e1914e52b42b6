// The TV gallery row picker: one toggle chip per row of the app's gallery.

import { guard } from './ui.js';
import { h } from '../ui/dom.js';
import { chipToggle } from '../ui/tag-chips.js';

export function createGalleryPicker({ onToggle } = {}) {
  const list = h('div', { class: 'ds-chips' });
  const el = h('fieldset', { class: 'gallery-picker' }, h('legend', {}, 'Fila de la Galería TV'), list);
  let shown = null;

  function chip(row, pressed) {
    const made = chipToggle({
      label: row.title,
      pressed,
      onToggle: (next) => guard(async () => {
        made.disabled = true;
        try {
          await onToggle?.(row.id, next);
        } catch (err) {
          made.setAttribute('aria-pressed', String(!next));
          throw err;
        } finally {
          made.disabled = false;
        }
      }),
    });
    made.dataset.row = row.id;
    return made;
  }

  function set(rows, pressed = []) {
    if (!Array.isArray(rows) || rows.length === 0) {
      el.hidden = true;
      return;
    }
    el.hidden = false;
    const key = JSON.stringify([rows.map((row) => [row.id, row.title]), pressed]);
    // Equal data keeps the chips, so a repaint never disturbs a press.
    if (key === shown) return;
    shown = key;
    const focusedRow = list.contains(document.activeElement) ? document.activeElement.dataset?.row : undefined;
    list.replaceChildren(...rows.map((row) => chip(row, pressed.includes(row.id))));
    if (focusedRow !== undefined) [...list.children].find((item) => item.dataset.row === focusedRow)?.focus();
  }

  return { el, set };
}
