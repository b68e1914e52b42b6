// The page's state hub: one Studio per page life owns the state document,
// the session, the queue and the rest of the application's data, and tells
// the composition root about every change through its onChange listener.

import { abortError, createApi, usedToken } from './api.js';
import { createConversion } from './conversion.js';
import { pickEncoder } from './convert.js';
import { createDetails } from './details.js';
import { createJobProgress } from './job-progress.js';
import { createOriginalBackup } from './original-backup.js';
import { createProcessing } from './processing.js';
import { createPublishing } from './publish.js';
import { createQueue, restartJob } from './queue.js';
import { createRows } from './rows.js';
import { createSubtitleStep } from './subtitle-step.js';
import { createSubtitleSync } from './subtitle-sync.js';
import { DEFAULT_ZONE } from './schedule.js';
import { videoStats as statsOfVideo } from './stats.js';
import { createTrimCover } from './trim-cover.js';
import { createTemplates } from './templates.js';
import { createUploadStep } from './upload-step.js';
import { createVault } from './vault.js';
import { Folders } from './watch.js';

export { ACTIVE, EDITABLE, remoteId } from './job-fields.js';
export { baseName } from './queue.js';
export const WRITER_ROLES = ['owner', 'editor'];
export const DEFAULT_SETTINGS = { maxQuality: '1080p', theme: 'system', sidebarCollapsed: false };
export const FLAGS = [
  'originalsEnabled',
  'tagsEnabled',
  'scheduleEnabled',
  'subtitlesEnabled',
  'templatesEnabled',
  'statsEnabled',
];
// Flags that only the app itself can turn on; a session-wide value does not count.
const OWN_FLAGS = ['encryptionEnabled', 'liveEnabled', 'radioEnabled'];
const FEATURES = [...FLAGS, ...OWN_FLAGS];

const noop = () => {};

export function emptyState() {
  return {
    version: 1,
    notifications: null,
    user: null,
    apps: [],
    expiresAt: null,
    appSlug: null,
    jobs: [],
    folders: [],
    settings: {},
  };
}

export function toMs(value) {
  if (typeof value === 'number') return value < 1e12 ? value * 1000 : value;
  return Date.parse(value);
}

export function withFeatures(reply) {
  const { apps, ...session } = reply ?? {};
  return (Array.isArray(apps) ? apps : []).map((app) => {
    const own = app ?? {};
    const out = { ...own };
    for (const flag of FLAGS) out[flag] = Boolean(own[flag] ?? session[flag]);
    for (const flag of OWN_FLAGS) out[flag] = own[flag] === true;
    return out;
  });
}

// The body of the notification sent when the queue runs dry, or null when
// nothing finished since the last one.
export function batchMessage({ done, failed }, jobs = []) {
  const parts = [];
  if (done) parts.push(done === 1 ? '1 video listo' : `${done} videos listos`);
  if (failed) parts.push(failed === 1 ? '1 con error' : `${failed} con error`);
  if (!parts.length) return null;
  const backingUp = jobs.some((job) => ['pending', 'uploading'].includes(job?.original?.status));
  return `${parts.join(' y ')}.${backingUp ? ' El original se sigue guardando: no cierres Studio.' : ''}`;
}

export class Studio {
  #queue;
  #publish;
  #rows;
  #trimCover;
  #conversion;
  #details;
  #templates;
  #jobProgress;
  #processing;
  #uploadStep;
  #originals;
  #subtitleStep;
  #subtitleSync;
  #waitingSave = null;
  #soonTimer = null;

