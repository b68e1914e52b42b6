// Upload cards in the states people meet, each drawn by the real progress display from the
// page's own `#job-template`, over sample hubs that compute with the real progress model.
// The pictures are painted in the page and sent as JPEG bytes, as the host sends frames.
import { h } from '../ui/dom.js';
import { overall } from '../core/overall.js';
import { createJobCard } from '../screens/uploads/job-card.js';

/** Sheets the cards need besides the gallery's; the gallery drops them on other routes. */
export const JOB_SHEETS = ['styles.css', 'shell.css', 'screens.css'];

const PROBE = { durationSec: 754, width: 1920, height: 1080, fps: 30, hasAudio: true, videoCodec: 'h264' };
const CONVERSION = {
  renditions: [{ name: '1080p' }, { name: '720p' }, { name: '360p' }],
  files: [{ path: 'master.m3u8', size: 2_000 }, { path: '1080p/seg_00001.ts', size: 480_000_000 }],
  segmentSec: 6,
  encoder: 'libx264',
};
const renditions = (f1080, f720, f360, speed) => [
  { name: '1080p', width: 1920, height: 1080, fraction: f1080, speed: f1080 > 0 && f1080 < 1 ? speed : null },
  { name: '720p', width: 1280, height: 720, fraction: f720, speed: f720 > 0 && f720 < 1 ? speed : null },
  { name: '360p', width: 640, height: 360, fraction: f360, speed: null },
];

// [title shown above, job fields, conversion or upload progress, backup progress, options]
const CARDS = [
  ['Borrador', { status: 'draft' }, null, null, {}],
  ['Convirtiendo, esperando el primer cuadro', { status: 'converting' }, {
    fraction: 0.04, step: '1080p', etaSec: null, encoder: 'libx264', hardware: false, renditions: renditions(0.04, 0, 0, 1.8),
  }, null, { open: true, frame: 'never' }],
  ['Convirtiendo con GPU', { status: 'converting', trim: { startSec: 12, endSec: 702 } }, {
    fraction: 0.46, step: '720p', etaSec: 95, encoder: 'h264_vaapi', hardware: true, renditions: renditions(1, 0.38, 0, 4.6),
  }, null, { open: true, frame: 'paint' }],
  ['En cola', { status: 'queued' }, null, null, {}],
  ['Subiendo sin conexión', { status: 'uploading', conversion: CONVERSION }, {
    fraction: 0.62, sentBytes: 298_000_000, totalBytes: 480_000_000, filesDone: 80, filesTotal: 130, speedBps: 0, etaSec: null,
  }, null, { waiting: true }],
  ['Error al subir', { status: 'error', errorStage: 'uploading', error: 'Sin conexión con Mirelo: timeout', conversion: CONVERSION }, null, null, {}],
  ['Guardando el original', {
    status: 'done', conversion: CONVERSION, videoId: 'v1',
    original: { videoId: 'v1', bytes: 1_900_000_000, partSize: 1, parts: 19, done: [], status: 'uploading', error: null },
  }, null, { fraction: 0.37, sentBytes: 703_000_000, totalBytes: 1_900_000_000, speedBps: 11_400_000, partsDone: 7, parts: 19, etaSec: 105 }, {}],
  ['Publicado', { status: 'done', conversion: CONVERSION, published: true, videoId: 'v2' }, null, null, {}],
  ['Listo, oculto, con todas las etapas', { status: 'done', conversion: CONVERSION, videoId: 'v3' }, null, null, { open: true }],
  ['Respaldo fallido', {
    status: 'done', conversion: CONVERSION, videoId: 'v4',
    original: { videoId: 'v4', bytes: 1_900_000_000, partSize: 1, parts: 19, done: [], status: 'failed',
      error: 'El almacenamiento no aceptó el respaldo del original. El video sube igual; reintenta el respaldo más tarde.' },
  }, null, null, {}],
];

// A frame painted in the page: a dusk sky over a stage, as JPEG bytes.
async function paintedFrame() {
  const canvas = h('canvas', { width: 480, height: 270 });
  const g = canvas.getContext('2d');
  const sky = g.createLinearGradient(0, 0, 0, 270);
  sky.addColorStop(0, '#1b3a5c');
  sky.addColorStop(1, '#e59a5b');
  g.fillStyle = sky;
  g.fillRect(0, 0, 480, 270);
  g.fillStyle = '#10202c';
  g.fillRect(0, 200, 480, 70);
  g.fillStyle = '#f4d58d';
  g.beginPath();
  g.arc(360, 90, 34, 0, Math.PI * 2);
  g.fill();
  const blob = await new Promise((done) => canvas.toBlob(done, 'image/jpeg', 0.85));
  return new Uint8Array(await blob.arrayBuffer());
}

