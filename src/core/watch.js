// Watched folders: every new video file that settles in a folder the person
// chose joins the queue by itself, for one app and optionally with a template.
// The records live in the state document (`state.folders`); what was seen in
// each folder lives only in memory, so after a start every file waits again
// for two scans far enough apart.

import { DISK_FULL, isDiskFull } from './job-fields.js';
import { templateProblem } from './templates.js';

// How long a file must stay unchanged before it is taken.
export const STABLE_MS = 30_000;
// Handled keys kept per folder once a file has been taken (keys of files still
// in the folder are never dropped: see cutHandled).
export const MAX_HANDLED = 5000;
// Files taken from each folder in turn before every folder is listed again.
export const ROUND_FILES = 20;

export const WATCH_MESSAGES = {
  noApp: 'Elige primero una app',
  duplicate: 'Esa carpeta ya se está vigilando',
  notFound: 'Carpeta no encontrada',
  unreadable: 'No se puede leer la carpeta. ¿Está conectado el disco?',
  templateGone: 'La plantilla elegida ya no existe. Elige otra.',
};

const noop = () => {};

/** The file key of a scanned entry: name, size and time joined by "|". */
export function fileKey(entry) {
  return `${entry?.name}|${entry?.size}|${entry?.mtimeMs}`;
}

/**
 * The stability memory's check: (folder id, entries, now) -> the entries that
 * are ready, that is seen with the same key for at least `stableMs` and not
 * empty. Each scan replaces the folder's memory, so a file that went away is
 * forgotten. `check.forget(id)` drops a folder's memory.
 */
export function createStability(stableMs = STABLE_MS) {
  const memory = new Map();
  function check(folderId, entries, now) {
    const before = memory.get(folderId) ?? new Map();
    const seen = new Map();
    for (const entry of entries) {
      const key = fileKey(entry);
      const known = before.get(entry.name);
      seen.set(entry.name, known && known.key === key ? known : { key, since: now });
    }
    memory.set(folderId, seen);
    return entries.filter((entry) => entry.size > 0 && now - seen.get(entry.name).since >= stableMs);
  }
  check.forget = (folderId) => memory.delete(folderId);
  return check;
}

/**
 * Bounds a handled list to `max` keys by dropping, oldest first, the keys of
 * files that are no longer in the folder (`present`: the keys of the last
 * scan). A present file's key is never dropped: it would count as new on the
 * next pass and be uploaded again, every pass, for ever.
 */
export function cutHandled(handled, present, max = MAX_HANDLED) {
  let excess = handled.length - max;
  if (excess <= 0) return handled;
  return handled.filter((key) => {
    if (excess > 0 && !present.has(key)) {
      excess -= 1;
      return false;
    }
    return true;
  });
}

// hub: the Studio (state, signedIn, writableApps, platform, addFile, templates, save, saving
// (the newest write), changed).
export class Folders {
  #hub;
  #now;
  #ready;
  #busy = false;
  // The add under way for each folder, stopped when its folder is removed.
  #adding = new Map();

  constructor(hub, { stableMs = STABLE_MS, now = () => Date.now() } = {}) {
    this.#hub = hub;
    this.#now = now;
    this.#ready = createStability(stableMs);
  }

  /** The state document's folder records, read through. */
  get list() {
    const state = this.#hub.state;
    if (!Array.isArray(state.folders)) state.folders = [];
    return state.folders;
  }

