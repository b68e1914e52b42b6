import { arrowKeys, h } from './dom.js';

/**
 * A radio group of buttons with one tab stop. Without `manual` the arrows
 * choose; with it they only move the focus and Enter or Space chooses, for
 * choices that act at once. Members: `value` (writing it is silent) and
 * `option(value, {hidden, disabled})`.
 */
export function segmented({ label, options = [], value, disabled, manual = false, onChange } = {}) {
  const list = options.map((o) => (typeof o === 'object' && o !== null
    ? { value: o.value, label: o.label ?? String(o.value) }
    : { value: o, label: String(o) }));
  const root = h('div', {
    class: 'ds-segmented',
    role: 'radiogroup',
    'aria-label': label,
    'aria-disabled': disabled ? 'true' : null,
  });
  const buttons = list.map((o) => {
    const b = h('button', {
      type: 'button',
      role: 'radio',
      class: 'ds-segmented-option',
      disabled: Boolean(disabled),
      'data-value': String(o.value),
      onClick: () => choose(o.value),
    }, o.label);
    root.append(b);
    return b;
  });
  const valueOf = (b) => list[buttons.indexOf(b)].value;
  let current;

  function choose(next, silent = false) {
    current = next;
    for (const b of buttons) {
      const on = valueOf(b) === next;
      b.setAttribute('aria-checked', on ? 'true' : 'false');
      b.tabIndex = on ? 0 : -1;
    }
    if (!silent) onChange?.(next);
  }

  root.addEventListener('keydown', (event) => {
    const b = event.target.closest?.('button');
    if (manual && (event.key === 'Enter' || event.key === ' ') && buttons.includes(b)) {
      // Handled here so the native click that would follow does not choose twice.
      event.preventDefault();
      if (!b.disabled) choose(valueOf(b));
      return;
    }
    arrowKeys(event, buttons.filter((x) => !x.hidden), {
      onMove: (item) => { if (!manual) choose(valueOf(item)); },
    });
  });

  Object.defineProperty(root, 'value', {
    get: () => current,
    set: (next) => choose(next, true),
  });
  root.option = (name, { hidden = false, disabled: off = false } = {}) => {
    const b = buttons.find((x) => valueOf(x) === name);
    if (!b) return;
    b.hidden = Boolean(hidden);
    b.disabled = Boolean(off);
  };

  choose(value !== undefined && value !== null ? value : list[0]?.value, true);
  return root;
}
