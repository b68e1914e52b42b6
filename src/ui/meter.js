import { h, uid } from './dom.js';

const number = new Intl.NumberFormat('es-CL');
const VU_SEGMENTS = 14;

/** How much of a quota is used, with a warning from 80 % and an error when full. */
export function usageMeter({ label, used = 0, total, unit, over = 'Sin espacio' } = {}) {
  const ratio = total > 0 ? Math.min(1, used / total) : 0;
  let tone = 'ok';
  if (ratio >= 1) tone = 'error';
  else if (ratio >= 0.8) tone = 'warn';
  const text = `${number.format(used)} de ${number.format(total ?? 0)}${unit ? ` ${unit}` : ''}`;
  let valueText = text;
  if (tone === 'error') valueText += `, ${String(over).toLowerCase()}`;
  else if (tone === 'warn') valueText += ', queda poco';

  const labelEl = h('span', { class: 'ds-usage-label', id: uid('medidor') }, label);
  const fill = h('div', { class: 'ds-usage-fill' });
  fill.style.width = `${Math.round(ratio * 100)}%`;
  let note = null;
  if (tone === 'error') note = h('small', { class: 'ds-usage-note' }, over);
  else if (tone === 'warn') note = h('small', { class: 'ds-usage-note' }, 'Queda poco');
  return h('div', { class: `ds-usage is-${tone}` },
    h('div', { class: 'ds-usage-head' }, labelEl, h('span', { class: 'ds-usage-text' }, text)),
    h('div', {
      class: 'ds-usage-track',
      role: 'meter',
      'aria-labelledby': labelEl.id,
      'aria-valuemin': '0',
      'aria-valuemax': total === undefined || total === null ? null : String(total),
      'aria-valuenow': String(used),
      'aria-valuetext': valueText,
    }, fill),
    note);
}

const channelName = (i) => (i === 0 ? 'L' : i === 1 ? 'R' : String(i + 1));

/** An audio level meter: 14 segments per channel, the last two warn of clipping. */
export function vuMeter({ levels = [], label = 'Audio', off } = {}) {
  return h('div', { class: off ? 'ds-vu is-off' : 'ds-vu', role: 'group', 'aria-label': label },
    levels.map((raw, i) => {
      const level = Math.min(1, Math.max(0, Number(raw) || 0));
      const lit = off ? 0 : Math.round(level * VU_SEGMENTS);
      const name = channelName(i);
      const segments = [];
      for (let s = 0; s < VU_SEGMENTS; s += 1) {
        const classes = ['ds-vu-seg'];
        if (s >= 12) classes.push('is-peak');
        else if (s >= 9) classes.push('is-high');
        if (s < lit) classes.push('is-lit');
        segments.push(h('span', { class: classes.join(' ') }));
      }
      return h('div', { class: 'ds-vu-row' },
        h('span', { class: 'ds-vu-name', 'aria-hidden': 'true' }, name),
        h('div', {
          class: 'ds-vu-bar',
          role: 'meter',
          'aria-label': `Canal ${name}`,
          'aria-valuemin': '0',
          'aria-valuemax': '100',
          'aria-valuenow': String(off ? 0 : Math.round(level * 100)),
        }, segments));
    }));
}
