// Running ffmpeg and ffprobe for the pipeline: the one failure rule of the programs, the probe
// of a source file, the choice of the H.264 encoder, the single-picture runs and the
// conversion of a source into its HLS rendition set.

import { abortError } from './api.js';
import { buildMaster, buildThumbsVtt, codecString, measureBandwidth, parseMediaPlaylist, validateFiles } from './hls.js';
import { MAX_BANDWIDTH, MAX_DURATION_SEC, SEGMENT_SEC, buildLadder, outputFps } from './ladder.js';
import {
  NOT_VIDEO, PROBE_ARGS, countPacketsArgs, encoderCandidates, fromSource, encoderTestArgs, isBareVideo, isHardwareEncoder, parseProbe,
  parseProgressSpeed, parseProgressTime, pictureLimit, posterArgs, previewArgs, renditionArgs, segmentCheckArgs, thumbsArgs, thumbsPlan,
  withCountedDuration,
} from './media.js';
import { withTrim } from './trim.js';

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
  let doc = JSON.parse(reply.stdout);
  // Not one packet to read: the tracks point at data that is not in the file.
  if (Array.isArray(doc?.packets) && doc.packets.length === 0) throw new Error(NOT_VIDEO);
  if (isBareVideo(doc)) {
    const limit = pictureLimit(doc);
    const counted = limit > 0 ? (await runTool(platform, 'ffprobe', countPacketsArgs(path, limit), { signal })).stdout : '';
    doc = withCountedDuration(doc, counted, limit);
  }
  const probe = parseProbe(doc);
  // Every later run on the file names this container; without one it could not.
  if (!probe.container) throw new Error(NOT_VIDEO);
  if (probe.durationSec > MAX_DURATION_SEC) throw new Error('El video dura más de 4 horas, el máximo permitido');
  return probe;
}

// What a person who added the file is told when ffprobe could not read it: a Spanish sentence,
// without the tool's English and the file's full path.
export function probeFailure(err) {
  const message = String(err?.message ?? '');
  if (!message.startsWith('ffprobe falló')) return err;
  const text = /Permission denied/i.test(message) ? UNREADABLE : NOT_VIDEO;
  return new Error(text, { cause: err });
}
export const UNREADABLE = 'Studio no tiene permiso para leer el archivo';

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

export const NO_PICTURE = 'ffmpeg falló: no se obtuvo la imagen';

// One picture (poster, frame, cover) into `output`. ffmpeg exits 0 without writing anything when
// the time is past the last frame, and a failed run leaves the file as it was; so a picture
// counts only when the file changed during the run, and a failure keeps the previous picture
// (a chosen cover survives a bad new image).
export async function runImage(platform, args, output, { signal } = {}) {
  const before = await platform.stat(output);
  const reply = await runTool(platform, 'ffmpeg', args, { signal });
  const after = await platform.stat(output);
  const untouched = before && after && after.size === before.size && after.mtimeMs === before.mtimeMs;
  if (!(after?.size > 0) || untouched) throw new Error(NO_PICTURE);
  return reply;
}

// ---- The conversion run ----

// The poster, sprite and playlists together weigh this much against a rendition's 0.35 + its
// share of a 1080p picture.
const IMAGES_WEIGHT = 0.15;
const IMAGES_STEP = 'miniaturas';
const rungWeight = (rung) => 0.35 + (rung.width * rung.height) / (1920 * 1080);

const OUTPUT_NAMES = ['master.m3u8', 'poster.jpg', 'thumbs.jpg', 'thumbs.vtt'];

// The files of a rendition set as they are on disk, in the order they are uploaded from.
export async function collectFiles(platform, outDir, renditions) {
  const files = [];
  for (const { name, size } of await platform.list(outDir)) {
    if (OUTPUT_NAMES.includes(name)) files.push({ path: name, size });
  }
  for (const rendition of renditions) {
    for (const { name, size } of await platform.list(`${outDir}/${rendition.name}`)) {
      if (name === 'index.m3u8' || name.endsWith('.ts')) files.push({ path: `${rendition.name}/${name}`, size });
    }
  }
  validateFiles(files);
  return files;
}

// The segments a rendition folder's playlist lists, with their sizes on disk.
async function readRendition(platform, dir) {
  const playlist = parseMediaPlaylist(await platform.readText(`${dir}/index.m3u8`));
  const sizes = Object.fromEntries((await platform.list(dir)).map(({ name, size }) => [name, size]));
  return { playlist, sizes };
}

