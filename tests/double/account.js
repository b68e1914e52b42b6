// The account figures: an app's usage and the statistics of an app or of one video.
import { fail, json } from './http.js';
import { WRITER_ROLES } from './store.js';
import { videoJson } from './videos.js';

const OWNER_ONLY = ['bandwidthMonth', 'subscription', 'wallet'];
const DEVICES = ['tv', 'phone', 'web'];

const dayOf = (ms) => new Date(ms).toISOString().slice(0, 10);

function readDays(ctx) {
  const days = Number(ctx.query.get('days'));
  if (!Number.isInteger(days) || days < 1 || days > 365) fail(400, 'invalid_days');
  return days;
}

function statistics(store, entries, days) {
  const today = store.now();
  const series = [];
  for (let i = days - 1; i >= 0; i -= 1) series.push({ day: dayOf(today - i * 86_400_000), views: 0, minutes: 0 });
  const byDay = new Map(series.map((p) => [p.day, p]));
  const totals = { views: 0, minutes: 0, devices: { tv: 0, phone: 0, web: 0 } };
  const inWindow = entries.filter((e) => byDay.has(e.day));
  for (const e of inWindow) {
    const point = byDay.get(e.day);
    point.views += e.views;
    point.minutes += e.minutes;
    totals.views += e.views;
    totals.minutes += e.minutes;
    if (DEVICES.includes(e.device)) totals.devices[e.device] += e.views;
  }
  return { days, totals, series, inWindow };
}

export function register({ api }, store) {
  api.add('GET', '/apps/:slug/usage', (ctx) => {
    const { app, role } = store.access(ctx);
    const videos = [...store.videos.values()].filter((v) => v.slug === app.slug);
    const month = dayOf(store.now()).slice(0, 7);
    const usage = {
      quotaBytes: app.quotaBytes,
      bytesStored: videos.reduce((n, v) => n + [...v.files.values()].reduce((m, f) => m + f.bytes.length, 0), 0),
      bytesOriginals: videos.reduce((n, v) => n + (store.originalBytes(v.id)?.length ?? 0), 0),
      videos: videos.length,
      minutesDeliveredMonth: store.views.filter((e) => e.slug === app.slug && e.day.startsWith(month))
        .reduce((n, e) => n + e.minutes, 0),
      ...structuredClone(app.usage),
    };
    if (role !== 'owner') for (const key of OWNER_ONLY) delete usage[key];
    return json(200, usage);
  });

  api.add('GET', '/apps/:slug/stats', (ctx) => {
    const { app, role } = store.access(ctx);
    const days = readDays(ctx);
    if (!WRITER_ROLES.includes(role)) fail(403, 'forbidden');
    if (!store.enabled(app, 'statsEnabled')) fail(409, 'stats_disabled');
    if (!app.statsAvailable) fail(404, 'not_found');
    const { inWindow, ...report } = statistics(store, store.views.filter((e) => e.slug === app.slug), days);
    const perVideo = new Map();
    for (const e of inWindow) {
      if (!e.videoId || !store.videos.has(e.videoId)) continue;
      const entry = perVideo.get(e.videoId) ?? { views: 0, minutes: 0 };
      entry.views += e.views;
      entry.minutes += e.minutes;
      perVideo.set(e.videoId, entry);
    }
    report.top = [...perVideo].sort((a, b) => b[1].views - a[1].views).slice(0, 5).map(([id, sums]) => {
      const v = videoJson(store, store.videos.get(id));
      return { id, title: v.title, posterUrl: v.posterUrl, ...sums };
    });
    return json(200, report);
  });

  api.add('GET', '/apps/:slug/videos/:id/stats', (ctx) => {
    const { app } = store.access(ctx);
    const video = store.videoFor(app, ctx.params.id);
    const days = readDays(ctx);
    if (!store.enabled(app, 'statsEnabled')) fail(422, 'stats_disabled');
    if (video.status !== 'ready') fail(409, 'not_ready');
    const { inWindow, ...report } = statistics(store, store.views.filter((e) => e.videoId === video.id), days);
    return json(200, report);
  });

  // What the service says of an app's wallet, packs and plan changes when the person pays or
  // activates something in the web panel: a test replaces those fields at any time.
  store.setUsage = (slug, usage = {}) => {
    const app = store.apps.get(slug);
    if (!app) throw new Error(`unknown app ${slug}`);
    app.usage = structuredClone(usage ?? {});
  };

  store.recordViews = ({ slug, videoId = null, day = dayOf(store.now()), views = 0, minutes = 0, device = 'web' }) => {
    const owner = slug ?? store.videos.get(videoId)?.slug;
    if (!store.apps.has(owner)) throw new Error('recordViews needs a known slug or video');
    store.views.push({ slug: owner, videoId, day, views, minutes, device });
  };
}
