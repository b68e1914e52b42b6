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

/** Uploads panel: the drop zone and the pick button of the page; no cards yet. */
export function setupQueue() {
  return { render: noop, progress: noop, details: noop };
}

export function setupLibrary() {
  frame('library');
  return { refresh: resolved, close: noop, openVideo: noop };
}

function dataScreen(id) {
  frame(id);
  return { refresh: resolved, close: noop };
}

export const setupHome = () => dataScreen('home');
export const setupUsage = () => dataScreen('usage');
export const setupCredits = () => dataScreen('credits');
export const setupStats = () => dataScreen('stats');

export function setupLive() {
  frame('live');
  frame('radio');
  return { render: noop };
}
