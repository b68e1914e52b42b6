// A bare MPEG video stream keeps no length, so adding one counts its pictures with ffprobe: on the
// real host (the test build's command pipe, real ffprobe), a stream followed by gigabytes of
// zeros, as a download left half-done by a client that pre-allocates its file, is read within a
// bounded memory and refused, and the add's cancel ends the count.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import { copyFileSync, readFileSync, statSync, truncateSync } from 'node:fs';
import { join } from 'node:path';
import { promisify } from 'node:util';

import { NOT_VIDEO } from '../../../src/core/media.js';
import { hostPlatformSkip, hostWithFolder, signedInStudio } from '../../support/host-platform.js';
import { PATIENCE_MS, childrenOf, pause, until, within } from '../../support/pipeline-road.js';

const skip = hostPlatformSkip() ?? false;
const exec = promisify(execFile);
const MIB = 1024 * 1024;
// The host lets an ffprobe hold 512 MiB of data; its peak resident size adds the program's own
// code and libraries (about 60 MiB of Debian's build).
const PROBE_MEMORY_BOUND = 640 * MIB;
// Twice that bound of zeros: without a bound ffprobe would hold them all.
const ZEROS_SIZE = 2 * PROBE_MEMORY_BOUND;

let host;
let src;
let clip;

// ffprobe runs of the host, with their command lines: [{ pid, args }].
function probesOf(pid) {
  const found = [];
  for (const child of childrenOf(pid)) {
    if (child.name !== 'ffprobe') continue;
    try {
      found.push({ pid: child.pid, args: readFileSync(`/proc/${child.pid}/cmdline`, 'utf8').split('\0') });
    } catch {
      // Ended meanwhile.
    }
  }
  return found;
}

// The kernel's record of a process's peak resident memory, in bytes; 0 once it has ended.
function peakMemory(pid) {
  try {
    const line = readFileSync(`/proc/${pid}/status`, 'utf8').split('\n').find((text) => text.startsWith('VmHWM:'));
    return Number(line.split(/\s+/)[1]) * 1024;
  } catch {
    return 0;
  }
}

// Watches every ffprobe of the host until `stop()`: answers the highest peak seen per process.
function watchProbes(pid) {
  const peaks = new Map();
  let watching = true;
  const done = (async () => {
    while (watching) {
      for (const probe of probesOf(pid)) peaks.set(probe.pid, Math.max(peaks.get(probe.pid) ?? 0, peakMemory(probe.pid)));
      await pause(10);
    }
  })();
  return async () => {
    watching = false;
    await done;
    return peaks;
  };
}

// A copy of the clip grown with zeros to `size` bytes: a sparse file, costing no disk.
function withZeros(name, size) {
  const path = join(src, name);
  copyFileSync(clip, path);
  truncateSync(path, size);
  return path;
}

before(async () => {
  if (skip) return;
  ({ host, src } = await hostWithFolder('Videos'));
  // Ten seconds of MPEG-2 at 25 pictures a second, with nothing around it.
  clip = join(src, 'captura.mpg');
  await exec('ffmpeg', [
    '-hide_banner', '-v', 'error', '-y', '-f', 'lavfi', '-i', 'testsrc2=s=320x240:r=25:d=10',
    '-c:v', 'mpeg2video', '-f', 'mpeg2video', clip,
  ]);
});

after(async () => {
  await host?.close();
});

test('a bare stream is measured by its pictures; followed by zeros past the memory bound it is refused', { skip }, async () => {
  const studio = await signedInStudio(host);
  const job = await within(PATIENCE_MS, studio.addFile(clip), 'the clean stream');
  assert.equal(job.probe.container, 'mpegvideo');
  assert.equal(job.probe.durationSec, 10);

  const path = withZeros('descarga.mpg', ZEROS_SIZE);
  assert.ok(statSync(path).blocks * 512 < 16 * MIB, 'the zeros take no disk');
  const stop = watchProbes(host.pid);
  const adding = within(PATIENCE_MS, studio.addFile(path), 'the stream with zeros');
  // The watch ends with the add, however it ends.
  const peaks = [...(await adding.catch(() => {}).then(stop)).values()];
  await assert.rejects(adding, { message: NOT_VIDEO });
  assert.equal(studio.state.jobs.length, 1, 'only the clean stream joined');
  assert.ok(peaks.length > 0, 'its ffprobe runs were seen');
  for (const peak of peaks) {
    assert.ok(peak < PROBE_MEMORY_BOUND, `an ffprobe held ${Math.round(peak / MIB)} MiB`);
  }
});

test('cancelling the add ends the count of a stream with gigabytes of zeros', { skip }, async () => {
  const studio = await signedInStudio(host);
  const path = withZeros('a-medias.mpg', 10 * 1024 * MIB);
  const controller = new AbortController();
  const adding = studio.addFile(path, { signal: controller.signal });
  adding.catch(() => {});
  const counting = await until('the count', () => probesOf(host.pid).find(({ args }) => args.includes('packet=size') && args.includes(path)));
  controller.abort();
  await assert.rejects(within(PATIENCE_MS, adding, 'the cancelled add'), { name: 'AbortError' });
  await until('the count ended', () => !probesOf(host.pid).some((probe) => probe.pid === counting.pid));
  assert.deepEqual(studio.state.jobs, []);
});
