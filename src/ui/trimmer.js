import { h } from './dom.js';
import { clock } from './player.js';

/** Two sliders on one time line: where the kept part starts and ends. */
export function trimmer({ duration, start = 0, end = duration, disabled, minimum = 1 } = {}) {
  const slider = (name, value) => {
    const el = h('input', {
      type: 'range', class: 'ds-range ds-trim-thumb', min: '0', max: String(duration), step: '1',
      'aria-label': name, disabled: Boolean(disabled),
    });
    el.value = String(value);
    return el;
  };
  const from = slider('Empieza en', start);
  const to = slider('Termina en', end);
  const kept = h('div', { class: 'ds-trim-span', 'aria-hidden': 'true' });
  const readout = h('output', { class: 'ds-trim-readout' });

  function paint() {
    const a = Number(from.value);
    const b = Number(to.value);
    kept.style.left = `${(a / duration) * 100}%`;
    kept.style.width = `${((b - a) / duration) * 100}%`;
    from.setAttribute('aria-valuetext', clock(a));
    to.setAttribute('aria-valuetext', clock(b));
    readout.textContent = `${clock(a)} – ${clock(b)} · quedan ${clock(b - a)}`;
  }
  from.addEventListener('input', () => {
    const limit = Number(to.value) - minimum;
    if (Number(from.value) > limit) from.value = String(limit);
    paint();
  });
  to.addEventListener('input', () => {
    const limit = Number(from.value) + minimum;
    if (Number(to.value) < limit) to.value = String(limit);
    paint();
  });
  paint();
  return h('div', { class: 'ds-trimmer' }, h('div', { class: 'ds-trim-track' }, kept, from, to), readout);
}
