// Templates of video details, and the title a new video gets from its file name.

import { ApiError } from './api.js';
import { EDITABLE, MAX_DESCRIPTION, MAX_TAGS, MAX_TAG_LENGTH, MAX_TITLE, addTags, cleanTag } from './job-fields.js';
import { DEFAULT_ZONE, zoneInstant, zoneParts } from './schedule.js';

// "mi_video__final.mov" -> "mi video final": the extension goes (a name ending
// in a dot keeps it), underscores read as blanks, and an empty result is "Video".
export function baseTitle(fileName) {
  let name = String(fileName);
  const dot = name.lastIndexOf('.');
  if (dot >= 0 && dot < name.length - 1) name = name.slice(0, dot);
  return name.replace(/_+/g, ' ').trim() || 'Video';
}

export const MAX_TEMPLATE_NAME = 60;
// Day names by weekday number, Sunday first.
export const WEEKDAYS = ['domingo', 'lunes', 'martes', 'miércoles', 'jueves', 'viernes', 'sábado'];
export const PUBLISH_MODES = ['hidden', 'now', 'schedule'];

export const TEMPLATE_MESSAGES = {
  noName: `Ponle un nombre a la plantilla (hasta ${MAX_TEMPLATE_NAME} caracteres)`,
  noSchedule: 'Elige el día y la hora de publicación',
  limit: 'Ya hay 50 plantillas, el máximo por app.',
  faulty: (name, why) => `La plantilla «${name}» no se puede usar: ${why}. Corrígela en Automático.`,
};

const CLOCK = /^([01]\d|2[0-3]):([0-5]\d)$/;
const MINUTE_MS = 60_000;

// The title a pattern gives for a file: "{fecha}" is the recording's date on
// this computer's clock, "{archivo}" the file's base title.
export function fillTitle(pattern, { fileName, date = Date.now() } = {}) {
  let text = String(pattern ?? '');
  if (text.includes('{fecha}')) {
    const day = new Date(date instanceof Date ? date.getTime() : date).toLocaleDateString('es-CL', {
      day: 'numeric',
      month: 'long',
      year: 'numeric',
    });
    text = text.replaceAll('{fecha}', day);
  }
  if (text.includes('{archivo}')) text = text.replaceAll('{archivo}', baseTitle(fileName));
  return text.trim().slice(0, MAX_TITLE);
}

// The next time the app's clock shows that weekday and time, more than a minute ahead.
export function nextOccurrence({ weekday, time }, now = Date.now(), zone = DEFAULT_ZONE) {
  const [hour, minute] = String(time).split(':').map(Number);
  const nowMs = now instanceof Date ? now.getTime() : Number(now);
  const today = zoneParts(nowMs, zone);
  const ahead = (((Number(weekday) - today.weekday) % 7) + 7) % 7;
  const at = (days) => zoneInstant({ year: today.year, month: today.month, day: today.day + days, hour, minute }, zone);
  const candidate = at(ahead);
  return candidate.getTime() < nowMs + MINUTE_MS ? at(ahead + 7) : candidate;
}

function validSchedule(schedule) {
  if (!schedule || typeof schedule !== 'object') return null;
  const { weekday, time } = schedule;
  if (weekday === null || weekday === undefined || weekday === '' || typeof weekday === 'boolean') return null;
  const day = Number(weekday);
  if (!Number.isInteger(day) || day < 0 || day > 6) return null;
  if (typeof time !== 'string' || !CLOCK.test(time)) return null;
  return { weekday: day, time };
}

// The record sent to the service; throws before any request when it cannot be saved.
export function templatePayload(data = {}) {
  const name = String(data?.name ?? '').trim();
  if (!name || name.length > MAX_TEMPLATE_NAME) throw new Error(TEMPLATE_MESSAGES.noName);
  const publishMode = PUBLISH_MODES.includes(data.publishMode) ? data.publishMode : 'hidden';
  let schedule = null;
  if (publishMode === 'schedule') {
    schedule = validSchedule(data.schedule);
    if (!schedule) throw new Error(TEMPLATE_MESSAGES.noSchedule);
  }
  const tags = Array.isArray(data.tags) ? data.tags.map((tag) => String(tag ?? '')) : [];
  const rows = Array.isArray(data.galleryRows) ? data.galleryRows : [];
  return {
    name,
    title: String(data.title ?? '').trim().slice(0, MAX_TITLE),
    description: String(data.description ?? '').slice(0, MAX_DESCRIPTION),
    tags: addTags([], tags.join(',')),
    galleryRows: [...new Set(rows)],
    publishMode,
    schedule,
  };
}