// A finished rendition is taken again only whole: a playlist that ends, every segment it names
// there and not empty, as many as when it was made. Anything less is made again, or the upload
// would send the hole on every retry.
async function intactRendition(platform, dir, record) {
  try {
    const { playlist, sizes } = await readRendition(platform, dir);
    return (
      playlist.ended &&
      playlist.segments.length === record.segments &&
      playlist.segments.every(({ uri }) => sizes[uri] > 0)
    );
  } catch {
    return false;
  }
}

// One rendition into its own folder. A hardware encoder may overshoot the rate it was given:
// the bitrate steps down and the rendition is made again, three times at most.
async function makeRendition({ platform, input, outDir, rung, probe, encoder, trim, signal, onStdoutLine }) {
  const dir = `${outDir}/${rung.name}`;
  let bitrate = rung.videoBitrate;
  for (let attempt = 1; attempt <= 3; attempt += 1) {
    await platform.remove(dir);
    await platform.mkdir(dir);
    const args = withTrim(fromSource(renditionArgs({ input, outDir: dir, rung, probe, encoder, bitrate }), probe), trim);
    let playlist;
    let sizes;
    try {
      await runTool(platform, 'ffmpeg', args, { onStdoutLine, signal });
      ({ playlist, sizes } = await readRendition(platform, dir));
    } catch (err) {
      // Half a rendition is never taken again, and on a full disk its segments hold the room.
      await Promise.resolve().then(() => platform.remove(dir)).catch(() => {});
      throw err;
    }
    if (!playlist.ended) throw new Error('Playlist incompleta');
    const measured = measureBandwidth(playlist.segments, sizes);
    if (measured.peak <= MAX_BANDWIDTH) {
      const check = await runTool(platform, 'ffprobe', segmentCheckArgs(`${dir}/${playlist.segments[0].uri}`), { signal });
      const stream = JSON.parse(check.stdout)?.streams?.[0];
      if (!stream) throw new Error(`La calidad ${rung.name} salió sin video`);
      return {
        name: rung.name,
        width: stream.width,
        height: stream.height,
        bandwidth: measured.peak,
        averageBandwidth: measured.average,
        codecs: codecString(stream.profile, stream.level),
        segments: playlist.segments.length,
      };
    }
    bitrate = Math.round(bitrate * Math.min(0.85, 5400000 / measured.peak));
  }
  throw new Error(`No se pudo dejar ${rung.name} bajo 6 Mbps`);
}

// One live frame at a time of the clip that starts `offset` seconds into `input`, at most one
// per previewMs; a frame that fails is only missed. `ask(position)` asks for the frame at that
// many seconds into the clip; `running()` settles once the frame on its way is done.
function livePreview({ platform, input, outDir, probe, offset, previewMs, signal, onImage }) {
  const previewPath = `${outDir}/preview.jpg`;
  const clipSec = probe.durationSec;
  let preview = null;
  let previewAt = -Infinity;
  function ask(position) {
    if (preview || Date.now() - previewAt < previewMs) return;
    previewAt = Date.now();
    const atSec = offset + Math.min(position, clipSec - 0.5);
    preview = (async () => {
      try {
        const reply = await platform.run('ffmpeg', fromSource(previewArgs({ input, output: previewPath, atSec, size: probe }), probe), { signal });
        if (reply?.code === 0) await onImage('preview', previewPath);
      } catch {
        // The conversion goes on without this frame.
      } finally {
        preview = null;
      }
    })();
  }
  return { ask, running: () => preview };
}

// An ffmpeg command line that reads its input from the start.
function withoutSeek(args) {
  const at = args.indexOf('-ss');
  return at < 0 ? args : [...args.slice(0, at), ...args.slice(at + 2)];
}

