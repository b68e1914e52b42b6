// The "Publicación" control: hidden, now or a scheduled time, always chosen
// and shown on the app's clock. The uploads panel and the video drawer mount
// one and repaint it from their own data with `set`.

import {
  DEFAULT_ZONE, dayChoices, dayOption, scheduleIso, scheduleLabel, suggestedTime, toLocalInput, zoneName,
} from '../core/schedule.js';
import { createTimeSelect } from './time-select.js';
import { guard } from './ui.js';
import { h } from '../ui/dom.js';
import { segmented } from '../ui/segmented.js';

const MODES = [
  { value: 'hidden', label: 'Oculto' },
  { value: 'now', label: 'Ahora' },
  { value: 'schedule', label: 'Programar' },
];

export function createPublishControl({ onChange } = {}) {
  let zone = DEFAULT_ZONE;
  const days = h('select', {
    class: 'ds-input ds-select publish-day',
    'aria-label': 'Día de publicación',
    onChange: () => apply('schedule'),
  });
  const time = createTimeSelect({ label: 'Hora de publicación', onChange: () => apply('schedule') });
  const modes = segmented({
    label: 'Publicación',
    options: MODES,
    value: 'hidden',
    manual: true,
    onChange: (mode) => apply(mode),
  });
  const when = h('div', { class: 'when', hidden: true }, days, time.el);
  const note = h('p', { class: 'muted small publish-note' });
  const el = h('fieldset', { class: 'publish' }, h('legend', {}, 'Publicación'), modes, when, note);

  // 366 options are rebuilt only when the first day or the count changes,
  // that is when the date changes on the app's clock.
  function fillDays(extra) {
    const choices = dayChoices(Date.now(), zone);
    if (extra && !choices.includes(extra)) choices.unshift(extra);
    if (days.options.length === choices.length && days.options[0]?.value === choices[0]) return;
    const previous = days.value;
    days.replaceChildren(...choices.map((value) => h('option', { value }, dayOption(value))));
    if (previous && choices.includes(previous)) days.value = previous;
    else days.selectedIndex = -1;
  }

  function showLocal(text) {
    const [day, clock] = text.split('T');
    fillDays(day);
    days.value = day;
    time.value = clock;
  }

  const suggest = () => showLocal(toLocalInput(suggestedTime(Date.now(), zone), zone));

  function apply(mode) {
    return guard(async () => {
      modes.value = mode;
      when.hidden = mode !== 'schedule';
      if (mode === 'schedule' && !days.value) suggest();
      const at = mode === 'schedule' ? scheduleIso(`${days.value}T${time.value}`, Date.now(), zone) : null;
      await onChange?.({ mode, at });
    });
  }

  function set({
    mode = 'hidden', at = null, canSchedule = true, error = '', pending = false, timeZone = DEFAULT_ZONE, locked = [], hint = '',
  } = {}) {
    zone = timeZone || DEFAULT_ZONE;
    for (const { value } of MODES) {
      modes.option(value, { hidden: value === 'schedule' && !canSchedule, disabled: locked.includes(value) });
    }
    modes.value = mode;
    when.hidden = mode !== 'schedule';
    const choosing = days === document.activeElement || time.focused();
    if (mode === 'schedule' && !choosing) {
      if (at) showLocal(toLocalInput(at, zone));
      else if (!days.value) suggest();
    }
    note.classList.toggle('error', Boolean(error));
    let text = hint;
    if (error) text = error;
    else if (mode === 'schedule' && at) {
      text = `Programado · ${scheduleLabel(at, zone)} · ${zoneName(zone)}.${pending ? ' Se envía al subir el video.' : ''}`;
    } else if (mode === 'now' && pending) text = 'Se publicará apenas termine.';
    note.textContent = text;
  }

  return { el, set };
}
