// The "Estadísticas" screen: the whole app's views over 7 or 30 days, its most watched videos
// and the month's bandwidth. When the service offers no app statistics (not yet, not for this
// person, or turned off for the app) it falls back to the month's usage figures.

import { createLibrary } from '../core/library.js';
import { countText } from '../core/stats.js';
import { panelLinks, usageDetails } from '../core/usage-summary.js';
import { NO_VIEWS, createStatsPanel } from '../widgets/stats-panel.js';
import { guard } from '../widgets/ui.js';
import { button } from '../ui/button.js';
import { card } from '../ui/card.js';
import { h } from '../ui/dom.js';
import { usageMeter } from '../ui/meter.js';
import { segmented } from '../ui/segmented.js';
import { skeleton } from '../ui/skeleton.js';
import { table } from '../ui/table.js';
import { thumbnail } from '../ui/thumbnail.js';
import { bandwidthMeter, dataScreen, failure, help, pageHead } from './usage-view.js';

export const PERIODS = Object.freeze([7, 30]);
export const NOT_ALLOWED = 'Las estadísticas de la app las ven el dueño y los editores.';
export const TURNED_OFF = 'Las estadísticas por período no están activas en esta app.';

const number = (value) => (typeof value === 'number' && Number.isFinite(value) ? value : 0);
const finite = (value) => typeof value === 'number' && Number.isFinite(value);
const actionRow = (...actions) => h('div', { class: 'card-actions' }, actions);

/**
 * The app's statistics for `days`: {report}; {} when the service has none yet (404); {note}
 * when this person may not see them or they are off for the app. Anything else is thrown.
 */
export async function loadReport(library, slug, days) {
  try {
    return { report: await library.appStats(slug, days) };
  } catch (err) {
    // The code first: a service that turns statistics off may say so with a 403.
    if (err?.code === 'stats_disabled') return { note: TURNED_OFF };
    if (err?.status === 404) return {};
    if (err?.status === 403) return { note: NOT_ALLOWED };
    throw err;
  }
}

function bandwidthCard({ bandwidth, active, onPanel }) {
  let figure;
  const fromPack = (active?.allowance ?? []).find((entry) => entry?.metric === 'gb');
  if (bandwidth) {
    figure = bandwidthMeter(bandwidth, 'Usado este mes');
  } else if (fromPack) {
    figure = usageMeter({
      label: 'Usado de tu pack',
      used: number(fromPack.used),
      total: number(fromPack.included),
      unit: fromPack.unit,
      over: 'Superaste lo incluido',
    });
  } else {
    figure = h('p', {}, 'El consumo de ancho de banda se ve en el panel.');
  }
  return card({
    title: 'Ancho de banda del mes',
    class: 'bandwidth-card',
    children: [figure, actionRow(button({ label: 'Ver consumo en el panel', onClick: () => onPanel() }))],
  });
}

function topCard(top, onOpenVideo) {
  return card({
    title: 'Videos más vistos',
    class: 'top-card',
    children: table({
      caption: 'Videos más vistos del período',
      columns: [{ label: 'Video' }, { label: 'Vistas', numeric: true }, { label: 'Minutos', numeric: true }],
      emptyText: NO_VIEWS,
      rows: top.map((video) => [
        h('button', { type: 'button', class: 'top-video', onClick: () => onOpenVideo(video) },
          thumbnail({ src: video?.posterUrl || undefined }),
          h('span', { class: 'top-video-title' }, video?.title ?? '')),
        countText(video?.views),
        countText(video?.minutes),
      ]),
    }),
  });
}

function figureCard(title, value, text) {
  return card({
    title,
    class: 'figure-card',
    children: [h('p', { class: 'big-figure ds-num' }, value), help(text)],
  });
}

/** The elements of the statistics screen for a usage reply (`data`) and what was found. */
export function statsContent(data, {
  report, note, days = 30, active = null, bandwidth,
  onDays = () => {}, onPanel = () => {}, onLibrary = () => {}, onOpenVideo = () => {},
} = {}) {
  const usage = data ?? {};
  const bandwidthBox = bandwidthCard({ bandwidth, active, onPanel });
  if (report) {
    const panel = createStatsPanel({ title: 'Toda la app' });
    panel.show(report);
    const top = Array.isArray(report.top) ? report.top : [];
    return [
      h('div', { class: 'stats-period' }, segmented({
        label: 'Período',
        options: PERIODS.map((n) => ({ value: String(n), label: `${n} días` })),
        value: String(days),
        onChange: (value) => onDays(Number(value)),
      })),
      card({ class: 'stats-card', children: panel.el }),
      top.length ? topCard(top, onOpenVideo) : null,
      bandwidthBox,
    ].filter(Boolean);
  }
  const minutes = finite(usage.minutesDeliveredMonth)
    ? figureCard('Minutos vistos', countText(usage.minutesDeliveredMonth), 'Este mes, en toda la app.')
    : card({ title: 'Minutos vistos', class: 'figure-card', children: help('Las estadísticas no están activas en esta app.') });
  const videos = finite(usage.videos) ? figureCard('Videos', countText(usage.videos), 'En Mirelo ahora.') : null;
  return [
    h('div', { class: 'cards-grid' }, minutes, videos),
    note ? help(note) : null,
    bandwidthBox,
    card({
      title: 'Por video',
      children: [
        h('p', {}, 'Las vistas y el dispositivo (TV, teléfono o web) de cada video están en su detalle, en Biblioteca.'),
        actionRow(button({ label: 'Ir a Biblioteca', onClick: () => onLibrary() })),
      ],
    }),
  ].filter(Boolean);
}

/** The "Estadísticas" screen in #tab-stats. */
export function setupStats({
  studio, platform, onShowLibrary = () => {}, onOpenVideo = () => {},
  root = document.getElementById('tab-stats'),
} = {}) {
  const library = createLibrary(studio);
  const body = h('div', { class: 'page-stack' });
  root.replaceChildren(pageHead('Estadísticas'), body);
  // Kept when the app changes and across sign-outs: a person who looks at weeks keeps weeks.
  let days = 30;

  const screen = dataScreen(async (slug, fresh, current) => {
    if (fresh) body.replaceChildren(card({ children: skeleton({ kinds: ['line', 'block', 'line'] }) }));
    let reply;
    let found;
    try {
      [reply, found] = await Promise.all([library.usage(slug), loadReport(library, slug, days)]);
    } catch {
      if (current()) {
        body.replaceChildren(failure('No se pudieron cargar las estadísticas', 'Revisa tu conexión.', () => screen.refresh()));
      }
      return;
    }
    if (!current()) return;
    const details = usageDetails(reply);
    body.replaceChildren(...statsContent(reply ?? {}, {
      ...found,
      days,
      active: details.wallet?.active ?? null,
      bandwidth: details.bandwidth,
      onDays: (next) => guard(async () => {
        days = next;
        await screen.refresh();
        // The body was rebuilt: the keyboard stays on the option just chosen.
        body.querySelector(`.stats-period [role="radio"][data-value="${days}"]`)?.focus();
      }),
      onOpenVideo: (video) => guard(async () => {
        const known = { id: video?.id, title: video?.title, posterUrl: video?.posterUrl };
        onOpenVideo(await library.get(slug, video?.id, known));
      }),
      onPanel: () => guard(() => platform.openExternal(panelLinks(studio.base, slug).usage)),
      onLibrary: () => onShowLibrary(),
    }));
  });

  return {
    refresh: (slug) => screen.refresh(slug),
    close() {
      screen.close();
      body.replaceChildren();
    },
  };
}
