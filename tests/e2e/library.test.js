// The library in the real window of the test build, signed in against the service double over
// loopback HTTPS: the finished videos the double holds are listed newest first, typing in the
// search asks the service once the typing pauses and narrows the list, and the posters load
// from the double's own address under the page's image policy, with no policy violation.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { createServiceDouble } from '../double/index.js';
import { waitFor } from './support/app.js';
import { pageTrouble, watchPage } from './support/page-watch.js';
import { pageHelpers, startSignedIn } from './support/signed-in.js';

// A poster made at test time: a 320 × 180 gradient as a JPEG.
const poster = () => execFileSync('ffmpeg', ['-hide_banner', '-v', 'error', '-f', 'lavfi', '-i', 'gradients=s=320x180:c0=0x1f4f6f:c1=0xd09030',
  '-frames:v', '1', '-f', 'mjpeg', 'pipe:1'], { maxBuffer: 4 * 1024 * 1024 });

const TITLES = ['Culto del domingo', 'Ensayo del coro', 'Noticias de la semana'];
const LIST = 'GET /apps/:slug/videos';

describe('the library in the real window', () => {
  let session;
  let h;
  let ids;

  // The cards shown: id, title and the poster's state.
  const cards = () => h.script(`return [...document.querySelectorAll('#videos .ds-video')].map((card) => {
      const img = card.querySelector('img');
      return { id: card.dataset.id, title: card.querySelector('.ds-video-title').textContent,
        src: img?.src ?? null, loaded: Boolean(img?.complete && img.naturalWidth > 0), width: img?.naturalWidth ?? 0 };
    });`);

  before(async () => {
    const double = createServiceDouble({ mediaHost: '127.0.0.1' });
    const jpeg = poster();
    ids = double.seedVideos('radio-sur', [
      { title: TITLES[0], published: true, poster: jpeg, durationSec: 3605 },
      { title: TITLES[1], poster: jpeg, durationSec: 95 },
      { title: TITLES[2], published: true, durationSec: 600 },
    ]);
    session = await startSignedIn({ double, prefix: 'mirelo-library-' });
    h = pageHelpers(session.app);
    await watchPage(session.app);
  });
  after(async () => {
    await session?.close();
  });

  it('lists the double\'s videos with their posters, and the search narrows the list', async () => {
    const { app, double, server } = session;
    await h.click('button[data-tab="library"]');
    await waitFor('the three videos', async () => (await cards()).length === 3);
    const shown = await cards();
    // Newest first: the last one seeded is on top.
    assert.deepEqual(shown.map((c) => c.title), [...TITLES].reverse());
    assert.deepEqual(shown.map((c) => c.id), [...ids].reverse());

    // Both posters load from the double's media origin at their size (a poster that fails is
    // replaced by the film sign); the video without one shows the sign from the start.
    const loaded = async () => (await cards()).filter((c) => c.loaded);
    await waitFor('the two posters to load', async () => (await loaded()).length === 2);
    const posters = await loaded();
    assert.deepEqual(posters.map((c) => c.id), [ids[1], ids[0]]);
    for (const card of posters) assert.ok(card.src.startsWith(`${server.mediaOrigin}/media/${card.id}/poster.jpg?`), card.src);
    assert.deepEqual(posters.map((c) => c.width), [320, 320]);
    const served = double.requestsFor('GET /media/:id/*').filter((r) => r.status === 200).map((r) => r.params.id);
    assert.deepEqual([...new Set(served)].sort(), [ids[0], ids[1]].sort());

    // Typing asks once the typing pauses, not once per key.
    double.clearRequests();
    const typed = Date.now();
    await app.driver.findElement({ css: '#search' }).sendKeys('coro');
    await waitFor('the narrowed list', async () => {
      const now = await cards();
      return now.length === 1 && now[0].title === TITLES[1];
    });
    const asked = double.requestsFor(LIST);
    assert.equal(asked.length, 1, `list requests: ${asked.map((r) => JSON.stringify(r.query)).join(' | ')}`);
    assert.equal(asked[0].query.q, 'coro');
    assert.ok(asked[0].start - typed >= 300, `asked ${asked[0].start - typed} ms after typing began`);
    assert.equal((await cards())[0].loaded, true);

    // Emptying the search brings every video back.
    await h.script(`const search = document.getElementById('search');
      search.value = '';
      search.dispatchEvent(new Event('input', { bubbles: true }));`);
    await waitFor('the whole list again', async () => (await cards()).length === 3);

    assert.deepEqual(await pageTrouble(app), []);
  });
});
