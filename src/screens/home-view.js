// "Inicio": the latest uploads, the next scheduled videos and the month's usage of the chosen
// app. Each of the three parts loads and fails on its own; only the newest refresh paints.

import { createLibrary, videoRow } from '../core/library.js';
import { balanceOf, usageDetails, usageSummary } from '../core/usage-summary.js';
import { card } from '../ui/card.js';
import { button } from '../ui/button.js';
import { h } from '../ui/dom.js';
import { skeleton } from '../ui/skeleton.js';
import { videoList } from '../ui/video-list.js';
import {
  dataScreen, failure, help, pageHead, usageBlock,
} from './usage-view.js';

/** How many of the latest videos, and of the next scheduled ones, the home shows. */
export const LAST = 5;
export const NEXT = 3;

/** The scheduled videos that have a time, soonest first: compared as instants, not texts. */
export function nextScheduled(videos, n = NEXT) {
  return (videos ?? [])
    .map((video) => ({ video, at: video?.publishAt ? Date.parse(video.publishAt) : NaN }))
    .filter(({ at }) => Number.isFinite(at))
    .sort((a, b) => a.at - b.at)
    .slice(0, n)
    .map(({ video }) => video);
}

export function setupHome({
  studio,
  onUpload = () => {},
  onOpenVideo = () => {},
  onShowLibrary = () => {},
  onShowUsage = () => {},
  onBalance = () => {},
  root = document.getElementById('tab-home'),
} = {}) {
  const library = createLibrary(studio);
  const latestBody = h('div', { class: 'home-body' });
  const nextBody = h('div', { class: 'home-body' });
  const usageBody = h('div', { class: 'home-body' });
  const nextCard = card({ title: 'Programado', class: 'home-next', children: nextBody });
  root.replaceChildren(
    pageHead('Inicio', button({ label: 'Subir videos', variant: 'primary', iconName: 'upload', onClick: () => onUpload() })),
    h('div', { class: 'home-cols' },
      card({
        title: 'Lo último que subiste',
        class: 'home-latest',
        actions: button({ label: 'Ver biblioteca', variant: 'ghost', size: 'sm', onClick: () => onShowLibrary() }),
        children: latestBody,
      }),
      h('div', { class: 'page-stack' },
        nextCard,
        card({
          title: 'Uso del mes',
          class: 'home-usage',
          actions: button({ label: 'Ver uso y saldo', variant: 'ghost', size: 'sm', onClick: () => onShowUsage() }),
          children: usageBody,
        }))),
  );

  const list = (videos, label, zone, extra = {}) => videoList({
    videos: videos.map((video) => videoRow(video, zone)),
    view: 'list',
    label,
    onOpen: (id) => {
      const video = videos.find((item) => item.id === id);
      if (video) onOpenVideo(video);
    },
    ...extra,
  });

  const screen = dataScreen(async (slug, fresh, current) => {
    const zone = studio.zone(slug);
    const scheduling = studio.enabled(slug, 'scheduleEnabled');
    nextCard.hidden = !scheduling;
    if (fresh) {
      latestBody.replaceChildren(skeleton({ kinds: ['block', 'block', 'block'] }));
      nextBody.replaceChildren(skeleton({ kinds: ['block'] }));
      usageBody.replaceChildren(skeleton({ kinds: ['line', 'line'] }));
    }
    const retry = () => screen.refresh();
    // Each part paints only while its refresh is the newest, its failure included.
    const part = async (box, title, ask, paint) => {
      let reply;
      try {
        reply = await ask();
      } catch {
        if (current()) box.replaceChildren(failure(title, undefined, retry));
        return;
      }
      if (current()) box.replaceChildren(...[paint(reply)].flat());
    };
    await Promise.all([
      part(latestBody, 'No se pudieron cargar tus videos', () => library.list(slug), ({ videos }) => list(
        videos.slice(0, LAST), 'Lo último que subiste', zone, { emptyText: 'Los que subas aparecen aquí.' },
      )),
      scheduling ? part(nextBody, 'No se pudo cargar lo programado', () => library.list(slug, { status: 'scheduled' }), ({ videos }) => {
        const next = nextScheduled(videos);
        return next.length ? list(next, 'Programado', zone) : help('No hay videos programados.');
      }) : null,
      part(usageBody, 'No se pudo cargar el uso', () => library.usage(slug), (reply) => {
        const details = usageDetails(reply);
        onBalance(slug, balanceOf(details));
        return usageBlock(usageSummary(reply ?? {}), reply, details.summary);
      }),
    ]);
  });

  return {
    refresh: (slug) => screen.refresh(slug),
    close: () => screen.close(),
  };
}
