import { h } from './dom.js';
import { icon } from './icons.js';
import { iconButton } from './icon-button.js';

const SIGNS = { ok: 'check', warn: 'alert', error: 'alert', info: 'info' };
const STAY_MS = 6000;

export function toast({ tone = 'info', message, action, onClose } = {}) {
  const el = h('div', {
    class: `ds-toast ds-elev-2 is-${tone}`,
    role: tone === 'error' ? 'alert' : 'status',
  },
  icon({ name: SIGNS[tone] ?? 'info' }),
  h('p', { class: 'ds-toast-text' }, message),
  action,
  iconButton({
    iconName: 'close',
    label: 'Cerrar aviso',
    size: 'sm',
    onClick: () => {
      el.remove();
      onClose?.();
    },
  }));
  return el;
}

/** Adds a toast to `host`; it goes away by itself after 6 s, except an error. */
export function showToast({ host, ...options } = {}) {
  const el = toast(options);
  host.append(el);
  if ((options.tone ?? 'info') !== 'error') setTimeout(() => el.remove(), STAY_MS);
  return el;
}
