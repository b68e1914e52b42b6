// The seven stages a video goes through, as the uploads panel shows them: each stage's state,
// message and bar from the job record and the latest progress records, and the texts around
// them (headline, queue line, quality rows, encoder line, failures). Data only, no page.

import { formatBytes } from './hls.js';
import { isHardwareEncoder } from './media.js';
import { scheduleLabel } from './schedule.js';
import { clipDuration } from './trim.js';

export const STAGE_TITLES = {
  analyze: 'Analizando',
  convert: 'Convirtiendo',
  images: 'Portada y miniaturas',
  upload: 'Subiendo a Mirelo',
  original: 'Guardando el original (respaldo)',
  verify: 'Verificando en Mirelo',
  ready: 'Listo',
};

export const QUALITY_USE = {
  '1080p': 'para TV',
  '720p': 'para teléfonos y tablets',
  '360p': 'para conexiones lentas',
};

export const OFFLINE_MESSAGE = 'Esperando conexión… Studio sigue solo cuando vuelva internet.';

export const STAGE_TEXTS = {
  preparing: 'Preparando tu video…',
  images: 'Sacamos la portada y las miniaturas para adelantar el video.',
  subtitlesTitle: 'Subtítulos',
  subtitles: 'Escribiendo los subtítulos en este computador.',
  connecting: 'Conectando con Mirelo…',
  backupLater: 'Se guardará cuando las calidades estén arriba.',
  backupPreparing: 'Preparando el respaldo…',
  backupHint: 'Puede seguir en segundo plano. No cierres Studio.',
  backupStored: (bytes) => `Respaldo guardado (${formatBytes(bytes)}).`,
  verify: 'Mirelo revisa que todo haya llegado bien. Toma unos segundos.',
  published: '¡Publicado! Ya se puede ver en tu app y tu TV.',
  scheduled: (label) => `¡Listo! Se publicará solo: ${label}.`,
  hidden: '¡Listo! Tu video está en Mirelo, todavía oculto. Publícalo cuando quieras.',
};

const HUMAN = {
  convert: 'No pudimos convertir este archivo. Puede estar dañado o en un formato poco común.',
  offline: 'Se cortó la conexión. Revisa internet y reintenta.',
};

const THUMBS_STEP = 'miniaturas';
const SUBTITLES_STEP = 'subtitles';

export const joinText = (parts) => parts.filter((part) => part !== null && part !== undefined && part !== '').join(' · ');

const decimal = new Intl.NumberFormat('es-CL', { maximumFractionDigits: 1 });

export function shortEta(seconds) {
  if (seconds === null || seconds === undefined || !Number.isFinite(seconds)) return 'calculando…';
  const m = Math.max(1, Math.round(seconds / 60));
  if (m < 60) return `~${m} min`;
  return `~${Math.floor(m / 60)} h ${m % 60} min`;
}

export function clock(sec) {
  const s = Math.round(sec);
  if (s < 60) return `${s} s`;
  const h = Math.floor(s / 3600);
  const m = Math.floor(s / 60) % 60;
  return h > 0 ? `${h} h ${m} min` : `${m} min ${s % 60} s`;
}

export function times(speed) {
  return speed ? `${decimal.format(speed)}×` : '';
}

export function megabytesPerSecond(bps) {
  return bps ? `${decimal.format(bps / 1_000_000)} MB/s` : '';
}

export function encoderLabel(encoder, speed) {
  if (!encoder) return '';
  return joinText([isHardwareEncoder(encoder) ? 'GPU activa' : 'Con el procesador', times(speed)]);
}

export function encoderTag(progress) {
  const encoder = progress?.encoder;
  const rows = Array.isArray(progress?.renditions) ? progress.renditions : [];
  const running = rows.find((row) => !(row.fraction >= 1) && row.speed);
  return { hardware: Boolean(encoder) && isHardwareEncoder(encoder), text: encoderLabel(encoder, running?.speed) };
}

export function qualityRows(progress) {
  const rows = Array.isArray(progress?.renditions) ? progress.renditions : [];
  return rows.map(({ name, fraction, speed }) => {
    let detail = 'en espera';
    if (fraction >= 1) detail = 'lista';
    else if (fraction > 0 || speed) detail = `${Math.floor((fraction || 0) * 100)} %`;
    return { name, use: QUALITY_USE[name] ?? '', fraction, detail };
  });
}

export function humanError(message) {
  const text = message === null || message === undefined ? '' : String(message);
  if (text.startsWith('ffmpeg falló') || text.startsWith('ffprobe falló')) return { message: HUMAN.convert };
  if (text.startsWith('Sin conexión') || ['fetch failed', 'Failed to fetch', 'Load failed'].some((s) => text.includes(s))) {
    return { message: HUMAN.offline };
  }
  return { message: text };
}

export function headline({ step, steps, title, percent, etaSec, state }) {
  const head = `Paso ${step} de ${steps}: ${title}`;
  if (state === 'error') return joinText([head, 'se detuvo']);
  if (state === 'waiting') return joinText([head, `${percent} %`, 'esperando conexión']);
  return joinText([head, `${percent} %`, shortEta(etaSec)]);
}

export function queuedText(after) {
  return after ? `En cola · empieza cuando termine «${after}»` : 'En cola · empieza en un momento';
}

