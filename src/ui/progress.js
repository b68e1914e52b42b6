import { h, uid } from './dom.js';

/**
 * A progress bar with its label. `update` changes it in place so that focus
 * and reading position survive; `label` and `compact` keep their last values
 * when an update leaves them out.
 */
export function progress({ label, value, detail, state, compact, hideLabel } = {}) {
  const labelEl = h('span', {
    class: hideLabel ? 'ds-progress-label ds-visually-hidden' : 'ds-progress-label',
    id: uid('avance'),
  });
  const detailEl = hideLabel ? null : h('span', { class: 'ds-progress-detail' });
  const fill = h('div', { class: 'ds-progress-fill' });
  const track = h('div', {
    class: 'ds-progress-track',
    role: 'progressbar',
    'aria-labelledby': labelEl.id,
    'aria-valuemin': '0',
    'aria-valuemax': '100',
  }, fill);
  const root = h('div', {}, h('div', { class: 'ds-progress-head' }, labelEl, detailEl), track);
  let last = { label, compact };

  root.update = (next = {}) => {
    const nextLabel = next.label !== undefined ? next.label : last.label;
    const nextCompact = next.compact !== undefined ? next.compact : last.compact;
    last = { label: nextLabel, compact: nextCompact };
    const amount = next.value;
    const unknown = amount === null || amount === undefined || !Number.isFinite(Number(amount));
    const percent = unknown ? 0 : Math.min(100, Math.max(0, Math.round(Number(amount))));
    root.className = ['ds-progress', `is-${next.state || 'running'}`, nextCompact ? 'is-compact' : '']
      .filter(Boolean).join(' ');
    const text = nextLabel ?? '';
    if (labelEl.textContent !== String(text)) labelEl.textContent = text;
    if (detailEl) {
      let shown = '';
      if (next.detail !== undefined && next.detail !== null) shown = String(next.detail);
      else if (!unknown) shown = `${percent} %`;
      if (detailEl.textContent !== shown) detailEl.textContent = shown;
    }
    track.classList.toggle('is-indeterminate', unknown);
    if (unknown) track.removeAttribute('aria-valuenow');
    else track.setAttribute('aria-valuenow', String(percent));
    fill.style.width = `${unknown ? 35 : percent}%`;
  };
  root.update({ label, value, detail, state, compact });
  return root;
}
