import { h } from './dom.js';

const number = new Intl.NumberFormat('es-CL');
const fixed = (n) => String(Math.round(n * 100) / 100);

/** A one-series line chart of daily values with its caption. */
export function sparkline({ values = [], label, value } = {}) {
  const n = values.length;
  const min = Math.min(...values);
  const max = Math.max(...values);
  const bottom = Math.min(min, 0);
  const top = Math.max(max, 1);
  const span = top - bottom || 1;
  const points = values.map((v, i) => [4 + (i * 112) / Math.max(1, n - 1), 28 - ((v - bottom) / span) * 24]);
  const [lx, ly] = points[n - 1] ?? [4, 28];
  const image = h('svg', {
    class: 'ds-spark-img',
    viewBox: '0 0 120 32',
    preserveAspectRatio: 'none',
    role: 'img',
    'aria-label': `${label}: ${n} días, entre ${number.format(min)} y ${number.format(max)}`,
  },
  h('polyline', { class: 'ds-spark-line', points: points.map(([x, y]) => `${fixed(x)},${fixed(y)}`).join(' ') }),
  h('path', { class: 'ds-spark-end', d: `M${fixed(lx)} ${fixed(ly)}h.01` }));
  return h('figure', { class: 'ds-spark' },
    h('figcaption', {}, h('small', {}, label), h('strong', {}, value)),
    image);
}
