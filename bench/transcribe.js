// Transcription through the host's transcribe command (the test build's command pipe, the way
// the page calls it) against bare whisper-cli with the same arguments, on the same WAV and the
// same model, alternating in one run. The model is the tiny test model, so the figures measure
// what the host adds around the engine: start, progress reading and clean-up.
// Prints the medians and the median of the rounds' own ratios (target: at most 1.02): each
// round pairs two neighbouring runs, so a machine whose speed drifts moves both. Asserts
// nothing about speed.
//   node bench/transcribe.js [rounds] [seconds of audio]
import { execFile } from 'node:child_process';
import { mkdirSync, writeFileSync } from 'node:fs';
import { cpus } from 'node:os';
import { dirname, join } from 'node:path';
import { promisify } from 'node:util';
import { createServiceDouble } from '../tests/double/index.js';
import { COMMAND_PIPE, createHostPlatform } from '../tests/support/host-platform.js';
import { tinyModel } from '../tests/support/tiny-model.js';

const run = promisify(execFile);
const ROUNDS = Number(process.argv[2] ?? 9);
const SECONDS = Number(process.argv[3] ?? 60);
const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const env = { ...process.env, OMP_WAIT_POLICY: 'passive', GGML_NO_BACKTRACE: '1' };

const host = await createHostPlatform({ double: createServiceDouble(), env: { OMP_WAIT_POLICY: 'passive', GGML_NO_BACKTRACE: '1' } });
try {
  const model = join(host.dataDir, 'models', 'ggml-base.bin');
  mkdirSync(dirname(model), { recursive: true });
  writeFileSync(model, tinyModel());
  const folder = join(host.workDir, 'bench', 'audio');
  mkdirSync(folder, { recursive: true });
  const wavPath = join(folder, 'audio.wav');
  await run('ffmpeg', ['-hide_banner', '-v', 'error', '-y', '-f', 'lavfi', '-i', `sine=f=300:d=${SECONDS}`,
    '-ar', '16000', '-ac', '1', '-c:a', 'pcm_s16le', wavPath]);

  const engine = join(dirname(COMMAND_PIPE), 'whisper-cli');
  const threads = String(Math.max(1, Math.floor(cpus().length / 2)) || 2);
  const bare = (outBase) => run('/usr/bin/nice', ['-n', '15', engine, '-m', model, '-f', wavPath, '-ml', '1', '-sow',
    '-l', 'es', '-ovtt', '-pp', '-t', threads, '-of', outBase], { env });
  const viaHost = (outBase) => host.platform.transcribe({ wavPath, outBase, onProgress: () => {} });

  const times = { host: [], bare: [] };
  const time = async (list, work) => {
    const started = performance.now();
    await work();
    list.push(performance.now() - started);
  };
  await viaHost(join(folder, 'warm')); // the first run pays for cold caches
  for (let i = 0; i < ROUNDS; i += 1) {
    // Alternate which goes first so that neither always runs on a warmer machine.
    const pair = [() => time(times.host, () => viaHost(join(folder, `host-${i}`))),
      () => time(times.bare, () => bare(join(folder, `bare-${i}`)))];
    if (i % 2) pair.reverse();
    for (const step of pair) await step();
  }
  const ratio = median(times.host.map((host, i) => host / times.bare[i]));
  console.log(`transcribe, ${SECONDS} s of audio, ${ROUNDS} rounds, -t ${threads}`);
  console.log(`  through the host: median ${median(times.host).toFixed(1)} ms`);
  console.log(`  bare whisper-cli: median ${median(times.bare).toFixed(1)} ms`);
  console.log(`  ratio ${ratio.toFixed(3)}, median of the rounds' host/bare (medians' ratio ${(median(times.host) / median(times.bare)).toFixed(3)}; target ≤ 1.02: ${ratio <= 1.02 ? 'met' : 'not met'})`);
} finally {
  await host.close();
  await host.double.close();
}
