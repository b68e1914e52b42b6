// What a job's record and its details share across the queue, the details autosave and the
// templates: the job statuses that decide what may change, the queue's messages, the service
// video a job uses, and the limits and rules of titles, descriptions and tags. It imports none
// of those sections, so each of them can import it.

import { NOT_A_FILE } from './media.js';

// Work waiting for processing or going through it.
export const ACTIVE = ['queued', 'converting', 'uploading', 'finalizing'];
// Trim, cover, template and subtitles may still change.
export const EDITABLE = ['draft', 'cancelled'];

export const QUEUE_MESSAGES = {
  noApp: 'Elige primero una app',
  notFound: 'Video no encontrado en la cola',
  noTitle: 'Escribe un título',
  notAFile: NOT_A_FILE,
  stillSaving: 'Todavía se está guardando el original. Espera o cancela el respaldo.',
  readyKept: 'Ese video ya quedó listo en Mirelo, así que no se borró. Está en la Biblioteca.',
};

// A full disk as the system words it ("No space left on device"), said in the person's words.
export const DISK_FULL = 'Falta espacio en disco';
export const isDiskFull = (err) => /No space left on device|ENOSPC/i.test(String(err?.message ?? err));

// The service video a job can still use: none once the service rejected it.
export function remoteId(job) {
  if (job?.remote) return job.remote.rejected ? null : job.remote.id;
  return job?.videoId ?? null;
}

// Lengths count UTF-16 code units, as the web view's text fields do.
export const MAX_TITLE = 120;
export const MAX_DESCRIPTION = 2000;
export const MAX_TAGS = 10;
export const MAX_TAG_LENGTH = 30;

// The tag as the service keeps it: single blanks, no leading number signs,
// at most 30 characters.
export function cleanTag(value) {
  let tag = String(value ?? '').replace(/\s+/g, ' ').trim();
  tag = tag.replace(/^(#\s*)+/, '');
  return tag.slice(0, MAX_TAG_LENGTH).trim();
}

// Capitals do not make another tag; accents do.
export function sameTag(a, b) {
  return String(a).localeCompare(String(b), 'es', { sensitivity: 'accent' }) === 0;
}

// The list followed by the tags written in the text (comma-separated), without
// repeats and without passing MAX_TAGS. The given list is left alone.
export function addTags(tags, text) {
  const out = Array.isArray(tags) ? [...tags] : [];
  for (const piece of String(text ?? '').split(',')) {
    const tag = cleanTag(piece);
    if (!tag || out.length >= MAX_TAGS) continue;
    if (out.some((known) => sameTag(known, tag))) continue;
    out.push(tag);
  }
  return out;
}
