// The real "Biblioteca" section inside the frame, listing sample videos through a stand-in hub
// that answers from memory and sends nothing. Posters are drawn here and handed over as blob
// addresses, which the page's image policy allows.
import { setupLibrary } from '../screens/library/library-view.js';
import { h } from '../ui/dom.js';
import { mockFrame } from './mock-app.js';

const SLUG = 'radio';
const PAGE = 6;
const DAY = 86_400_000;
const START = Date.UTC(2025, 2, 16, 15);

const SAMPLES = [
  ['Culto de domingo: la esperanza que no falla', 'ready', { published: true }, 5050, ['culto', 'domingo'], ['#1d4e5f', '#bff376']],
  ['Estudio bíblico: Romanos 8, la vida en el Espíritu y la esperanza de la creación', 'ready', { publishAt: '2025-03-22T22:00:00Z' }, 2912, ['estudio'], ['#3b2a5f', '#f0a92e']],
  ['Conectados, programa juvenil', 'uploading', {}, 1925, ['jóvenes'], null],
  ['Noche de alabanza en vivo', 'ready', {}, 3767, ['alabanza'], ['#5f1d2a', '#8fc743']],
  ['Anuncios de la semana', 'failed', { reason: 'Falta 720p/seg_00002.ts' }, 95, [], null],
  ['Entrevista: misiones en el sur', 'ready', { published: true }, 1410, ['misiones'], ['#24425f', '#cdf98f']],
  ['Culto de oración del miércoles', 'ready', { published: true }, 3320, ['culto'], null],
];

// A 16:9 picture of two colours with a light band, as a blob address.
async function poster([from, to]) {
  const canvas = h('canvas', { width: 320, height: 180 });
  const paint = canvas.getContext?.('2d');
  if (!paint || typeof canvas.toBlob !== 'function') return undefined;
  const fill = paint.createLinearGradient(0, 0, 320, 180);
  fill.addColorStop(0, from);
  fill.addColorStop(1, to);
  paint.fillStyle = fill;
  paint.fillRect(0, 0, 320, 180);
  paint.fillStyle = 'rgba(255, 255, 255, 0.18)';
  paint.fillRect(0, 118, 320, 26);
  const blob = await new Promise((resolve) => { canvas.toBlob(resolve, 'image/png'); });
  return blob ? URL.createObjectURL(blob) : undefined;
}

async function sampleVideos() {
  return Promise.all(SAMPLES.map(async ([title, status, extra, durationSec, tags, colours], i) => ({
    id: `m${i + 1}`,
    title,
    status,
    published: false,
    publishAt: null,
    reason: null,
    durationSec,
    tags,
    createdAt: new Date(START - i * 3 * DAY).toISOString(),
    posterUrl: colours ? await poster(colours) : null,
    ...extra,
  })));
}

function stand(videos) {
  const matches = (video, { q = '', status = '', tag = '' }) => {
    if (q && !video.title.toLocaleLowerCase('es').includes(q.toLocaleLowerCase('es'))) return false;
    if (tag && !video.tags.includes(tag)) return false;
    if (!status) return true;
    if (status === 'failed' || status === 'uploading') return video.status === status;
    if (video.status !== 'ready') return false;
    if (status === 'published') return video.published;
    if (status === 'scheduled') return !video.published && Boolean(video.publishAt);
    return !video.published && !video.publishAt;
  };
  return {
    state: { appSlug: SLUG, apps: [{ slug: SLUG, name: 'Radio Vida Nueva' }] },
    platform: {},
    authorized: (fn) => fn(),
    api: {
      async listVideos(slug, filters = {}) {
        const all = (await videos).filter((video) => matches(video, filters));
        const start = Number(filters.cursor ?? 0);
        const page = all.slice(start, start + PAGE);
        return { videos: page, nextCursor: start + PAGE < all.length ? String(start + PAGE) : null };
      },
    },
    enabled: () => true,
    tagsEnabled: () => true,
    loadTags: async () => ['culto', 'domingo', 'estudio', 'jóvenes', 'alabanza', 'misiones'],
    zone: () => 'America/Santiago',
  };
}

export function mockLibrary() {
  const studio = stand(sampleVideos());
  const page = h('div', { class: 'g-page g-library' });
  const view = setupLibrary({ studio, platform: studio.platform, root: page, onUpload: () => {} });
  view.refresh(SLUG).catch(() => {});
  return mockFrame({ current: 'library', trayOptions: {}, content: page });
}
