// A watched folder on the real host: scan_folder lists a real folder through the test build's
// command pipe, a clip made with ffmpeg is copied in while the folder is watched, and once it
// stops growing it joins the queue with the real size and probe. The pipe has no window, so
// the chooser's answer is given here; everything after it is the host's.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import { appendFileSync, mkdirSync, readFileSync, statSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { promisify } from 'node:util';

import { Studio } from '../../../src/core/studio.js';
import { Folders, fileKey } from '../../../src/core/watch.js';
import { createHostPlatform, hostPlatformSkip, memoryKeychain } from '../../support/host-platform.js';

const skip = hostPlatformSkip() ?? false;
const run = promisify(execFile);
const SEED = 'ana@mirelo.test';
const SLUG = 'radio-sur';
// Short, so the test waits little; the rule is the same as with 30 s.
const STABLE_MS = 1500;
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

let host;
before(async () => {
  if (!skip) host = await createHostPlatform();
});
after(async () => {
  await host?.close();
});

test('a clip copied into a watched folder joins the queue once it stopped growing', { skip }, async () => {
  const watched = join(host.home, 'Videos', 'Culto');
  mkdirSync(watched, { recursive: true });
  const made = join(host.home, 'hecho.mp4');
  await run('ffmpeg', ['-hide_banner', '-v', 'error', '-y', '-f', 'lavfi', '-i', 'testsrc2=s=320x240:r=25:d=2',
    '-c:v', 'libx264', '-preset', 'ultrafast', '-pix_fmt', 'yuv420p', made]);
  const clip = readFileSync(made);
  writeFileSync(join(watched, 'antes.mp4'), clip);
  writeFileSync(join(watched, 'notas.txt'), 'no es un video');

  // The session's token lives in memory: the keychain is not what this test is about.
  const keychain = new Map();
  const chooser = [];
  const platform = {
    ...host.platform,
    ...memoryKeychain(keychain),
    // What pick_folder does once the person chose: the path joins folders.json.
    pickFolder: async () => {
      chooser.push(watched);
      writeFileSync(join(host.dataDir, 'folders.json'), JSON.stringify([watched]));
      return watched;
    },
  };
  const studio = new Studio({ platform, base: platform.apiBase });
  await studio.load();
  await studio.sendCode(SEED);
  await studio.verifyCode(SEED, host.double.otpFor(SEED));
  assert.equal(studio.state.appSlug, SLUG);
  const folders = new Folders(studio, { stableMs: STABLE_MS });

  const folder = await folders.add();
  const before = statSync(join(watched, 'antes.mp4'));
  assert.deepEqual(folder.handled, [fileKey({ name: 'antes.mp4', size: clip.length, mtimeMs: Math.floor(before.mtimeMs) })]);

  // Copied in two steps: the half-written file is seen, then seen again grown.
  const target = join(watched, 'Culto del domingo.mp4');
  writeFileSync(target, clip.subarray(0, 4000));
  await folders.tick();
  await sleep(STABLE_MS + 100);
  appendFileSync(target, clip.subarray(4000));
  await folders.tick();
  assert.deepEqual(studio.state.jobs, [], 'a file that changed since the last scan waits');
  await sleep(STABLE_MS + 100);
  await folders.tick();

  assert.deepEqual(studio.state.jobs.map((job) => [job.fileName, job.sourcePath, job.appSlug, job.sourceBytes]),
    [['Culto del domingo.mp4', target, SLUG, clip.length]]);
  const [job] = studio.state.jobs;
  assert.equal(job.probe.width, 320);
  assert.ok(Math.abs(job.probe.durationSec - 2) < 0.2, String(job.probe.durationSec));
  assert.notEqual(job.status, 'draft', 'the job was started');
  assert.equal(folder.lastFile, 'Culto del domingo.mp4');
  assert.equal(folder.error, null);
  await studio.cancel(job.id);
  await studio.idle();

  // Nothing is taken twice.
  await sleep(STABLE_MS + 100);
  await folders.tick();
  assert.equal(studio.state.jobs.length, 1);

  // Removing the last record makes the host forget the folder: it can no longer be listed.
  await folders.remove(folder.id);
  assert.deepEqual(JSON.parse(readFileSync(join(host.dataDir, 'folders.json'), 'utf8')), []);
  await assert.rejects(platform.scanFolder(watched), /Carpeta no elegida/);
  assert.deepEqual(chooser, [watched]);
});
