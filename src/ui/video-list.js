import { h } from './dom.js';
import { empty } from './empty.js';
import { skeleton } from './skeleton.js';
import { statusPill } from './status-pill.js';
import { thumbnail } from './thumbnail.js';

/** The videos as a list or a grid of buttons; placeholders while loading. */
export function videoList({
  videos = [], view = 'list', selected, loading, label = 'Videos',
  emptyText = 'Los que subas aparecen aquí.', emptyTitle = 'Todavía no hay videos', onOpen,
} = {}) {
  if (loading) {
    return skeleton({ kinds: view === 'grid' ? ['video', 'line'] : ['block', 'block'], label: 'Cargando videos…' });
  }
  if (!videos.length) return empty({ title: emptyTitle, text: emptyText });
  return h('ul', { class: `ds-videos is-${view}`, 'aria-label': label },
    videos.map((video) => h('li', {},
      h('button', {
        type: 'button',
        class: 'ds-video',
        'data-id': video.id,
        'aria-current': video.id === selected ? 'true' : null,
        onClick: () => onOpen?.(video.id),
      },
      thumbnail({ src: video.src, duration: video.duration, tone: video.tone }),
      h('span', { class: 'ds-video-text' },
        h('span', { class: 'ds-video-title' }, video.title),
        h('span', { class: 'ds-video-meta' }, video.meta)),
      statusPill({ status: video.status })))));
}
