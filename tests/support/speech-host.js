// The real host with the speech engine, for page tests: the test build's command pipe beside
// its whisper-cli, the service double serving the designed tiny model, and the engine's
// settings that keep a short run short on a busy machine.
import { execFile } from 'node:child_process';
import { existsSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { promisify } from 'node:util';

import { createServiceDouble } from '../double/index.js';
import { COMMAND_PIPE, createHostPlatform, hostPlatformSkip } from './host-platform.js';
import { tinyModel } from './tiny-model.js';

const run = promisify(execFile);

// Why the engine's tests cannot run here, or false.
export const speechSkip =
  hostPlatformSkip() ??
  (existsSync(join(dirname(COMMAND_PIPE), 'whisper-cli')) ? false : 'no hay whisper-cli junto al host de prueba');

export function startSpeechHost() {
  return createHostPlatform({
    double: createServiceDouble({ model: tinyModel() }),
    // Without these a busy machine makes a short run spin for many seconds.
    env: { OMP_WAIT_POLICY: 'passive', GGML_NO_BACKTRACE: '1' },
  });
}

export async function stopSpeechHost(host) {
  if (!host) return;
  await host.close();
  await host.double.close();
}

// A 5 s test picture clip in `folder`, with a tone when `audio`.
export async function speechClip(folder, name, { audio }) {
  const path = join(folder, name);
  const inputs = ['-f', 'lavfi', '-i', 'testsrc2=s=320x180:r=10:d=5'];
  if (audio) inputs.push('-f', 'lavfi', '-i', 'sine=f=440:d=5');
  await run('ffmpeg', [
    '-hide_banner', '-v', 'error', '-y', ...inputs, '-c:v', 'libx264', '-preset', 'ultrafast',
    '-pix_fmt', 'yuv420p', ...(audio ? ['-c:a', 'aac'] : []), '-shortest', path,
  ]);
  return path;
}
