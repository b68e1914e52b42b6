// The real uploads panel inside the page's own uploads markup, painted by a real hub from
// sample jobs in several states. The hub's platform answers nothing (no host here): the
// panel's background fetches fail quietly, as they do without a connection, and the apps'
// rows, templates and usage are filled in beforehand.
import { newJob } from '../core/queue.js';
import { Studio } from '../core/studio.js';
import { setupQueue } from '../screens/uploads/queue-view.js';
import { h } from '../ui/dom.js';

/** Sheets the panel needs besides the gallery's. */
export const QUEUE_SHEETS = ['styles.css', 'shell.css', 'screens.css'];

const SLUG = 'radio';
const GIB = 1024 ** 3;
const PROBE = { durationSec: 2892, width: 1920, height: 1080, fps: 30, hasAudio: true, videoCodec: 'h264' };
const CONVERSION = {
  renditions: [{ name: '1080p' }, { name: '720p' }, { name: '360p' }],
  files: [{ path: 'master.m3u8', size: 2_000 }, { path: '1080p/seg_00001.ts', size: 480_000_000 }],
  segmentSec: 6,
  encoder: 'libx264',
};

// A job as the queue makes it, then as the sample needs it.
function job(id, fields) {
  const path = `/home/marta/Videos/${fields.fileName}`;
  const stat = { size: 2.1 * GIB, mtimeMs: Date.parse('2025-03-16T14:00:00Z') };
  return { ...newJob({ id, appSlug: SLUG, path, stat, probe: PROBE }), ...fields };
}

const JOBS = [
  job('m1', { title: 'Estudio bíblico: Romanos 8', fileName: 'estudio_romanos.mp4', tags: ['estudio'] }),
  job('m2', { title: 'Culto de domingo', fileName: 'culto_domingo.mov', status: 'converting', sourceBytes: 4.3 * GIB }),
  job('m3', { title: 'Coro de jóvenes', fileName: 'coro.mp4', status: 'queued' }),
  job('m4', {
    title: 'Anuncios de la semana', fileName: 'anuncios.mp4', status: 'error', errorStage: 'uploading',
    error: 'Sin conexión con Mirelo: timeout', conversion: CONVERSION,
  }),
  job('m5', {
    title: 'Bautizos de marzo', fileName: 'bautizos.mp4', status: 'done', conversion: CONVERSION, videoId: 'v5',
    remote: { id: 'v5' }, published: true, subtitleBytes: 4200,
  }),
];

// Every call to the host fails as it would without one.
function noHost() {
  const known = {
    apiBase: 'https://mirelo.tv/api/studio/v1',
    subtitleStatus: async () => ({ engine: true, model: true }),
    // Answered in place by the real platform, as a path.
    workDir: (name) => `/galeria/${name}`,
  };
  return new Proxy(known, {
    get(target, name) {
      if (name in target) return target[name];
      if (name === 'then') return undefined;
      return async () => {
        throw new Error('Sin anfitrión en la galería');
      };
    },
  });
}

async function loadPage(url) {
  const page = await fetch(url);
  if (!page.ok) throw new Error(`No se pudo leer ${url}`);
  return new DOMParser().parseFromString(await page.text(), 'text/html');
}

function sampleHub() {
  const platform = noHost();
  const studio = new Studio({ platform, base: platform.apiBase });
  studio.state.user = { email: 'marta@iglesia.test', name: 'Marta' };
  studio.state.appSlug = SLUG;
  studio.state.apps = [{
    slug: SLUG, name: 'Radio Vida Nueva', role: 'owner', timezone: 'America/Santiago',
    originalsEnabled: true, templatesEnabled: true, scheduleEnabled: true, subtitlesEnabled: true, tagsEnabled: true,
  }];
  studio.state.jobs = structuredClone(JOBS);
  studio.usages.set(SLUG, { quotaBytes: 25 * GIB, bytesStored: 12.4 * GIB, bytesOriginals: 4 * GIB });
  studio.galleries.set(SLUG, [{ id: 'r1', title: 'Destacados' }, { id: 'r2', title: 'Cultos' }]);
  studio.templateLists.set(SLUG, [{ id: 't1', name: 'Culto de domingo' }, { id: 't2', name: 'Estudio bíblico' }]);
  studio.tagLists.set(SLUG, ['culto', 'estudio', 'jóvenes']);
  studio.progress.set('m2', {
    fraction: 0.46, step: '720p', etaSec: 95, encoder: 'libx264', hardware: false,
    renditions: [
      { name: '1080p', width: 1920, height: 1080, fraction: 1, speed: null },
      { name: '720p', width: 1280, height: 720, fraction: 0.38, speed: 3.2 },
      { name: '360p', width: 640, height: 360, fraction: 0, speed: null },
    ],
  });
  return studio;
}

/** The mock-up; once the page's markup came and the panel painted, `data-ready` is set. */
export function mockQueue({ pageUrl = new URL('index.html', location.href).href } = {}) {
  const frame = h('div', { class: 'queue-mock' }, h('h2', {}, 'Subidas'));
  loadPage(pageUrl).then(
    (doc) => {
      const panel = document.importNode(doc.getElementById('tab-upload'), true);
      const template = document.importNode(doc.getElementById('job-template'), true);
      frame.append(panel, template);
      const studio = sampleHub();
      const view = setupQueue({
        studio,
        platform: studio.platform,
        subtitles: { ensureModel: async () => true, edit: async () => {} },
        root: frame,
        toast: () => {},
      });
      studio.onChange = () => view.render();
      view.render();
      frame.dataset.ready = 'true';
    },
    (err) => {
      frame.append(h('p', { class: 'error' }, err.message));
      frame.dataset.ready = 'true';
    },
  );
  return frame;
}
