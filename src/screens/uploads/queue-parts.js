// What the uploads panel's parts share: the status chips and texts, which buttons and offers a
// job shows, and the background fetches the panel shares.

import { formatBytes } from '../../core/hls.js';
import { ACTIVE, EDITABLE } from '../../core/job-fields.js';

/** The status chip of each job status. */
export const STATUS = Object.freeze({
  draft: 'Por revisar',
  queued: 'En cola',
  converting: 'Convirtiendo',
  uploading: 'Subiendo',
  finalizing: 'Verificando',
  done: 'Listo',
  error: 'Error',
  cancelled: 'Cancelado',
});

const SAVING_ORIGINAL = ['pending', 'waiting', 'uploading'];
const CANCELLABLE = ['queued', 'converting', 'uploading'];

/** How long a first press of "Cancelar" stays armed. */
export const CANCEL_ARMED_MS = 6000;
/** After a failed background fetch, how long before the panel asks again. */
export const RETRY_MS = 30_000;

export const QUEUE_TEXTS = Object.freeze({
  cancel: 'Cancelar',
  cancelArmed: 'Sí, cancelar y perder lo avanzado',
  start: 'Convertir y subir',
  retry: 'Reintentar',
  remove: 'Quitar',
  discard: 'Descartar',
  pickFirst: 'Elegir videos',
  pickMore: 'Agregar videos',
  saved: 'Datos guardados',
  savedLater: 'Datos guardados. Se envían junto con el video.',
  template: 'Plantilla',
  noTemplate: 'Sin plantilla',
  rowsLater: 'Al terminar se agregará a las filas de la plantilla.',
  subsWanted: 'Generar subtítulos en español (automáticos)',
  subsReview: 'Revisar subtítulos',
  subsAdd: 'Agregar subtítulos (.vtt)',
  subsIncluded: 'Subtítulos en español incluidos. Revísalos: pueden tener errores.',
  tooBig: 'Supera el máximo de 50 GB por archivo.',
  noRoom: 'No te alcanza el espacio. El video se puede subir igual.',
  keepWhy: 'Es un respaldo del video tal como lo grabaste, para volver a convertirlo o descargarlo más adelante.',
});

/** The chip of a job: its status, or what a done job is still doing. */
export function chipText(job) {
  if (job?.status === 'done') {
    if (SAVING_ORIGINAL.includes(job.original?.status)) return 'Respaldando';
    if (job.published) return 'Publicado';
  }
  return STATUS[job?.status] ?? '';
}

/**
 * The job to select after a change of the queue: the selected one stays unless jobs were just
 * added and it is not a draft; else the first added draft, the first draft, the first job not
 * done, the first job, or none.
 */
export function chooseSelection(jobs, selected, added = []) {
  const list = Array.isArray(jobs) ? jobs.filter(Boolean) : [];
  const current = list.find((job) => job.id === selected);
  if (current && !(added.length > 0 && current.status !== 'draft')) return current.id;
  const pick = list.find((job) => added.includes(job.id) && job.status === 'draft')
    ?? list.find((job) => job.status === 'draft')
    ?? list.find((job) => job.status !== 'done')
    ?? list[0];
  return pick?.id ?? null;
}

/**
 * Which buttons a job shows. `publishNow`: the person chose "now" after the job was done;
 * `waiting`: its run waits for the network.
 */
export function buttonsFor(job, { publishNow = false, waiting = false } = {}) {
  const status = job?.status;
  const done = status === 'done';
  const publish = done && !job.published && (publishNow || job.publishPlan?.mode === 'now');
  const saving = done && SAVING_ORIGINAL.includes(job.original?.status);
  const failed = status === 'error' || status === 'cancelled';
  return {
    start: EDITABLE.includes(status),
    startText: status === 'draft' ? QUEUE_TEXTS.start : QUEUE_TEXTS.retry,
    saveNow: ACTIVE.includes(status) || (saving && !publish),
    publishNow: publish,
    // A finalize that waits for the network may wait for long: it can be ended too.
    cancel: CANCELLABLE.includes(status) || (status === 'finalizing' && waiting),
    remove: status === 'draft' || failed || (publish && !saving),
    removeText: failed ? QUEUE_TEXTS.discard : QUEUE_TEXTS.remove,
    finish: done && !publish && !saving,
    links: done,
  };
}

/** The question and the reason of the backup offer. */
export function offerTexts(offer) {
  const rest = offer.remaining === null || offer.remaining === undefined
    ? ''
    : ` (te quedan ${formatBytes(offer.remaining)})`;
  const question = `¿Guardar también el archivo original? Ocupará ${formatBytes(offer.bytes)} de tu espacio${rest}.`;
  let why = QUEUE_TEXTS.keepWhy;
  if (offer.tooBig) why = QUEUE_TEXTS.tooBig;
  else if (offer.noSpace) why = QUEUE_TEXTS.noRoom;
  return { question, why };
}

// One background fetch per key at a time; after a failure the key is asked again only
// `retryMs` later, so a failing service is not asked on every state event.
export function fetchOnce({ load, onLoaded, timers, retryMs = RETRY_MS }) {
  const marks = new Set();
  return {
    want(key) {
      if (marks.has(key)) return false;
      marks.add(key);
      Promise.resolve()
        .then(() => load(key))
        .then(
          (value) => {
            marks.delete(key);
            onLoaded(key, value);
          },
          () => {
            timers.setTimeout(() => marks.delete(key), retryMs);
          },
        );
      return true;
    },
  };
}

// A job whose stages are still moving: its changes are told even while it has no card.
export function live(job) {
  return ACTIVE.includes(job.status) || (job.status === 'done' && SAVING_ORIGINAL.includes(job.original?.status));
}
