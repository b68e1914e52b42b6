// Stand-in factories for the screens that this release does not build yet. Each has the
// signature and the operations of the screen it stands for and shows that section's empty
// frame, so the composition root wires every screen the same way and a finished screen only
// replaces its import there.

import { CREDITS, MORE, SECTIONS } from './shell.js';
import { empty } from './ui/empty.js';

const SOON = 'Esta sección llega en una próxima versión de Studio.';
const TITLES = Object.fromEntries(
  [...SECTIONS, ...MORE, CREDITS].map((entry) => [entry.id, entry.label]),
);

// The section's empty frame, painted once into #tab-<id>.
function frame(id) {
  const box = document.getElementById(`tab-${id}`);
  if (box && !box.hasChildNodes()) box.append(empty({ title: TITLES[id], text: SOON }));
}

const noop = () => {};
const resolved = async () => {};

export function setupLibrary() {
  frame('library');
  return { refresh: resolved, close: noop, openVideo: noop };
}

export function setupStats() {
  frame('stats');
  return { refresh: resolved, close: noop };
}