// The index of the stage a job stands at: 0 analyze ... 6 ready, 7 past the last one.
export function standing(job, progress) {
  const status = job?.status === 'error' ? job.errorStage : job?.status;
  if (status === 'converting') return [THUMBS_STEP, SUBTITLES_STEP].includes(progress?.step) ? 2 : 1;
  if (status === 'uploading') return 3;
  if (status === 'finalizing') return 5;
  if (status === 'done') return 7;
  return job?.conversion && job?.status === 'queued' ? 3 : 1;
}

function analysisLine(job) {
  const probe = job?.probe ?? {};
  return joinText([
    `Duración ${clock(probe.durationSec ?? 0)}`,
    job?.trim ? `se subirá ${clock(clipDuration(job))}` : '',
    probe.width && probe.height ? `${probe.width}×${probe.height}` : '',
    probe.hasAudio ? 'con audio' : 'sin audio',
    `pesa ${formatBytes(job?.sourceBytes)}`,
  ]);
}

// `originals`: whether the job's app keeps originals at all; a backup asked for under an app
// without them never runs, so it is no stage of this video.
function backupStage(job, backupProgress, waiting, originals) {
  const stage = { key: 'original', title: STAGE_TITLES.original };
  const record = job?.original;
  if (!record) {
    if (job?.keepOriginal && originals && job.status !== 'done') return { ...stage, state: 'pending', message: STAGE_TEXTS.backupLater };
    return { ...stage, state: 'skipped', message: '' };
  }
  switch (record.status) {
    case 'pending':
    case 'uploading': {
      const p = backupProgress;
      const message = p
        ? joinText([
            `parte ${Math.min((p.partsDone ?? 0) + 1, p.parts)} de ${p.parts}`,
            `${formatBytes(p.sentBytes)} de ${formatBytes(p.totalBytes)}`,
            megabytesPerSecond(p.speedBps),
          ])
        : STAGE_TEXTS.backupPreparing;
      const active = { ...stage, state: 'active', message, fraction: p ? p.fraction ?? null : null, hint: STAGE_TEXTS.backupHint, waiting: false };
      return waiting ? { ...active, waiting: true, message: OFFLINE_MESSAGE } : active;
    }
    case 'stored':
      return { ...stage, state: 'done', message: STAGE_TEXTS.backupStored(record.bytes) };
    case 'failed':
      return { ...stage, state: 'error', message: humanError(record.error).message, retry: !record.permanent };
    case 'cancelled':
      return { ...stage, state: 'skipped', message: '' };
    default:
      return { ...stage, state: 'pending', message: STAGE_TEXTS.backupLater };
  }
}

function readyStage(job, zone) {
  const stage = { key: 'ready', title: STAGE_TITLES.ready };
  if (job?.status !== 'done') return { ...stage, state: 'pending', message: '' };
  let message = STAGE_TEXTS.hidden;
  if (job.published) message = STAGE_TEXTS.published;
  else if (job.publishAt) message = STAGE_TEXTS.scheduled(scheduleLabel(job.publishAt, zone));
  return { ...stage, state: 'done', message };
}

function activeMessage(key, progress) {
  switch (key) {
    case 'convert':
      return progress ? '' : STAGE_TEXTS.preparing;
    case 'images':
      return progress?.step === SUBTITLES_STEP ? STAGE_TEXTS.subtitles : STAGE_TEXTS.images;
    case 'upload':
      return progress
        ? joinText([
            `${progress.filesDone} de ${progress.filesTotal} archivos`,
            `${formatBytes(progress.sentBytes)} de ${formatBytes(progress.totalBytes)}`,
            megabytesPerSecond(progress.speedBps),
          ])
        : STAGE_TEXTS.connecting;
    default:
      return STAGE_TEXTS.verify;
  }
}

// The stage's own bar. The conversion record's fraction spans the whole conversion, so it says
// nothing of the poster and thumbnails; verification has no amount to tell.
function activeFraction(key, progress) {
  if (!progress || key === 'verify') return null;
  if (key === 'images' && progress.step !== SUBTITLES_STEP) return null;
  return typeof progress.fraction === 'number' ? progress.fraction : null;
}

export function stages(job, progress, originalProgress, waiting = {}, zone, { originals = true } = {}) {
  const at = standing(job, progress);
  const idle = job?.status === 'draft' || job?.status === 'cancelled';
  const list = [{ key: 'analyze', title: STAGE_TITLES.analyze, state: 'done', message: analysisLine(job) }];
  ['convert', 'images', 'upload'].forEach((key, i) => list.push(stepStage(key, i + 1)));
  list.push(backupStage(job, originalProgress, Boolean(waiting.original), originals));
  list.push(stepStage('verify', 5));
  list.push(readyStage(job, zone));
  return list;

  function stepStage(key, i) {
    let stage = { key, title: STAGE_TITLES[key] };
    if (key === 'images' && i === at && progress?.step === SUBTITLES_STEP) stage.title = STAGE_TEXTS.subtitlesTitle;
    if (idle || i > at) return { ...stage, state: 'pending', message: '' };
    if (i < at) return { ...stage, state: 'done', message: '' };
    if (job.status === 'error') return { ...stage, state: 'error', message: humanError(job.error).message, retry: true };
    if (job.status === 'queued') return { ...stage, state: 'pending', message: '' };
    stage = { ...stage, state: 'active', message: activeMessage(key, progress), fraction: activeFraction(key, progress) };
    if (waiting.job) stage = { ...stage, waiting: true, message: OFFLINE_MESSAGE };
    return stage;
  }
}
