// The video drawer's frame: the side sheet with its five tabs, opened on a library video. Its
// tabs stay empty in this release; the library already talks to it through the drawer's whole
// interface (open, close, and the change, removal and gone reports), so the filled drawer only
// replaces this module.

import { drawer } from './ui/drawer.js';
import { h } from './ui/dom.js';

export const DRAWER_TABS = ['Detalles', 'Publicación', 'Subtítulos', 'Estadísticas', 'Compartir'];

export function createVideoDrawer() {
  const error = h('p', { class: 'ds-field-error drawer-error', role: 'alert', hidden: true });
  const el = drawer({
    title: 'Video',
    items: DRAWER_TABS.map((label) => ({ label, content: [] })),
  });
  el.classList.add('ds', 'video-drawer');
  el.querySelector('.ds-drawer-body')?.prepend(error);
  let added = false;

  function open(appSlug, video) {
    close();
    if (!added) {
      document.body.append(el);
      added = true;
    }
    el.rename(video?.title || 'Video');
    el.show(0);
    if (typeof el.showModal === 'function') el.showModal();
    el.querySelector('[role="tab"]')?.focus();
  }

  function close() {
    if (el.open) el.close();
  }

  return { open, close, el };
}
