// The subtitle step's host side for fast page tests: real files in a temporary data folder, a
// stand-in ffmpeg that writes the WAV, and a stand-in engine that writes a chosen WebVTT text
// at outBase + ".vtt" as whisper-cli does. Plug `overrides` into createFakePlatform.
//
//   const speech = fakeSpeech(dataDir, { vtt: engineVtt([['Hola', 0, 0.4], ...]) });
//   const { platform } = createFakePlatform({ dataDir, overrides: speech.overrides });
//
// speech.engine: { available, model, vtt, progress, fail, writes, during }; `during(args)` runs
// while the engine "works" (abort there to cancel it). speech.calls lists the tool and engine
// calls in order.
import { existsSync, mkdirSync, readFileSync, rmSync, statSync, writeFileSync } from 'node:fs';

import { formatTime } from '../../src/core/vtt.js';

// The engine's own format: a header, an empty first cue, then one word per cue with a leading space.
export function engineVtt(words) {
  let text = 'WEBVTT\n\n00:00:00.000 --> 00:00:00.000\n\n\n';
  for (const [word, start, end] of words) text += `${formatTime(start)} --> ${formatTime(end)}\n ${word}\n\n`;
  return text;
}

const cancelled = () => new DOMException('Cancelado', 'AbortError');

export function fakeSpeech(dataDir, { vtt = engineVtt([['Hola.', 0, 0.5]]), model = true } = {}) {
  const workRoot = `${dataDir}/work/`;
  const inside = (path) => {
    if (!String(path).startsWith(workRoot)) throw new Error('Ruta fuera de la carpeta de trabajo');
  };
  const calls = [];
  const engine = { available: true, model, vtt, progress: [0.5, 1], fail: null, writes: true, during: null };
  const ffmpeg = { code: 0, stderr: '' };

  const overrides = {
    async mkdir(path) {
      inside(path);
      mkdirSync(path, { recursive: true });
      return null;
    },
    async stat(path) {
      return existsSync(path) ? { size: statSync(path).size, mtimeMs: statSync(path).mtimeMs } : null;
    },
    async remove(path) {
      inside(path);
      rmSync(path, { recursive: true, force: true });
      return null;
    },
    async readText(path) {
      inside(path);
      if (!existsSync(path)) throw new Error('No such file or directory');
      return readFileSync(path, 'utf8');
    },
    async writeText(path, text) {
      inside(path);
      calls.push({ write: path });
      writeFileSync(path, text);
      return null;
    },
    async run(tool, args, { signal } = {}) {
      calls.push({ tool, args });
      if (signal?.aborted) throw cancelled();
      if (ffmpeg.code !== 0) return { code: ffmpeg.code, stdout: '', stderr: ffmpeg.stderr };
      writeFileSync(args.at(-1), 'RIFF');
      return { code: 0, stdout: '', stderr: '' };
    },
    async subtitleStatus() {
      return { engine: engine.available, model: engine.model };
    },
    async transcribe(args) {
      const { wavPath, outBase, signal, onProgress } = args;
      inside(wavPath);
      inside(outBase);
      calls.push({ engine: { wavPath, outBase, hint: args.hint } });
      if (signal?.aborted) throw cancelled();
      if (!engine.available) throw new Error('Este equipo no tiene el motor de subtítulos');
      if (!existsSync(wavPath)) throw new Error('El motor de subtítulos falló: failed to read audio');
      await engine.during?.(args);
      if (signal?.aborted) throw cancelled();
      for (const value of engine.progress) onProgress?.(value);
      if (engine.fail) throw new Error(engine.fail);
      if (engine.writes) writeFileSync(`${outBase}.vtt`, engine.vtt);
      return null;
    },
  };
  return { overrides, calls, engine, ffmpeg };
}