function sampleHub(id, fields, progress, backup, { waiting = false, frame = 'never' }) {
  const job = { id, appSlug: 'radio-sur', title: 'Culto de jóvenes · sábado', fileName: 'culto_sabado.mp4', sourceBytes: 1_900_000_000, probe: PROBE, ...fields };
  const progressMap = new Map(progress ? [[id, progress]] : []);
  const backupMap = new Map(backup ? [[id, backup]] : []);
  return {
    state: { jobs: [job] },
    progress: progressMap,
    images: new Map(),
    job: () => job,
    overall: () => overall(job, progressMap.get(id), backupMap.get(id), { job: waiting, original: false }, 'America/Santiago', { originals: true }),
    remaining: () => progress?.etaSec ?? backup?.etaSec ?? null,
    queuedAfter: () => 'Estudio bíblico del miércoles',
    frame: () => (frame === 'paint' ? paintedFrame() : new Promise(() => {})),
    start: async () => {},
    retryOriginal: async () => {},
    cancelOriginal: async () => {},
  };
}

async function loadTemplate(url) {
  const page = await fetch(url);
  if (!page.ok) throw new Error(`No se pudo leer ${url}`);
  const doc = new DOMParser().parseFromString(await page.text(), 'text/html');
  const template = doc.getElementById('job-template');
  if (!template) throw new Error('La página no tiene la plantilla de la tarjeta');
  return template;
}

function sampleCard(template, [title, fields, progress, backup, options], i) {
  const card = document.importNode(template.content.firstElementChild, true);
  // Links, the backup offer and the buttons live in the side pane, not on the card.
  for (const part of card.querySelectorAll('.job-links, .keep, .job-actions')) part.remove();
  const studio = sampleHub(`muestra-${i}`, fields, progress, backup, options);
  const job = studio.job();
  card.dataset.status = job.status;
  card.querySelector('.job-name').textContent = job.title;
  card.querySelector('.file').textContent = `${job.fileName} → Radio Vida Nueva`;
  card.querySelector('.chip').textContent = title;
  card.querySelector('.finish').hidden = true;
  const display = createJobCard({ studio, id: job.id, card, render: () => display.paint(), toast: () => {}, confetti: () => {} });
  if (options.open) {
    card.querySelector('.steps').classList.add('all');
    const toggle = card.querySelector('.steps-toggle');
    toggle.setAttribute('aria-expanded', 'true');
    toggle.textContent = 'Ocultar detalles';
  }
  display.paint();
  return card;
}

// Opens or folds every card's stage list at once, as each card's own toggle does.
function unfoldAll(list) {
  const control = h('button', {
    type: 'button',
    class: 'ds-btn ds-btn-sm ds-btn-secondary',
    'aria-pressed': 'false',
    onClick: () => {
      const open = control.getAttribute('aria-pressed') !== 'true';
      control.setAttribute('aria-pressed', String(open));
      for (const steps of list.querySelectorAll('.steps')) steps.classList.toggle('all', open);
    },
  }, 'Ver todas las etapas');
  return h('div', { class: 'jobs-mock-bar' }, control);
}

/** The mock-up; its cards arrive with the page's template, then `data-ready` is set on it. */
export function mockJobs({ pageUrl = new URL('index.html', location.href).href } = {}) {
  const list = h('ol', { id: 'queue' });
  const frame = h('div', { class: 'jobs-mock' },
    h('div', { id: 'shell-body' },
      h('div', { id: 'shell-content' },
        h('div', { id: 'shell-scroll' },
          h('main', { class: 'jobs-mock-main' }, h('h2', {}, 'Tarjetas de subida'), unfoldAll(list), list)))));
  loadTemplate(pageUrl).then(
    (template) => {
      list.replaceChildren(...CARDS.map((sample, i) => sampleCard(template, sample, i)));
      frame.dataset.ready = 'true';
    },
    (err) => {
      list.replaceChildren(h('li', { class: 'error' }, err.message));
      frame.dataset.ready = 'true';
    },
  );
  return frame;
}