// The poster, the sprite with its map, and the master playlist of the renditions `records`.
async function makeImages({ platform, input, outDir, probe, trim, poster, signal, onImage }, records) {
  const clipSec = probe.durationSec;
  const offset = trim ? trim.startSec : 0;
  const posterPath = `${outDir}/poster.jpg`;
  // The automatic poster lies a tenth into the clip (30 s at most), read from the whole source.
  // A clip whose pictures end before that (a video of one picture, a picture track shorter than
  // its sound) has none there: its first picture is the poster then. Without a trim that is the
  // file's first, read with no seek at all: a bare stream of a few pictures is read past by any.
  const autoPoster = (at) => fromSource(posterArgs({ input, output: posterPath, durationSec: clipSec, at, size: probe }), probe);
  if (poster) {
    await runImage(platform, poster(posterPath), posterPath, { signal });
  } else {
    try {
      await runImage(platform, autoPoster(offset + Math.min(clipSec * 0.1, 30)), posterPath, { signal });
    } catch (err) {
      if (err?.message !== NO_PICTURE) throw err;
      const first = autoPoster(offset);
      await runImage(platform, offset > 0 ? first : withoutSeek(first), posterPath, { signal });
    }
  }
  await onImage('poster', posterPath);

  const plan = thumbsPlan(clipSec, probe.width, probe.height);
  const thumbsPath = `${outDir}/thumbs.jpg`;
  await runImage(platform, withTrim(fromSource(thumbsArgs({ input, output: thumbsPath, plan }), probe), trim), thumbsPath, { signal });
  await platform.writeText(`${outDir}/thumbs.vtt`, buildThumbsVtt(plan, clipSec));
  await platform.writeText(`${outDir}/master.m3u8`, buildMaster(records, outputFps(probe.fps)));
}

// The source (or its trimmed clip) into the HLS rendition set of `outDir`. Renditions of
// `done` that are still whole on disk are kept; the rest are made, then the poster, the
// sprite, its map and the master playlist.
export async function convert({
  platform,
  input,
  outDir,
  probe,
  trim = null,
  poster = null,
  done = [],
  maxQuality,
  signal,
  previewMs = 2000,
  onProgress = () => {},
  onRendition = () => {},
  onImage = () => {},
}) {
  const encoder = await pickEncoder(platform);
  const ladder = buildLadder(probe.width, probe.height, maxQuality);
  await platform.mkdir(outDir);
  const clipSec = probe.durationSec;
  const offset = trim ? trim.startSec : 0;

  const total = ladder.reduce((sum, rung) => sum + rungWeight(rung), 0) + IMAGES_WEIGHT;
  let completed = 0;
  // Work kept from an earlier run: the estimate counts only what this run did.
  let skipped = 0;
  const rows = ladder.map(({ name, width, height }) => ({ name, width, height, fraction: 0, speed: null }));
  const started = Date.now();

  function report(current, step) {
    const elapsed = (Date.now() - started) / 1000;
    const worked = completed + current - skipped;
    onProgress({
      fraction: Math.min(1, (completed + current) / total),
      step,
      etaSec: worked > 0.02 && elapsed > 2 ? (elapsed / worked) * (total - completed - current) : null,
      encoder,
      hardware: isHardwareEncoder(encoder),
      renditions: rows.map((row) => ({ ...row })),
    });
  }

  const preview = livePreview({ platform, input, outDir, probe, offset, previewMs, signal, onImage });

  const records = [];
  for (const [index, rung] of ladder.entries()) {
    const row = rows[index];
    const weight = rungWeight(rung);
    const earlier = done.find((record) => record?.name === rung.name);
    if (earlier && (await intactRendition(platform, `${outDir}/${rung.name}`, earlier))) {
      records.push(earlier);
      completed += weight;
      skipped += weight;
      row.fraction = 1;
      continue;
    }
    report(0, rung.name);
    const onStdoutLine = (line) => {
      const t = parseProgressTime(line);
      if (t !== null) {
        row.fraction = Math.min(1, t / clipSec);
        report(weight * row.fraction, rung.name);
        preview.ask(t);
      }
      const speed = parseProgressSpeed(line);
      if (speed !== null) row.speed = speed;
    };
    const record = await makeRendition({ platform, input, outDir, rung, probe, encoder, trim, signal, onStdoutLine });
    row.fraction = 1;
    records.push(record);
    completed += weight;
    await onRendition(record);
  }

  await preview.running();
  report(0, IMAGES_STEP);

  await makeImages({ platform, input, outDir, probe, trim, poster, signal, onImage }, records);

  completed += IMAGES_WEIGHT;
  report(0, IMAGES_STEP);
  return { renditions: records, files: await collectFiles(platform, outDir, records), segmentSec: SEGMENT_SEC, encoder };
}
