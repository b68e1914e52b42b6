// The library's list box content: the service videos as the kit's video list, in the chosen
// view, with the empty state that fits the filters.

import { videoRow } from '../../core/library.js';
import { videoList } from '../../ui/video-list.js';

export { statusOf, videoRow } from '../../core/library.js';

export const EMPTY = {
  filtered: { title: 'No hay videos que coincidan', text: 'Prueba con otro título o filtro.' },
  none: { title: 'Todavía no hay videos', text: 'Los que subas aparecen aquí.' },
};

/**
 * The list of `videos` (service records) with their schedules on the clock `zone`; a
 * skeleton while `loading` with nothing loaded yet.
 */
export function videoRows({ videos = [], zone, view = 'grid', loading = false, filtered = false, onOpen } = {}) {
  const empty = filtered ? EMPTY.filtered : EMPTY.none;
  return videoList({
    videos: videos.map((video) => videoRow(video, zone)),
    view,
    loading: loading && !videos.length,
    label: 'Videos de la biblioteca',
    emptyTitle: empty.title,
    emptyText: empty.text,
    onOpen,
  });
}
