// The statistics panel of a video's drawer and of the app's statistics screen: two tiles, the
// share of each kind of device, the views per day as a bar chart and the same figures as a
// table for those who cannot see the chart.

import { CHART, chartBars, dayLabel, statsSummary } from '../core/stats.js';
import { h } from '../ui/dom.js';

export const NO_VIEWS = 'Todavía no hay vistas en este período.';
const CHART_NAME = 'Vistas por día; el detalle está en la tabla';

const full = (value) => (typeof value === 'number' && Number.isFinite(value) ? value : 0).toLocaleString('es-CL');

function tile(figure, label) {
  return h('div', { class: 'stat' }, h('strong', {}, figure), h('span', { class: 'muted small' }, label));
}

// The bars, oldest day on the left, and the tip that names the day under the pointer.
function chart(summary) {
  const { series } = summary;
  const tip = h('div', { class: 'tip', hidden: true, 'aria-hidden': 'true' });
  const bars = chartBars(series);
  const svg = h('svg', {
    viewBox: `0 0 ${CHART.width} ${CHART.height}`,
    preserveAspectRatio: 'none',
    role: 'img',
    'aria-label': CHART_NAME,
  }, bars.map((bar, i) => {
    const hit = h('rect', {
      class: 'hit', x: bar.left, y: 0, width: bar.slot, height: CHART.height, fill: 'transparent',
    });
    hit.addEventListener('pointerenter', () => {
      // Centred on its day, and pulled back by as much of its own width as the day is far
      // along, so the first and last days keep the tip inside the plot.
      const ratio = (i + 0.5) / series.length;
      tip.textContent = series[i].label;
      tip.style.left = `${ratio * 100}%`;
      tip.style.transform = `translateX(-${ratio * 100}%)`;
      tip.hidden = false;
    });
    return h('g', { class: 'day' }, bar.path ? h('path', { class: 'column', d: bar.path }) : null, hit);
  }));
  svg.addEventListener('pointerleave', () => { tip.hidden = true; });
  const first = series[0];
  const last = series[series.length - 1];
  return h('figure', { class: 'views-chart' },
    h('figcaption', {}, `Vistas por día · máximo ${summary.max.toLocaleString('es-CL')}`),
    h('div', { class: 'plot' }, svg, tip),
    h('div', { class: 'axis muted small' }, h('span', {}, dayLabel(first.day)), h('span', {}, dayLabel(last.day))));
}

function table(series) {
  return h('details', { class: 'stats-table' },
    h('summary', { class: 'small' }, 'Ver como tabla'),
    h('table', { class: 'small' },
      h('thead', {}, h('tr', {}, ['Día', 'Vistas', 'Minutos'].map((name) => h('th', { scope: 'col' }, name)))),
      h('tbody', {}, [...series].reverse().map((point) => h('tr', {},
        h('th', { scope: 'row' }, dayLabel(point.day)),
        h('td', {}, full(point.views)),
        h('td', {}, full(point.minutes)))))));
}

/** A statistics panel, hidden until it is given a reply or a message. */
export function createStatsPanel({ title = 'Estadísticas' } = {}) {
  const legend = h('legend', {}, `${title} · últimos 30 días`);
  const body = h('div', { class: 'stats-body' });
  const el = h('fieldset', { class: 'stats-panel', hidden: true }, legend, body);

  function message(text) {
    body.replaceChildren(h('p', { class: 'muted small' }, text));
    el.hidden = false;
  }

  return {
    el,
    show(data) {
      legend.textContent = `${title} · últimos ${data?.days ?? 30} días`;
      const summary = statsSummary(data);
      if (summary.empty || !summary.series.length) {
        message(NO_VIEWS);
        return;
      }
      body.replaceChildren(
        h('div', { class: 'stat-row' }, tile(summary.views, 'vistas'), tile(summary.minutes, 'minutos vistos')),
        h('p', { class: 'muted small devices' },
          `Dónde se ve: ${summary.devices.map((d) => `${d.label} ${d.percent} %`).join(' · ')}`),
        chart(summary),
        table(summary.series),
      );
      el.hidden = false;
    },
    message,
    hide() {
      el.hidden = true;
    },
  };
}
