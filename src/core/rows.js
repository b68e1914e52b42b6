// The hub's section "Galería TV": an app's gallery rows, a finished video's
// place in them, and the rows a job waits to join once it is done.

import { isOffline } from './api.js';
import { saveAndTell } from './hooks.js';

const noop = () => {};

export const ROW_FULL = 'Esa fila ya está llena. Quita un video en el panel.';

const rowsKey = (id) => `rows:${id}`;
const idsOf = (rows) => (Array.isArray(rows) ? rows.map((row) => row?.id) : []);

// hub: the Studio (state, api, authorized, signedIn, publishing, galleries, job).
// hooks: { save, changed }.
export function createRows(hub, hooks) {
  // One request at a time per video, so an older reply never overwrites the
  // row list of a newer one.
  const lines = new Map();

  function inLine(videoId, work) {
    const run = (lines.get(videoId) ?? Promise.resolve()).then(noop, noop).then(work);
    const tail = run.then(noop, noop);
    lines.set(videoId, tail);
    tail.then(() => {
      if (lines.get(videoId) === tail) lines.delete(videoId);
    });
    return run;
  }

  const find = (id) => hub.state.jobs.find((item) => item?.id === id) ?? null;

  async function loadGalleries(slug) {
    try {
      const reply = await hub.authorized(() => hub.api.galleryRows(slug));
      hub.galleries.set(slug, Array.isArray(reply?.rows) ? reply.rows : null);
    } catch (err) {
      // The service has no gallery for this app: the feature is hidden.
      if (err?.status !== 404 && err?.status !== 422) throw err;
      hub.galleries.set(slug, null);
    }
    return hub.galleries.get(slug);
  }

  function setGalleryRow(slug, videoId, rowId, on) {
    return inLine(videoId, async () => {
      let reply;
      try {
        reply = await hub.authorized(() => (on
          ? hub.api.addToGalleryRows(slug, videoId, Array.isArray(rowId) ? rowId : [rowId])
          : hub.api.removeFromGalleryRow(slug, videoId, rowId)));
      } catch (err) {
        if (err?.code === 'row_full') throw new Error(ROW_FULL);
        throw err;
      }
      const rows = Array.isArray(reply?.galleryRows) ? reply.galleryRows : [];
      const target = hub.state.jobs.find((item) => item && item.videoId === videoId);
      if (target) {
        target.galleryRows = idsOf(rows);
        // A row released on a finished job is not added again later either.
        if (!on) target.wantedRows = (target.wantedRows ?? []).filter((id) => id !== rowId);
        await saveAndTell(hooks);
      }
      return rows;
    });
  }

  async function setWantedRow(id, rowId, on) {
    const target = hub.job(id);
    const wanted = (target.wantedRows ?? []).filter((item) => item !== rowId);
    if (on) wanted.push(rowId);
    target.wantedRows = wanted;
    target.rowsError = null;
    await saveAndTell(hooks);
  }

  async function applyRows(id) {
    const target = find(id);
    if (!target || target.status !== 'done' || !target.wantedRows?.length) return;
    if (!hub.signedIn || hub.publishing.has(rowsKey(id))) return;
    hub.publishing.add(rowsKey(id));
    const sent = [...target.wantedRows];
    try {
      await setGalleryRow(target.appSlug, target.videoId, sent, true);
      // Rows chosen while the request ran stay for the next pump.
      target.wantedRows = (target.wantedRows ?? []).filter((row) => !sent.includes(row));
    } catch (err) {
      // A lost connection or an ended session keeps the rows for later.
      if (isOffline(err) || err?.status === 401) {
        hub.publishing.delete(rowsKey(id));
        return;
      }
      target.wantedRows = [];
      target.rowsError = err?.message || String(err);
    }
    hub.publishing.delete(rowsKey(id));
    await saveAndTell(hooks).catch(noop);
  }

  return { loadGalleries, setGalleryRow, setWantedRow, applyRows };
}
