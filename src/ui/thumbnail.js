import { h } from './dom.js';
import { icon } from './icons.js';

/** A 16:9 picture of a video; without an image (or when it fails) the film sign. */
export function thumbnail({ src, alt = '', duration, tone = 0, loading } = {}) {
  const shade = ((Math.trunc(Number(tone) || 0) % 3) + 3) % 3;
  const el = h('span', { class: loading ? `ds-thumb tone-${shade} is-loading` : `ds-thumb tone-${shade}` });
  if (src) {
    const img = h('img', { class: 'ds-thumb-img', src, alt, loading: 'lazy', referrerpolicy: 'no-referrer' });
    img.addEventListener('error', () => img.replaceWith(icon({ name: 'film', size: 24 })), { once: true });
    el.append(img);
  } else {
    el.append(icon({ name: 'film', size: 24 }));
  }
  if (duration) el.append(h('span', { class: 'ds-thumb-time' }, duration));
  return el;
}
