// A signed-in hub on the service double in process with one video drawer, for the drawer's
// and the share tab's page tests.
import { createLibrary } from '../../src/core/library.js';
import { Studio } from '../../src/core/studio.js';
import { createVideoDrawer } from '../../src/screens/library/video-drawer.js';
import { createServiceDouble } from '../double/index.js';
import { createFakePlatform } from './fake-platform.js';

const SEED = 'ana@mirelo.test';
export const SLUG = 'radio-sur';
const PATCH = 'PATCH /apps/:slug/videos/:id';

export const settle = async () => {
  for (let i = 0; i < 40; i += 1) await new Promise((resolve) => setImmediate(resolve));
};

/** A signed-in hub on the double, one drawer and what it reported. */
export async function setupDrawer({ videos = [{ title: 'Culto' }], flags = {}, subtitles, overrides = {} } = {}) {
  const double = createServiceDouble();
  const ids = double.seedVideos(SLUG, videos);
  const { platform, host } = createFakePlatform({ double, overrides });
  const studio = new Studio({ platform, base: platform.apiBase });
  await studio.load();
  await studio.sendCode(SEED);
  await studio.verifyCode(SEED, double.otpFor(SEED));
  Object.assign(studio.state.apps.find((app) => app.slug === SLUG), {
    scheduleEnabled: true, tagsEnabled: true, subtitlesEnabled: true, statsEnabled: true, ...flags,
  });
  studio.state.appSlug = SLUG;
  const library = createLibrary(studio);
  const changes = [];
  const removed = [];
  const gone = [];
  const drawer = createVideoDrawer({
    studio, platform, library,
    subtitles: subtitles ?? { mount: async () => {} },
    onChange: (video) => changes.push(video),
    onRemoved: (id) => removed.push(id),
    onGone: async () => { gone.push('gone'); },
  });
  const { el } = drawer;
  const record = async (id) => (await library.list(SLUG)).videos.find((v) => v.id === id);
  const q = (selector) => el.querySelector(selector);
  const tab = (label) => [...el.querySelectorAll('[role="tab"]')].find((b) => b.textContent === label);
  const openOn = async (index = 0) => {
    drawer.open(SLUG, await record(ids[index]));
    await settle();
  };
  return {
    double, ids, studio, platform, host, library, drawer, el, changes, removed, gone, record, q, tab, openOn,
    errorLine: () => q('.drawer-error'),
    notice: () => document.getElementById('notice').textContent,
    modes: () => Object.fromEntries([...el.querySelectorAll('.publish [role="radio"]')]
      .map((b) => [b.dataset.value, { checked: b.getAttribute('aria-checked') === 'true', disabled: b.disabled, hidden: b.hidden }])),
    patches: () => double.requestsFor(PATCH).map((r) => JSON.parse(r.bodyText)),
  };
}

