// A 24-hour time picker made of two lists. The web view's own time field
// follows the system language and shows "AM/PM" or other orders on some
// computers; publishing times are always on the app's 24-hour clock.

import { h } from '../ui/dom.js';

const pad = (n) => String(n).padStart(2, '0');
const HOURS = Array.from({ length: 24 }, (_, i) => pad(i));
const MINUTES = Array.from({ length: 12 }, (_, i) => pad(i * 5));

const options = (values) => values.map((value) => h('option', { value }, value));

export function createTimeSelect({ label = 'Hora', onChange } = {}) {
  const changed = () => onChange?.();
  const hour = h('select', { class: 'ds-input ds-select time-hour', 'aria-label': label, onChange: changed }, options(HOURS));
  const minute = h('select', { class: 'ds-input ds-select time-minute', 'aria-label': 'Minutos', onChange: changed }, options(MINUTES));
  const el = h('span', { class: 'time-select' }, hour, ':', minute);
  hour.value = '10';
  minute.value = '00';

  return {
    el,
    get value() {
      return `${hour.value}:${minute.value}`;
    },
    set value(text) {
      const [hh, mm] = String(text ?? '').split(':');
      hour.value = HOURS.includes(hh) ? hh : '10';
      const wanted = /^\d{2}$/.test(mm ?? '') && Number(mm) < 60 ? mm : '00';
      // A time chosen elsewhere may fall between the five-minute steps.
      if (![...minute.options].some((option) => option.value === wanted)) minute.append(...options([wanted]));
      minute.value = wanted;
    },
    focused() {
      const active = document.activeElement;
      return Boolean(active && el.contains(active));
    },
  };
}