  constructor({
    platform,
    base,
    onChange = noop,
    retry = {},
    minPollMs = 1000,
    previewMs = 2000,
    offlineMs = 5000,
    detailsMs = 800,
    soonMs = 1000,
    stableMs,
    now,
    focused = () => false,
  } = {}) {
    this.templateLists = new Map();
    // The watched folders read nothing of `state` when made, which does not exist yet.
    this.folders = new Folders(this, { stableMs, now });
    this.focused = focused;
    this.detailsMs = detailsMs;
    this.soonMs = soonMs;
    this.details = new Map();
    this.tagLists = new Map();
    this.galleries = new Map();
    this.publishing = new Set();
    this.offlineMs = offlineMs;
    this.waiting = new Set();
    this.platform = platform;
    this.base = base;
    this.onChange = onChange;
    this.retry = retry;
    this.minPollMs = minPollMs;
    this.previewMs = previewMs;
    this.images = new Map();
    this.usages = new Map();
    this.originalProgress = new Map();
    this.originalRunning = null;
    this.rates = { convert: null, upload: null };
    this.batch = { done: 0, failed: 0 };
    this.vault = createVault({ platform, base });
    this.api = createApi({ platform, base, getToken: () => this.vault.token() });
    this.state = emptyState();
    this.progress = new Map();
    this.running = null;
    this.loginAbort = null;
    this.saving = Promise.resolve();
    this.#queue = createQueue(this, {
      save: () => this.#save(),
      changed: () => this.#changed(),
      notifyIfIdle: () => this.#notifyIfIdle(),
      process: (job, signal) => this.#process(job, signal),
      stopOriginal: (job) => this.#stopOriginal(job),
      dropDetails: (id) => this.#dropDetails(id),
    });
    this.#details = createDetails(this, { save: () => this.#save() });
    this.#templates = createTemplates(this, { changed: () => this.#changed() });
    this.#publish = createPublishing(this, { save: () => this.#save(), changed: () => this.#changed() });
    this.#rows = createRows(this, { save: () => this.#save(), changed: () => this.#changed() });
    this.#trimCover = createTrimCover(this, { save: () => this.#save(), changed: () => this.#changed() });
    this.#jobProgress = createJobProgress(this);
    this.#processing = createProcessing(this, {
      save: () => this.#save(),
      changed: () => this.#changed(),
      ensureConverted: (job, outDir, signal) => this.#ensureConverted(job, outDir, signal),
      ensureSubtitles: (job, outDir, signal) => this.#ensureSubtitles(job, outDir, signal),
      keepSubtitles: (videoId, text) => this.#keepSubtitles(videoId, text),
      upload: (job, outDir, signal) => this.#upload(job, outDir, signal),
      stopOriginal: (job) => this.#stopOriginal(job),
      reset: (job, status) => this.#reset(job, status),
      deleteUnfinished: (job) => this.#deleteUnfinished(job),
      dropSession: (options) => this.#dropSession(options),
    });
    this.#uploadStep = createUploadStep(this, {
      save: () => this.#save(),
      saveSoon: () => this.#saveSoon(),
      changed: () => this.#changed(),
      report: (job, progress) => this.#report(job, progress),
      abandonRemote: (job) => this.#abandonRemote(job),
      stopOriginal: (job) => this.#stopOriginal(job),
      image: (job, kind, path) => this.#image(job, kind, path),
    });
    this.#originals = createOriginalBackup(this, {
      save: () => this.#save(),
      changed: () => this.#changed(),
      notify: (title, body) => this.#notify(title, body),
      whileOffline: (key, signal, fn) => this.#whileOffline(key, signal, fn),
      dropSession: (options) => this.#dropSession(options),
    });
    this.#subtitleStep = createSubtitleStep(this, {
      save: () => this.#save(),
      changed: () => this.#changed(),
      report: (job, progress) => this.#report(job, progress),
    });
    this.#subtitleSync = createSubtitleSync(this, {
      keepSubtitles: (videoId, text) => this.#keepSubtitles(videoId, text),
    });
    this.#conversion = createConversion(this, {
      save: () => this.#save(),
      saveSoon: () => this.#saveSoon(),
      changed: () => this.#changed(),
      report: (job, progress) => this.#report(job, progress),
      abandonRemote: (job) => this.#abandonRemote(job),
      coverArgs: (job) => this.#coverArgs(job),
    });
  }

  // ---- State document ----

  async load() {
    const stored = await this.platform.loadState();
    if (stored && typeof stored === 'object' && !Array.isArray(stored) && stored.version === 1) {
      this.state = { ...emptyState(), ...stored };
    }
    const { user, expiresAt } = this.state;
    const expired = expiresAt !== null && expiresAt !== undefined && toMs(expiresAt) < Date.now();
    // The keychain clear is awaited: load ends with the vault settled (cleared,
    // or blocked by a refusal), so no sign-in after it can race the clear.
    if (!(await this.vault.token()) || expired) await this.#dropSession({ expired: user !== null && user !== undefined });
    // Nothing runs after a restart: interrupted jobs and backups wait again.
    if (Array.isArray(this.state.jobs)) for (const job of this.state.jobs) restartJob(job);
    await this.#save();
  }

  save() {
    return this.#save();
  }

  saveSoon() {
    this.#saveSoon();
  }

  changed() {
    this.#changed();
  }

  // One write in flight at most, and at most one waiting behind it: a save asked for while a
  // write waits for its turn shares that write, which takes the document as it is when its
  // turn comes. A burst of changes thus costs one write of the newest state, not one each.
  // The platform serialises the document as the call starts, which is the copy written.
  #save() {
    // The write about to be queued takes the newest document, a change asked to wait included.
    this.#dropSoon();
    if (this.#waitingSave) return this.#waitingSave;
    const run = this.saving.then(noop, noop).then(() => {
      this.#waitingSave = null;
      return this.platform.saveState(this.state);
    });
    run.catch(noop);
    this.#waitingSave = run;
    this.saving = run;
    return run;
  }

  // For changes a restart does not need at once (an active job's status, a finished
  // rendition, a result the next step's own save carries): written within `soonMs` by a write
  // of their own, or sooner by any other save, which takes them along.
  #saveSoon() {
    if (this.#waitingSave || this.#soonTimer !== null) return;
    this.#soonTimer = setTimeout(() => {
      this.#soonTimer = null;
      this.#save();
    }, this.soonMs);
  }

  #dropSoon() {
    if (this.#soonTimer === null) return;
    clearTimeout(this.#soonTimer);
    this.#soonTimer = null;
  }

  // Writes what waits for its turn now, and settles once every write asked for so far ended.
  async settleSaves() {
    if (this.#soonTimer !== null) this.#save();
    let last;
    do {
      last = this.saving;
      await last.catch(noop);
    } while (last !== this.saving);
  }

  #changed() {
    this.onChange({ type: 'state' });
  }

  // ---- Apps, feature flags, settings ----

  #app(slug) {
    return this.state.apps.find((app) => app?.slug === slug) ?? null;
  }

  zone(slug) {
    const app = this.#app(slug);
    return app?.timezone || app?.timeZone || DEFAULT_ZONE;
  }

  enabled(slug, flag) {
    const app = this.#app(slug);
    return Boolean(app && FEATURES.includes(flag) && app[flag]);
  }

  canShare(slug) {
    const app = this.#app(slug);
    return !app || !app.role || WRITER_ROLES.includes(app.role);
  }

  tagsEnabled(slug) {
    return this.enabled(slug, 'tagsEnabled');
  }

  get settings() {
    return { ...DEFAULT_SETTINGS, ...this.state.settings };
  }

  async setSetting(name, value) {
    if (!Object.hasOwn(DEFAULT_SETTINGS, name)) throw new Error(`Ajuste desconocido: ${name}`);
    this.state.settings = { ...this.state.settings, [name]: value };
    const saved = this.#save();
    this.#changed();
    await saved;
  }

  // The settings screen's encoder line; the pick is remembered by convert.js for this platform.
  encoder() {
    return pickEncoder(this.platform);
  }

  // ---- Notifications ----

  async setNotifications(allowed) {
    this.state.notifications = Boolean(allowed);
    const saved = this.#save();
    this.#changed();
    await saved;
  }

  async #notify(title, body) {
    if (this.state.notifications !== true || this.focused()) return;
    if (typeof this.platform.notify !== 'function') return;
    try {
      await this.platform.notify(title, body);
    } catch {
      // A refused or missing notification is no failure of the work that ended.
    }
  }

  #notifyIfIdle() {
    if (this.running || this.state.jobs.some((job) => job?.status === 'queued')) return;
    const body = batchMessage(this.batch, this.state.jobs);
    if (body === null) return;
    this.batch = { done: 0, failed: 0 };
    this.#notify('Mirelo Studio', body);
  }

  // ---- Sesión ----

  get signedIn() {
    return this.state.user !== null && this.state.user !== undefined;
  }

  get writableApps() {
    return this.state.apps.filter((app) => WRITER_ROLES.includes(app?.role));
  }

  #newLogin() {
    this.loginAbort?.abort();
    this.loginAbort = new AbortController();
    return this.loginAbort.signal;
  }

  async #deviceName() {
    return typeof this.platform.deviceName === 'function' ? this.platform.deviceName() : undefined;
  }

  async startLogin() {
    const signal = this.#newLogin();
    const device = await this.api.startDeviceLogin(await this.#deviceName());
    return { userCode: device.userCode, verifyUrl: device.verifyUrl, done: this.#waitFor(device, signal) };
  }

  async startBrowserLogin() {
    const signal = this.#newLogin();
    const request = await this.api.startBrowserLogin(await this.#deviceName());
    return { loginUrl: request.loginUrl, done: this.#waitFor(request, signal) };
  }

  async #waitFor(request, signal) {
    const session = await this.api.waitForToken(request, { signal, minIntervalMs: this.minPollMs });
    // An abandoned wait never signs in, even when its last poll brought a token.
    if (signal.aborted) throw abortError();
    await this.#signIn(session);
  }

  async sendCode(email) {
    this.#newLogin();
    await this.api.sendCode(String(email).trim().toLowerCase());
  }

  async verifyCode(email, code) {
    const reply = await this.api.verifyCode(
      String(email).trim().toLowerCase(),
      String(code).trim(),
      await this.#deviceName(),
    );
    if (reply?.mfaRequired) return { mfaTicket: reply.mfaTicket };
    await this.#signIn(reply);
    return {};
  }

  async verifyMfa(mfaTicket, code) {
    await this.#signIn(await this.api.verifyMfa(mfaTicket, String(code).trim()));
  }

  cancelLogin() {
    this.loginAbort?.abort();
    this.loginAbort = null;
  }

  async #signIn(session) {
    await this.vault.save({ token: session.token, email: session.user?.email, expiresAt: session.expiresAt });
    this.sessionExpired = false;
    this.state.user = session.user ?? null;
    this.state.apps = withFeatures(session);
    this.state.expiresAt = session.expiresAt ?? null;
    const writable = this.writableApps;
    if (!writable.some((app) => app.slug === this.state.appSlug)) {
      this.state.appSlug = writable.length === 1 ? writable[0].slug : null;
    }
    const saved = this.#save();
    this.#changed();
    this.pump();
    this.pumpOriginals();
    await saved;
  }

  // Whether a refused call carried the session that is current now: a 401
  // answered to an older token (a call that outlived a sign-out and a new
  // sign-in) must not end the newer session.
  async #refusesCurrent(err) {
    const used = usedToken(err);
    if (used === undefined) return true;
    // A call that had no token while nobody is signed in ended no session: after a
    // sign-out it must not read as an expired one.
    if (used === null && !this.signedIn) return false;
    return used === (await this.vault.token());
  }

  async authorized(fn) {
    try {
      return await fn();
    } catch (err) {
      if (err?.status === 401 && (await this.#refusesCurrent(err))) {
        this.#dropSession({ expired: true });
        this.#save();
        this.#changed();
      }
      throw err;
    }
  }

  // Answers the keychain write, for callers that must know the token is gone.
  #dropSession({ expired = false } = {}) {
    this.sessionExpired = expired;
    const cleared = this.vault.clear();
    this.state.user = null;
    this.state.apps = [];
    this.state.expiresAt = null;
    return cleared;
  }

  async logout() {
    // No further video starts from here on.
    this.state.user = null;
    const stopping = [this.running, this.originalRunning]
      .filter(Boolean)
      .map((runner) => {
        runner.controller.abort('pause');
        return runner.promise;
      });
    await Promise.allSettled(stopping);
    let revoked = true;
    try {
      await this.api.revoke();
    } catch (err) {
      revoked = err?.status === 401;
    }
    const cleared = this.#dropSession();
    this.#save();
    this.#changed();
    await cleared;
    return { revoked };
  }

  async selectApp(slug) {
    this.state.appSlug = slug;
    const saved = this.#save();
    this.#changed();
    await this.refreshApps();
    await saved;
  }

  async refreshApps() {
    if (!this.signedIn) return;
    try {
      const session = await this.vault.token();
      const data = await this.authorized(() => this.api.apps());
      // A reply that outlived its session (signed out, or another account since) is dropped.
      if (!this.signedIn || (await this.vault.token()) !== session) return;
      if (!Array.isArray(data?.apps)) return;
      const apps = withFeatures(data);
      // Asked before each upload: the same flags again are no reason to write the document.
      if (JSON.stringify(apps) === JSON.stringify(this.state.apps)) return;
      this.state.apps = apps;
      this.#save();
      this.#changed();
    } catch {
      // Offline or a server error keeps the stored apps; a 401 already ended the session.
    }
  }

  // ---- Queue ----

  addFile(path, options) {
    return this.#queue.addFile(path, options);
  }

  job(id) {
    return this.#queue.job(id);
  }

  edit(id, changes) {
    return this.#queue.edit(id, changes);
  }

  start(id) {
    return this.#queue.start(id);
  }

  cancel(id) {
    return this.#queue.cancel(id);
  }

  discard(id) {
    return this.#queue.discard(id);
  }

  remove(id) {
    return this.#queue.remove(id);
  }

  pump() {
    this.#queue.pump();
  }

  queuedAfter(id) {
    return this.#queue.queuedAfter(id);
  }

  panelUrl(job) {
    return this.#queue.panelUrl(job);
  }

  idle() {
    return this.#queue.idle();
  }

  #reset(job, status) {
    return this.#queue.reset(job, status);
  }

  #deleteUnfinished(job) {
    return this.#queue.deleteUnfinished(job);
  }

  // ---- Recorte y portada ----

  setTrim(id, trim) {
    return this.#trimCover.setTrim(id, trim);
  }

  frame(id, atSec, name) {
    return this.#trimCover.frame(id, atSec, name);
  }

  setCover(id, cover) {
    return this.#trimCover.setCover(id, cover);
  }

  // The conversion's poster arguments from the chosen cover, or null for the automatic one.
  #coverArgs(job) {
    return this.#trimCover.coverArgs(job);
  }

  #editDir(id) {
    return this.#trimCover.editDir(id);
  }

  // ---- Conversion ----

  #ensureConverted(job, outDir, signal) {
    return this.#conversion.ensureConverted(job, outDir, signal);
  }

  #filesIntact(job, outDir) {
    return this.#conversion.filesIntact(job, outDir);
  }

  #image(job, kind, path) {
    return this.#conversion.image(job, kind, path);
  }

  // ---- Processing ----

  // The latest progress of the job's step, for the panel.
  #report(job, progress) {
    this.progress.set(job.id, progress);
    this.onChange({ type: 'progress', id: job.id });
  }

  // Drops the job's service video and its backup: a new conversion makes another video.
  #abandonRemote(job) {
    return this.#processing.abandonRemote(job);
  }

  #workDir(job) {
    return this.#processing.workDir(job);
  }

  // One job's run, from the file on disk to a finished video; settles the job however it ends.
  #process(job, signal) {
    return this.#processing.process(job, signal);
  }

  // Calls fn again and again while it fails for a lost network.
  #whileOffline(key, signal, fn) {
    return this.#processing.whileOffline(key, signal, fn);
  }

  // ---- Upload ----

  #upload(job, outDir, signal) {
    return this.#uploadStep.upload(job, outDir, signal);
  }

  // ---- Progress model ----

  overall(id) {
    return this.#jobProgress.overall(id);
  }

  remaining(id) {
    return this.#jobProgress.remaining(id);
  }

  summary() {
    return this.#jobProgress.summary();
  }

  // Seconds left for a job that has not finished, or null.
  #estimate(job) {
    return this.#jobProgress.estimate(job);
  }

  // ---- Original ----

  originalsEnabled(slug) {
    return this.#originals.originalsEnabled(slug);
  }

  loadUsage(slug) {
    return this.#originals.loadUsage(slug);
  }

  originalOffer(id) {
    return this.#originals.originalOffer(id);
  }

  // Starts the next pending backup when none runs.
  pumpOriginals() {
    this.#originals.pump();
  }

  retryOriginal(id) {
    return this.#originals.retry(id);
  }

  cancelOriginal(id) {
    return this.#originals.cancel(id);
  }

  // Stops and cancels the job's backup.
  #stopOriginal(job) {
    return this.#originals.stop(job);
  }

  // ---- Subtítulos ----

  speechStatus() {
    return this.#subtitleStep.speechStatus();
  }

  downloadModel(options) {
    return this.#subtitleStep.downloadModel(options);
  }

  setWantsSubtitles(id, wanted) {
    return this.#subtitleStep.setWantsSubtitles(id, wanted);
  }

  loadSubtitles(videoId) {
    return this.#subtitleStep.loadSubtitles(videoId);
  }

  #ensureSubtitles(job, outDir, signal) {
    return this.#subtitleStep.ensureSubtitles(job, outDir, signal);
  }

  #keepSubtitles(videoId, text) {
    return this.#subtitleStep.keepSubtitles(videoId, text);
  }

  openSubtitles(slug, videoId) {
    return this.#subtitleSync.openSubtitles(slug, videoId);
  }

  saveSubtitles(slug, videoId, text, options) {
    return this.#subtitleSync.saveSubtitles(slug, videoId, text, options);
  }

  removeSubtitles(slug, videoId, options) {
    return this.#subtitleSync.removeSubtitles(slug, videoId, options);
  }

  // ---- Estadísticas ----

  videoStats(slug, videoId, days = 30) {
    return statsOfVideo(this, slug, videoId, days);
  }

  // ---- Datos del video ----

  setDetails(id, changes) {
    return this.#details.set(id, changes);
  }

  detailsStatus(id) {
    return this.#details.status(id);
  }

  detailsError(id) {
    return this.#details.error(id);
  }

  loadTags(slug) {
    return this.#details.loadTags(slug);
  }

  // ---- Plantillas ----

  templates(slug, options) {
    return this.#templates.list(slug, options);
  }

  saveTemplate(slug, data, id) {
    return this.#templates.save(slug, data, id);
  }

  deleteTemplate(slug, id) {
    return this.#templates.remove(slug, id);
  }

  applyTemplate(id, template) {
    return this.#templates.apply(id, template);
  }

  // ---- Details, publishing, gallery rows ----

  // Sends the job's unsent title, description and tags.
  flushDetails(id) {
    return this.#details.flush(id);
  }

  // Forgets the job's autosave entry.
  #dropDetails(id) {
    this.#details.drop(id);
  }

  // ---- Publicación ----

  setPublishPlan(id, plan) {
    return this.#publish.setPublishPlan(id, plan);
  }

  // Sends the job's publish plan.
  applyPublish(id) {
    return this.#publish.applyPublish(id);
  }

  publish(id) {
    return this.#publish.publish(id);
  }

  // ---- Galería TV ----

  loadGalleries(slug) {
    return this.#rows.loadGalleries(slug);
  }

  setGalleryRow(slug, videoId, rowId, on) {
    return this.#rows.setGalleryRow(slug, videoId, rowId, on);
  }

  setWantedRow(id, rowId, on) {
    return this.#rows.setWantedRow(id, rowId, on);
  }

  // Adds the finished video to the rows it waits for.
  applyRows(id) {
    return this.#rows.applyRows(id);
  }
}
