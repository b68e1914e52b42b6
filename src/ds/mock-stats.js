// The statistics screen built by its own content function inside the frame: a month of views
// with the most watched videos, and the fallback to the usage figures when the service offers
// no app statistics. Nothing is opened from here.
import { usageDetails } from '../core/usage-summary.js';
import { h } from '../ui/dom.js';
import { pageHead } from '../screens/usage-view.js';
import { TURNED_OFF, statsContent } from '../screens/stats-view.js';
import { mockFrame } from './mock-app.js';
import { SAMPLE_USAGE } from './mock-credits.js';

/** Sheets the statistics need besides the gallery's. */
export const STATS_SHEETS = ['styles.css', 'shell.css', 'screens.css'];

// Days ending on a fixed day, busier on Sundays, none on the 3rd and the 11th: the figures
// hang on the date, so the last week is the same in either period.
function sampleSeries(days) {
  const end = Date.UTC(2026, 2, 29);
  return Array.from({ length: days }, (_, i) => {
    const when = new Date(end - (days - 1 - i) * 86_400_000);
    const date = when.getUTCDate();
    const sunday = when.getUTCDay() === 0;
    const views = date === 3 || date === 11 ? 0 : (sunday ? 180 : 24) + ((date * 37) % 41);
    return { day: when.toISOString().slice(0, 10), views, minutes: Math.round(views * 3.4) };
  });
}

/** An app statistics reply as the service sends it. */
export function sampleReport(days = 30) {
  const series = sampleSeries(days);
  const views = series.reduce((n, p) => n + p.views, 0);
  return {
    days,
    totals: {
      views,
      minutes: series.reduce((n, p) => n + p.minutes, 0),
      devices: { tv: Math.round(views * 0.46), phone: Math.round(views * 0.38), web: Math.round(views * 0.16) },
    },
    series,
    top: [
      { id: 'v1', title: 'Culto de domingo: la fe que persevera', views: 612, minutes: 2811 },
      { id: 'v2', title: 'Estudio bíblico: Romanos 8', views: 301, minutes: 1190 },
      { id: 'v3', title: 'Coro de jóvenes · Aniversario', views: 188, minutes: 402 },
    ],
  };
}

const ignore = () => {};

function page(content) {
  return mockFrame({
    current: 'stats',
    content: h('div', { class: 'g-page ds page stats-mock' }, pageHead('Estadísticas'), h('div', { class: 'page-stack' }, content)),
  });
}

export function mockStats() {
  const data = structuredClone(SAMPLE_USAGE);
  const details = usageDetails(data);
  let days = 30;
  const paint = () => statsContent(data, {
    report: sampleReport(days),
    days,
    active: details.wallet?.active ?? null,
    bandwidth: { gb: 38.6, includedGb: 50 },
    // The period changes here too, so the control can be tried in the gallery.
    onDays: (next) => {
      days = next;
      const stack = document.querySelector('.stats-mock .page-stack');
      stack.replaceChildren(...paint());
      stack.querySelector(`.stats-period [data-value="${days}"]`)?.focus();
    },
    onPanel: ignore,
    onOpenVideo: ignore,
  });
  return page(paint());
}

export function mockStatsFallback() {
  const data = structuredClone(SAMPLE_USAGE);
  return page(statsContent(data, {
    note: TURNED_OFF,
    active: usageDetails(data).wallet?.active ?? null,
    onPanel: ignore,
    onLibrary: ignore,
  }));
}