  async #commit() {
    const saved = this.#hub.save();
    this.#hub.changed();
    await saved;
  }

  #find(id) {
    const folder = this.list.find((item) => item?.id === id);
    if (!folder) throw new Error(WATCH_MESSAGES.notFound);
    return folder;
  }

  async add() {
    const hub = this.#hub;
    const appSlug = hub.state.appSlug;
    if (appSlug === null || appSlug === undefined || appSlug === '') throw new Error(WATCH_MESSAGES.noApp);
    const path = await hub.platform.pickFolder();
    if (path === null || path === undefined) return null;
    try {
      if (this.list.some((item) => item?.path === path && item?.appSlug === appSlug)) {
        throw new Error(WATCH_MESSAGES.duplicate);
      }
      // What is already there counts as taken: only files that arrive later are uploaded.
      const entries = await hub.platform.scanFolder(path);
      const folder = {
        id: crypto.randomUUID(),
        path,
        appSlug,
        templateId: null,
        paused: false,
        handled: [...new Set(entries.map(fileKey))],
        error: null,
        lastFile: null,
      };
      this.list.push(folder);
      await this.#commit();
      return folder;
    } catch (err) {
      // The chooser already listed the path on the host; nothing here watches it.
      if (!this.list.some((item) => item?.path === path)) {
        await Promise.resolve()
          .then(() => hub.platform.forgetFolder(path))
          .catch(noop);
      }
      throw err;
    }
  }

  async remove(id) {
    const folder = this.#find(id);
    this.#hub.state.folders = this.list.filter((item) => item !== folder);
    this.#adding.get(folder)?.abort();
    this.#ready.forget?.(folder.id);
    try {
      if (!this.list.some((item) => item?.path === folder.path)) {
        await this.#hub.platform.forgetFolder(folder.path);
      }
    } finally {
      await this.#commit();
    }
  }

  async update(id, { paused, templateId } = {}) {
    const folder = this.#find(id);
    if (paused !== undefined) folder.paused = Boolean(paused);
    if (templateId !== undefined) folder.templateId = templateId === '' ? null : templateId;
    folder.error = null;
    await this.#commit();
  }

  /**
   * One pass over every folder; a pass still running makes this one return. The pass goes in
   * rounds: every folder is listed, then up to ROUND_FILES of each one's ready files are taken,
   * one folder after the other in turn, and while some folder had more, every folder is listed
   * again. A folder with thousands of new files thus does not hold the others back until it is
   * done, and files that settle meanwhile in any folder are seen within a round.
   */
  async tick() {
    const hub = this.#hub;
    if (this.#busy || !hub.signedIn) return;
    this.#busy = true;
    try {
      let took = false;
      for (let more = true; more && hub.signedIn; ) {
        const rounds = [];
        for (const folder of [...this.list]) {
          if (!folder || folder.paused || !this.list.includes(folder)) continue;
          if (!hub.writableApps.some((app) => app?.slug === folder.appSlug)) continue;
          const round = await this.#scan(folder);
          if (round) rounds.push(round);
        }
        for (let i = 0; i < ROUND_FILES; i += 1) {
          for (const round of rounds) {
            if (i < round.ready.length && !round.stopped) took = (await this.#take(round, round.ready[i])) || took;
          }
        }
        more = rounds.some((round) => !round.stopped && round.ready.length > ROUND_FILES);
      }
      // What the last files left unsaved (their names, a skipped file's key) goes out before
      // the pass ends.
      if (took) await hub.save();
    } finally {
      this.#busy = false;
    }
  }

  async #setError(folder, text) {
    if (folder.error === text) return;
    folder.error = text;
    await this.#commit();
  }

  // Lists the folder and answers its round: the ready files not yet taken, with the folder's
  // template; null when there is nothing to take now.
  async #scan(folder) {
    const hub = this.#hub;
    let entries;
    try {
      entries = await hub.platform.scanFolder(folder.path);
      if (!Array.isArray(entries)) throw new Error(WATCH_MESSAGES.unreadable);
    } catch {
      await this.#setError(folder, WATCH_MESSAGES.unreadable);
      return null;
    }
    const taken = new Set(folder.handled);
    const ready = this.#ready(folder.id, entries, this.#now()).filter((entry) => !taken.has(fileKey(entry)));
    if (!ready.length) return null;

    let template = null;
    if (folder.templateId !== null && folder.templateId !== undefined) {
      let templates;
      try {
        templates = await hub.templates(folder.appSlug);
      } catch {
        return null; // asked again on the next pass
      }
      template = Array.isArray(templates) ? templates.find((item) => item?.id === folder.templateId) : undefined;
      if (!template) {
        await this.#setError(folder, WATCH_MESSAGES.templateGone);
        return null;
      }
      // A template over the limits would fail every file it is applied to: none is taken
      // until it is mended, and the folder says which template it is.
      const problem = templateProblem(template);
      if (problem) {
        await this.#setError(folder, problem);
        return null;
      }
    }
    return { folder, template, ready, present: new Set(entries.map(fileKey)), stopped: false };
  }

  // Takes one ready file; answers whether it changed the folder (false once the folder was
  // paused or removed meanwhile, which ends its round).
  async #take(round, entry) {
    const hub = this.#hub;
    const { folder, template } = round;
    if (folder.paused || !this.list.includes(folder)) {
      round.stopped = true;
      return false;
    }
    // The key goes into the document in the same step as the file's job, after the probe: any
    // write, whenever it comes, holds both or neither. Dying before the job's write loses both,
    // and the file is taken again on the next start. Meanwhile only this pass could take the
    // file again, and it lists the folder anew only after this take has ended.
    const key = fileKey(entry);
    let stored = false;
    const storeKey = () => {
      if (stored || !this.list.includes(folder)) return;
      stored = true;
      folder.handled.push(key);
      if (folder.handled.length > MAX_HANDLED) folder.handled = cutHandled(folder.handled, round.present);
    };
    folder.error = null;
    let joined = false;
    const adding = new AbortController();
    this.#adding.set(folder, adding);
    try {
      const pending = hub.state.jobs.some(
        (job) => job?.sourcePath === entry.path && job?.appSlug === folder.appSlug && job?.status !== 'done',
      );
      if (!pending) {
        // Added, filled from the template and started in one write.
        await hub.addFile(entry.path, {
          appSlug: folder.appSlug, template, start: true, waitWrite: false, onJoin: storeKey, signal: adding.signal,
        });
        folder.lastFile = entry.name;
        joined = true;
        // The write holding the job is on its way: if it fails, the file says so.
        hub.saving.catch((err) => {
          folder.error = `${entry.name}: ${isDiskFull(err) ? DISK_FULL : err?.message ?? err}`;
          hub.changed();
        });
      }
    } catch (err) {
      if (!adding.signal.aborted) folder.error = `${entry.name}: ${err?.message ?? err}`;
    } finally {
      this.#adding.delete(folder);
      // A file that is not taken (not a video, too long, already queued) keeps its key too, so
      // it is not probed again on every pass.
      storeKey();
    }
    // A joined file's write with its job is on its way; a skipped or failed one asks for a
    // write, which the next file's changes share while it waits.
    if (!joined) hub.save().catch(noop);
    hub.changed();
    return true;
  }
}
