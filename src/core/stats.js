// Views and minutes watched, per day and per kind of device, as the statistics panel shows
// them: the summary of a statistics reply, the day labels and the bar chart's geometry. The
// hub's video statistics call lives here too, so the drawer and the screen share one module.

const LOCALE = 'es-CL';
const WHOLE = new Intl.NumberFormat(LOCALE, { maximumFractionDigits: 0 });

/** The kinds of device the service counts, in the order they are shown. */
export const DEVICES = Object.freeze([
  Object.freeze({ key: 'tv', label: 'TV' }),
  Object.freeze({ key: 'phone', label: 'Teléfono' }),
  Object.freeze({ key: 'web', label: 'Web' }),
]);

/** The chart's drawing area in SVG units, and the tallest bar. */
export const CHART = Object.freeze({ width: 480, height: 96, top: 92 });

const finite = (value) => typeof value === 'number' && Number.isFinite(value);
const number = (value) => (finite(value) ? value : 0);

/** A figure rounded to a whole number, with the thousands separator. */
export function countText(value) {
  return WHOLE.format(Math.round(number(value)));
}

/**
 * A calendar day ("2026-09-05") as "5 sept": read at noon on the computer's clock so it names
 * the same day in every time zone; the month's abbreviation loses its period.
 */
export function dayLabel(day) {
  const text = String(day ?? '');
  const when = new Date(`${text}T12:00:00`);
  if (Number.isNaN(when.getTime())) return text;
  // Made at each call: a formatter keeps the zone it was made in.
  return new Intl.DateTimeFormat(LOCALE, { day: 'numeric', month: 'short' }).format(when).replace('.', '');
}

/** The figures of a statistics reply (of a video or of the whole app). */
export function statsSummary(reply) {
  const data = reply ?? {};
  const totals = data.totals ?? {};
  const counts = totals.devices ?? {};
  const sum = DEVICES.reduce((n, { key }) => n + number(counts[key]), 0);
  const devices = DEVICES.map(({ key, label }) => {
    const count = number(counts[key]);
    return { label, count, percent: sum > 0 ? Math.round((count * 100) / sum) : 0 };
  });
  const points = (Array.isArray(data.series) ? data.series : []).map((point) => ({
    day: point?.day,
    views: number(point?.views),
    minutes: number(point?.minutes),
  }));
  const max = points.reduce((top, point) => Math.max(top, point.views), 0);
  return {
    views: countText(totals.views),
    minutes: countText(totals.minutes),
    devices,
    max,
    empty: !(number(totals.views) > 0 || number(totals.minutes) > 0),
    series: points.map((point) => ({
      ...point,
      fraction: max > 0 ? point.views / max : 0,
      label: `${dayLabel(point.day)}: ${countText(point.views)} ${point.views === 1 ? 'vista' : 'vistas'}, ${countText(point.minutes)} min`,
    })),
  };
}

// Short numbers in path data: geometry never needs more than a thousandth of a unit.
const unit = (value) => String(Math.round(value * 1000) / 1000);

/**
 * Where each day goes in the chart: its slot, and for a day with views a bar 2 units narrower
 * than the slot, at least 2 units high, with its top corners rounded (`path`); `path` is null
 * for a day without views.
 */
export function chartBars(series) {
  const points = Array.isArray(series) ? series : [];
  const slot = points.length ? CHART.width / points.length : 0;
  return points.map((point, i) => {
    const left = i * slot;
    if (!(point.views > 0)) return { left, slot, x: left + 1, width: 0, height: 0, y: CHART.height, r: 0, path: null };
    const width = Math.max(0, slot - 2);
    const height = Math.max(2, point.fraction * CHART.top);
    const x = left + 1;
    const y = CHART.height - height;
    const r = Math.min(3, width / 2, height);
    const bottom = CHART.height;
    const path = `M${unit(x)},${bottom}V${unit(y + r)}`
      + `A${unit(r)},${unit(r)} 0 0 1 ${unit(x + r)},${unit(y)}`
      + `H${unit(x + width - r)}`
      + `A${unit(r)},${unit(r)} 0 0 1 ${unit(x + width)},${unit(y + r)}`
      + `V${bottom}Z`;
    return { left, slot, x, width, height, y, r, path };
  });
}

/**
 * The statistics of one video (`Studio.videoStats`): the service's reply, through the hub's
 * session rule so a refused token ends the sign-in.
 */
export function videoStats(hub, slug, videoId, days = 30) {
  return hub.authorized(() => hub.api.stats(slug, videoId, days));
}
