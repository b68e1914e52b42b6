// A signed-in window whose state holds a long queue: the sign-in is done once, then the window
// is launched again on a state.json with the jobs put in, as after months of use.
import { readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { newJob } from '../../../src/core/queue.js';
import { launchApp, waitFor } from './app.js';
import { startSignedIn } from './signed-in.js';

const SLUG = 'radio-sur';
const PROBE = { durationSec: 600, width: 1920, height: 1080, fps: 30, hasAudio: true, videoCodec: 'h264' };

// `count` jobs as a long-used queue holds them: mostly finished videos (a third published),
// one in ten failed, one in fifty still a draft (the first among the first 40 jobs, so that a
// list short enough to be built whole has one too, and with it the side pane).
export function longQueueJobs(count) {
  return Array.from({ length: count }, (_, i) => {
    const id = `largo-${i}`;
    const job = newJob({ id, appSlug: SLUG, path: `/home/ana/Videos/culto_${i + 1}.mp4`, stat: { size: 900_000_000, mtimeMs: 1 }, probe: PROBE });
    job.title = `Culto ${i + 1}`;
    if (i % 50 === 38) return job;
    if (i % 10 === 9) return { ...job, status: 'error', errorStage: 'uploading', error: 'Sin conexión con Mirelo' };
    return { ...job, status: 'done', videoId: `v${i}`, remote: { id: `v${i}` }, published: i % 3 === 0 };
  });
}

// Signs in once; `launch(count)` starts the window on a state with that many jobs (close the
// one before first), `close()` ends the double, the keychain and the home.
export async function signedInHome({ prefix = 'mirelo-long-' } = {}) {
  const session = await startSignedIn({ prefix });
  const statePath = join(session.app.dataDir, 'state.json');
  await waitFor('the signed-in state on disk', () => JSON.parse(readFileSync(statePath, 'utf8')).user);
  await session.app.close();
  return {
    session,
    async launch(count) {
      const state = JSON.parse(readFileSync(statePath, 'utf8'));
      writeFileSync(statePath, JSON.stringify({ ...state, appSlug: SLUG, notifications: false, jobs: longQueueJobs(count) }));
      return launchApp({ env: session.env, home: session.home });
    },
    close: () => session.close(),
  };
}
