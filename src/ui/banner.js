import { h } from './dom.js';
import { icon } from './icons.js';

const SIGNS = { ok: 'check', info: 'info', warn: 'alert', error: 'alert' };

export function banner({ tone = 'info', title, message, action } = {}) {
  return h('div', { class: `ds-banner is-${tone}`, role: tone === 'error' ? 'alert' : 'status' },
    icon({ name: SIGNS[tone] ?? 'info' }),
    h('div', { class: 'ds-banner-text' },
      title ? h('strong', {}, title) : null,
      message ? h('p', {}, message) : null),
    action);
}
