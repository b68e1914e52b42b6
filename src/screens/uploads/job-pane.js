// The selected job's side pane in the uploads panel: the details, the template, the cover and
// trim, the TV rows, the publishing, the subtitles, the backup offer and the job's buttons, with
// their actions through the hub. `panel`: the panel's shared parts (setupQueue).

import { createGalleryPicker } from '../../widgets/gallery-picker.js';
import { createPublishControl } from '../../widgets/publish-control.js';
import { templateOptions } from '../../widgets/template-options.js';
import { notice } from '../../widgets/ui.js';
import { EDITABLE } from '../../core/job-fields.js';
import { h, setData, setHidden, setMeasuredText, setText } from '../../ui/dom.js';
import { createDetailsPanel } from './details-panel.js';
import { createMediaEditor } from './media-editor.js';
import { CANCEL_ARMED_MS, QUEUE_TEXTS, offerTexts } from './queue-parts.js';

export function makePane(panel, id) {
  const pane = templateParts(panel.template, id);
  wireTemplateParts(panel, pane);
  addEditors(panel, pane);
  addTemplatePick(panel, pane);
  addSubtitles(panel, pane);
  pane.details = createDetailsPanel({ studio: panel.studio, id });
  pane.el = layOut(pane);
  panel.side?.append(pane.el);
  return pane;
}

// The pane of job `id` with the template's links, backup offer and buttons, not yet wired.
function templateParts(template, id) {
  const copy = (selector) => template.content.querySelector(selector).cloneNode(true);
  const links = copy('.job-links');
  const keep = copy('.keep');
  const actions = copy('.job-actions');
  return {
    id,
    armed: false,
    disarmTimer: null,
    disposed: false,
    links,
    keep,
    keepBox: keep.querySelector('input[type="checkbox"]'),
    keepQuestion: keep.querySelector('.keep-question'),
    keepWhy: keep.querySelector('.keep-why'),
    actions,
    start: actions.querySelector('.start'),
    publishButton: actions.querySelector('.publish-now'),
    saveNow: actions.querySelector('.save-now'),
    cancel: actions.querySelector('.cancel'),
    remove: actions.querySelector('.remove'),
  };
}

// The backup mark, the job's buttons and the links, through the hub.
function wireTemplateParts(panel, pane) {
  const { studio, platform, run, publishNow, render, onShowLibrary, onPickMore } = panel;
  const { id, links } = pane;
  pane.keepBox.addEventListener('change', () => run(async () => {
    await studio.edit(id, { keepOriginal: pane.keepBox.checked });
    // What one job reserves changes the space left for the others.
    render();
  }));
  pane.start.addEventListener('click', () => run(() => studio.start(id)));
  pane.cancel.addEventListener('click', () => pressCancel(panel, pane));
  pane.saveNow.addEventListener('click', () => run(() => saveNow(panel, id)));
  pane.publishButton.addEventListener('click', () => run(async () => {
    await studio.publish(id);
    publishNow.delete(id);
  }));
  pane.remove.addEventListener('click', () => run(async () => {
    const status = studio.job(id).status;
    if (status === 'error' || status === 'cancelled') {
      const reply = await studio.discard(id);
      if (reply?.warning) notice(reply.warning);
    } else {
      await studio.remove(id);
    }
  }));
  links.querySelector('.to-library').addEventListener('click', () => onShowLibrary());
  links.querySelector('.to-panel').addEventListener('click', () => run(() => platform.openExternal(studio.panelUrl(studio.job(id)))));
  links.querySelector('.more-videos').addEventListener('click', () => onPickMore());
}

// The cover and trim, the publishing and the TV rows with its note.
function addEditors(panel, pane) {
  const { studio, platform, publishNow, render } = panel;
  const { id } = pane;
  pane.media = createMediaEditor({ studio, platform, id });
  pane.publish = createPublishControl({
    onChange: (plan) => {
      if (studio.job(id).status === 'done' && plan.mode === 'now') {
        // On a done job only the "Publicar" button publishes.
        publishNow.add(id);
        render();
        return undefined;
      }
      return studio.setPublishPlan(id, plan);
    },
  });
  pane.gallery = createGalleryPicker({
    onToggle: (rowId, on) => {
      const now = studio.job(id);
      return now.status === 'done'
        ? studio.setGalleryRow(now.appSlug, now.videoId, rowId, on)
        : studio.setWantedRow(id, rowId, on);
    },
  });
  pane.rowsNote = h('p', { class: 'muted small rows-note', hidden: true });
}