// What is wrong with a text field of a template, or null: a value that is no text at all (a
// number the service kept) is named as such, not as a long one.
function textProblem(value, max, field) {
  if (value === undefined || value === null) return null;
  if (typeof value !== 'string') return `${field} no es un texto`;
  return value.length <= max ? null : `${field} pasa de ${max} caracteres`;
}
const fairTag = (tag) => typeof tag === 'string' && cleanTag(tag) !== '' && tag.trim().length <= MAX_TAG_LENGTH;

// The text naming the template and what is wrong with it, or null when it can be applied. The
// service keeps what the web panel saved, and a template over the limits would only make the
// upload fail later with a text that names nothing.
export function templateProblem(template) {
  if (!template) return null;
  const tags = template.tags ?? [];
  // In order, the first that fails is named. Made here, not at load: details.js and this
  // module reach each other through queue.js.
  const checks = [
    () => textProblem(template.title, MAX_TITLE, 'su título'),
    () => textProblem(template.description, MAX_DESCRIPTION, 'su descripción'),
    () => (Array.isArray(tags) ? null : 'sus etiquetas no son una lista'),
    () => (tags.length <= MAX_TAGS ? null : `tiene más de ${MAX_TAGS} etiquetas`),
    () => (tags.every(fairTag) ? null : `una de sus etiquetas está vacía o pasa de ${MAX_TAG_LENGTH} caracteres`),
  ];
  for (const check of checks) {
    const problem = check();
    if (problem) return TEMPLATE_MESSAGES.faulty(String(template.name ?? ''), problem);
  }
  return null;
}

const isoSeconds = (date) => new Date(date).toISOString().replace(/\.\d{3}Z$/, 'Z');

// How a job looks with that template, or with none.
export function templateFields(template, { fileName, date, now = Date.now(), canSchedule = true, zone = DEFAULT_ZONE } = {}) {
  const base = baseTitle(fileName);
  if (!template) {
    return { title: base, description: '', tags: [], wantedRows: [], publishPlan: { mode: 'hidden', at: null } };
  }
  let publishPlan = { mode: template.publishMode ?? 'hidden', at: null };
  if (publishPlan.mode === 'schedule') {
    publishPlan = canSchedule && template.schedule
      ? { mode: 'schedule', at: isoSeconds(nextOccurrence(template.schedule, now, zone)) }
      : { mode: 'hidden', at: null };
  }
  return {
    title: fillTitle(template.title, { fileName, date }) || base,
    description: template.description ?? '',
    tags: [...(template.tags ?? [])],
    wantedRows: [...(template.galleryRows ?? [])],
    publishPlan,
  };
}

// hub: the Studio (state, api, templateLists, authorized, enabled, zone, job,
// setPublishPlan). hooks: { changed }.
export function createTemplates(hub, hooks) {
  async function list(slug, { fresh = false } = {}) {
    if (!hub.enabled(slug, 'templatesEnabled')) return null;
    if (fresh || !hub.templateLists.has(slug)) {
      const reply = await hub.authorized(() => hub.api.templates(slug));
      hub.templateLists.set(slug, Array.isArray(reply?.templates) ? reply.templates : []);
    }
    return hub.templateLists.get(slug);
  }

  async function save(slug, data, id = null) {
    const payload = templatePayload(data);
    let saved;
    try {
      saved = await hub.authorized(() =>
        id === null || id === undefined
          ? hub.api.createTemplate(slug, payload)
          : hub.api.updateTemplate(slug, id, payload),
      );
    } catch (err) {
      if (err?.code === 'limit') throw new ApiError(err.status, err.code, TEMPLATE_MESSAGES.limit);
      throw err;
    }
    await list(slug, { fresh: true });
    hooks.changed();
    return saved;
  }

  async function remove(slug, id) {
    await hub.authorized(() => hub.api.deleteTemplate(slug, id));
    await list(slug, { fresh: true });
    hooks.changed();
  }

  async function apply(id, template) {
    const job = hub.job(id);
    if (!EDITABLE.includes(job.status)) return;
    const problem = templateProblem(template);
    if (problem) throw new Error(problem);
    const slug = job.appSlug;
    const fields = templateFields(template, {
      fileName: job.fileName,
      date: job.sourceMtime,
      canSchedule: hub.enabled(slug, 'scheduleEnabled'),
      zone: hub.zone(slug),
      now: Date.now(),
    });
    job.title = fields.title;
    job.description = fields.description;
    job.tags = hub.enabled(slug, 'tagsEnabled') ? fields.tags : [];
    job.wantedRows = fields.wantedRows;
    job.templateId = template?.id ?? null;
    job.rowsError = null;
    job.detailsRev = (job.detailsRev ?? 0) + 1;
    await hub.setPublishPlan(id, fields.publishPlan);
  }

  return { list, save, remove, apply };
}
