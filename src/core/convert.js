// Running ffmpeg and ffprobe for the pipeline: the one failure rule of the programs, the probe
// of a source file, the choice of the H.264 encoder and the single-picture runs.

import { abortError } from './api.js';
import { MAX_DURATION_SEC } from './ladder.js';
import { PROBE_ARGS, encoderCandidates, encoderTestArgs, parseProbe } from './media.js';

// The last lines of stderr say why; the progress texts recognise "<tool> falló" as the start.
export async function runTool(platform, tool, args, { onStdoutLine, signal } = {}) {
  const reply = await platform.run(tool, args, { onStdoutLine, signal });
  if (signal?.aborted) throw abortError();
  if (reply.code !== 0) {
    const stderr = String(reply.stderr ?? '').trim();
    const tail = stderr ? stderr.split(/\r?\n/).slice(-3).join(' ') : `código ${reply.code}`;
    throw new Error(`${tool} falló: ${tail}`);
  }
  return reply;
}

export async function probeFile(platform, path, signal) {
  const reply = await runTool(platform, 'ffprobe', PROBE_ARGS(path), { signal });
  const probe = parseProbe(reply.stdout);
  if (probe.durationSec > MAX_DURATION_SEC) throw new Error('El video dura más de 4 horas, el máximo permitido');
  return probe;
}

// One pick for the page's life: the test encodes cost seconds. A search that found nothing is
// not kept, so a driver installed meanwhile is found on the next call.
let picked = null;

export async function pickEncoder(platform) {
  if (picked && picked.platform === platform) return picked.encoder;
  for (const encoder of encoderCandidates(platform.os)) {
    const reply = await platform.run('ffmpeg', encoderTestArgs(encoder));
    if (reply.code === 0) {
      picked = { platform, encoder };
      return encoder;
    }
  }
  throw new Error('No se encontró un codificador H.264 en este computador');
}

// One picture (poster, frame) into `output`, a file of the work folder. ffmpeg exits 0 without
// writing anything when the time is past the last frame, so the old file is emptied first (the
// host deletes folders only) and a picture counts only when it is there afterwards.
export async function runImage(platform, args, output, { signal } = {}) {
  await platform.writeText(output, '');
  const reply = await runTool(platform, 'ffmpeg', args, { signal });
  const written = await platform.stat(output);
  if (!(written?.size > 0)) throw new Error('ffmpeg falló: no se obtuvo la imagen');
  return reply;
}