// The template choice, shown for an editable job of an app with templates.
function addTemplatePick(panel, pane) {
  const { studio, run } = panel;
  const { id } = pane;
  pane.templateSelect = h('select', {
    onChange: () => run(async () => {
      const chosen = pane.templateSelect.value;
      const list = await studio.templates(studio.job(id).appSlug);
      const picked = (Array.isArray(list) ? list : []).find((item) => String(item?.id) === chosen) ?? null;
      try {
        await studio.applyTemplate(id, picked);
      } catch (err) {
        // Not applied (a faulty template): the list shows the job's own template again.
        if (!pane.disposed) updateTemplates(panel, pane, studio.job(id));
        throw err;
      }
    }),
  });
  pane.templateField = h('label', { class: 'field-label template-pick', hidden: true }, QUEUE_TEXTS.template, pane.templateSelect);
}

// The automatic subtitles' box, the note and the editor's button.
function addSubtitles(panel, pane) {
  const { studio, subtitles, run } = panel;
  const { id } = pane;
  pane.subsBox = h('input', {
    type: 'checkbox',
    onChange: () => run(async () => {
      const wanted = pane.subsBox.checked && (await subtitles.ensureModel());
      pane.subsBox.checked = Boolean(wanted);
      await studio.setWantsSubtitles(id, Boolean(wanted));
    }),
  });
  pane.subsRow = h('label', { class: 'subs-want' }, pane.subsBox, ` ${QUEUE_TEXTS.subsWanted}`);
  pane.subsNote = h('p', { class: 'muted small' });
  pane.subsButton = h('button', {
    type: 'button',
    class: 'ds-btn ds-btn-sm ds-btn-secondary',
    onClick: () => run(() => editSubtitles(panel, id)),
  });
  pane.subs = h('div', { class: 'subs' }, pane.subsRow, pane.subsNote, pane.subsButton);
}

// The details with the rest in the pane's order: the links and the template under their head,
// then the cover, the TV rows, the publishing, the trim, subtitles and backup, and the buttons.
function layOut(pane) {
  const { el } = pane.details;
  el.firstElementChild.after(pane.links, pane.templateField);
  el.append(
    pane.media.cover,
    pane.media.later,
    pane.gallery.el,
    pane.rowsNote,
    pane.publish.el,
    h('div', { class: 'job-extras' }, pane.media.trim, pane.subs, pane.keep),
    pane.actions,
  );
  return el;
}

export function disposePane(panel, pane) {
  pane.disposed = true;
  disarm(panel, pane);
  pane.media.dispose?.();
  pane.el.remove();
}

export function disarm(panel, pane) {
  const { timers } = panel;
  if (pane.disarmTimer !== null) timers.clearTimeout(pane.disarmTimer);
  pane.disarmTimer = null;
  pane.armed = false;
  setText(pane.cancel, QUEUE_TEXTS.cancel);
}

function pressCancel(panel, pane) {
  const { studio, timers, run } = panel;
  const job = studio.job(pane.id);
  if (!pane.armed && job.status !== 'queued') {
    pane.armed = true;
    setText(pane.cancel, QUEUE_TEXTS.cancelArmed);
    pane.disarmTimer = timers.setTimeout(() => {
      pane.disarmTimer = null;
      disarm(panel, pane);
    }, CANCEL_ARMED_MS);
    return;
  }
  disarm(panel, pane);
  run(() => studio.cancel(pane.id));
}

async function saveNow(panel, id) {
  const { studio, toast } = panel;
  await studio.flushDetails(id);
  // The details pane shows its own error.
  if (studio.detailsStatus(id) === 'error') return;
  const job = studio.job(id);
  toast(job.remote || job.videoId ? QUEUE_TEXTS.saved : QUEUE_TEXTS.savedLater);
}

function editSubtitles(panel, id) {
  const { studio, subtitles, exists, render } = panel;
  const job = studio.job(id);
  return subtitles.edit({
    slug: job.appSlug,
    videoId: job.videoId,
    remote: Boolean(job.subtitleBytes),
    onChange(has) {
      if (!exists(id)) return;
      const now = studio.job(id);
      now.subtitleBytes = has ? (now.subtitleBytes || 1) : null;
      now.subtitlesError = null;
      // Kept at once: no other save may come for a done job.
      studio.save();
      studio.changed();
      render();
    },
  });
}

// The backup offer of a draft, with its usage asked for and a mark it may no longer keep
// taken off, whether or not the draft has a card.
export function checkOffer(panel, job) {
  const { studio, usage } = panel;
  const offer = job.status === 'draft' ? studio.originalOffer(job.id) : null;
  if (!offer) return null;
  if (!studio.usages.has(job.appSlug)) usage.want(job.appSlug);
  if (job.keepOriginal === true && !offer.allowed) {
    // Unmarked at once, before any await: the next draft's offer must see the space free.
    // A correction of the panel's own, not an action: a failure shows nothing.
    Promise.resolve(studio.edit(job.id, { keepOriginal: false })).catch(() => {});
  }
  return offer;
}

export function updateOffer(panel, pane, job) {
  const offer = checkOffer(panel, job);
  setHidden(pane.keep, !offer);
  if (!offer) return;
  const texts = offerTexts(offer);
  setMeasuredText(pane.keepQuestion, texts.question);
  setText(pane.keepWhy, texts.why);
  pane.keepBox.disabled = !offer.allowed;
  pane.keepBox.checked = offer.allowed && job.keepOriginal === true;
}

function updateTemplates(panel, pane, job) {
  const { studio, templateFetch } = panel;
  const slug = job.appSlug;
  const editable = EDITABLE.includes(job.status);
  const on = studio.enabled(slug, 'templatesEnabled');
  if (editable && on && !studio.templateLists.has(slug) && studio.signedIn) templateFetch.want(slug);
  const list = studio.templateLists.get(slug);
  const shown = editable && on && Array.isArray(list) && list.length > 0;
  setHidden(pane.templateField, !shown);
  if (shown) templateOptions(pane.templateSelect, list, job.templateId, QUEUE_TEXTS.noTemplate);
}

function updatePublish(panel, pane, job) {
  const { studio, publishNow } = panel;
  setHidden(pane.publish.el, Boolean(job.published));
  if (job.published) return;
  const slug = job.appSlug;
  pane.publish.set({
    mode: publishNow.has(job.id) ? 'now' : job.publishPlan?.mode ?? 'hidden',
    at: job.publishPlan?.at ?? job.publishAt ?? null,
    canSchedule: studio.enabled(slug, 'scheduleEnabled'),
    error: job.publishError ?? '',
    pending: Boolean(job.publishPending),
    timeZone: studio.zone(slug),
  });
}

function updateRows(panel, pane, job) {
  const { studio, rows } = panel;
  const slug = job.appSlug;
  const done = job.status === 'done';
  if (slug && studio.signedIn && !studio.galleries.has(slug)) rows.want(slug);
  const appRows = studio.galleries.get(slug) ?? null;
  const wanted = Array.isArray(job.wantedRows) ? job.wantedRows : [];
  const pressed = done ? [...(job.galleryRows ?? []), ...wanted] : wanted;
  pane.gallery.set(appRows, pressed);

  let note = '';
  if (job.rowsError) note = `No se agregó a la TV: ${job.rowsError}`;
  else if (!appRows && wanted.length > 0) note = QUEUE_TEXTS.rowsLater;
  pane.rowsNote.classList.toggle('error', Boolean(job.rowsError));
  setText(pane.rowsNote, note);
  setHidden(pane.rowsNote, !note);
}

function updateSubtitles(panel, pane, job) {
  const { studio } = panel;
  const done = job.status === 'done';
  const service = Boolean(job.remote || job.videoId);
  const offered = EDITABLE.includes(job.status) && job.probe?.hasAudio === true && panel.engine();
  setHidden(pane.subsRow, !offered);
  if (offered && pane.subsBox.checked !== Boolean(job.wantsSubtitles)) pane.subsBox.checked = Boolean(job.wantsSubtitles);

  const button = done && service;
  setHidden(pane.subsButton, !button);
  setText(pane.subsButton, job.subtitleBytes ? QUEUE_TEXTS.subsReview : QUEUE_TEXTS.subsAdd);

  let note = '';
  if (job.subtitlesError) note = `${done ? 'Se subió' : 'Se subirá'} sin subtítulos: ${job.subtitlesError}`;
  else if (done && job.subtitleBytes) note = QUEUE_TEXTS.subsIncluded;
  pane.subsNote.classList.toggle('error', Boolean(job.subtitlesError));
  setText(pane.subsNote, note);
  setHidden(pane.subsNote, !note);

  const off = !studio.enabled(job.appSlug, 'subtitlesEnabled');
  setHidden(pane.subs, off || !(offered || button || note));
}

// Everything the selected job's side pane shows.
export function updatePane(panel, pane, job) {
  updateOffer(panel, pane, job);
  updateSide(panel, pane, job);
}

// The pane but its backup offer, which goes before the stages (it may take a mark off).
export function updateSide(panel, pane, job) {
  setData(pane.el, 'status', job.status);
  pane.details.update(job);
  updateTemplates(panel, pane, job);
  pane.media.update(job);
  updateSubtitles(panel, pane, job);
  updatePublish(panel, pane, job);
  updateRows(panel, pane, job);
}
