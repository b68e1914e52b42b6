// ffmpeg and ffprobe argument lists and the reading of what they answer: the probe of a source
// file, the encoders, the renditions, the poster, the thumbnail sprite, the live preview frame
// and the progress lines. No side effects: the runs are in core/convert.js.

import { AUDIO_BITRATE, GOP_SEC, MAX_DURATION_SEC, SEGMENT_SEC, evenSide, outputFps } from './ladder.js';

// The containers that cameras, phones and editors write, by the names ffmpeg's demuxers go by:
// mov (mp4, mov, m4v, 3gp), matroska (mkv, webm), avi, mpegts (ts, mts, m2ts), mpeg (mpg, vob),
// mpegvideo (a bare MPEG-1/2 video stream named .mpg, as old capture tools write), asf (wmv),
// flv and mxf. Each reads the one file it is given. Every other demuxer is refused: a playlist,
// a concat list or an image sequence named .mp4 would make ffmpeg open other files (or
// addresses) and send their pictures as this video.
export const SOURCE_FORMATS = Object.freeze(['mov', 'matroska', 'avi', 'mpegts', 'mpeg', 'mpegvideo', 'asf', 'flv', 'mxf']);
// A bare video stream: no container keeps its length.
export const BARE_VIDEO = 'mpegvideo';
// A picked cover or poster is read by the one demuxer that takes the file it is given as one
// picture, its kind told by its bytes. The image2 demuxer would read "img%03d.jpg" as a
// numbered sequence and "*.jpg" as a pattern, bringing in other files of the folder.
export const IMAGE_FORMATS = Object.freeze(['image2pipe']);
// The most pixels a picked picture may have: a cover is shown at 1280 x 720 at most, yet photos
// come from cameras of up to about 100 megapixels (12,000 x 8,000 is 96). Past this ffmpeg
// would hold the whole decoded picture (4 bytes a pixel for a PNG with alpha: 480 MB here, 1 GB
// for 16,000 x 16,000) and the person would wait for it.
export const MAX_PICTURE_PIXELS = 120_000_000;
export const PICTURE_TOO_BIG = 'La imagen es demasiado grande para una portada: usa una de hasta 120 megapíxeles';
export const NOT_PICTURE = 'El archivo no es una imagen que Studio pueda leer';
// The readers that tell a picture by its first bytes alone, whatever the file is named: those
// of the pictures people pick, photos saved from the web and scans.
export const PICTURE_READERS = Object.freeze(['jpeg_pipe', 'png_pipe', 'webp_pipe', 'bmp_pipe', 'gif_pipe', 'tiff_pipe']);

export const NOT_VIDEO = 'El archivo no es un video que Studio pueda leer';
// A FIFO, socket, device or folder under a video's name: no program may open it.
export const NOT_A_FILE = 'No es un archivo común: Studio solo lee archivos de video';

// Input options for a file the person chose: local files only, one of the allowed demuxers, and
// the one that probed it when known, so a file swapped since then cannot become something else.
export function inputGuard(formats, format = null) {
  return [
    '-protocol_whitelist', 'file', '-format_whitelist', formats.join(','),
    ...(format && formats.includes(format) ? ['-f', format] : []),
  ];
}

// Input options for a picked picture: that one local file, read as a single picture, whose
// decoder stops at the header of one past the pixel bound instead of decoding it whole.
export const imageGuard = () => [
  ...inputGuard(IMAGE_FORMATS, 'image2pipe'), '-max_pixels', String(MAX_PICTURE_PIXELS),
];

// ffprobe's reading of a picked picture's size, with the same guard: a picture past the bound
// comes back without a size.
export const PICTURE_SIZE_ARGS = (path) => [
  '-v', 'error', ...imageGuard(), '-print_format', 'json', '-show_entries', 'stream=codec_name,width,height', path,
];

// ffprobe's reading of what a picked file holds, told by its bytes only: the one-picture reader
// above falls back on the file's name when its bytes are no picture it knows ("notas.jpg" is
// read as a JPEG that has no size). A file no reader here takes comes back without a stream.
export const PICTURE_KIND_ARGS = (path) => [
  '-v', 'error', ...inputGuard(PICTURE_READERS), '-max_pixels', String(MAX_PICTURE_PIXELS),
  '-print_format', 'json', '-show_entries', 'stream=codec_name', path,
];

// The guard right before the first input of an ffmpeg command line.
export function guardInput(args, formats, format = null) {
  const at = Math.max(0, args.indexOf('-i'));
  return [...args.slice(0, at), ...inputGuard(formats, format), ...args.slice(at)];
}

// An ffmpeg command line whose first input is the source video of `probe`.
export const fromSource = (args, probe) => guardInput(args, SOURCE_FORMATS, probe?.container ?? null);

// Besides the format and the streams, the file's first packet: a file whose tracks hold no data
// of their own (a mov whose tracks only point at files elsewhere, which are never opened) gives
// none, and would fail only in the conversion.
export const PROBE_ARGS = (path) => [
  '-v', 'error', ...inputGuard(SOURCE_FORMATS), '-print_format', 'json', '-show_format', '-show_streams',
  '-show_entries', 'packet=stream_index', '-read_intervals', '%+#1', path,
];

// The pictures of a bare video stream, counted without decoding them: one packet each, one line
// with its size in bytes. The count stops after `maxPictures`, so a stream longer than any
// video allowed is not read to its end.
export const countPacketsArgs = (path, maxPictures) => [
  '-v', 'error', ...inputGuard(SOURCE_FORMATS, BARE_VIDEO), '-select_streams', 'V:0',
  '-read_intervals', `%+#${maxPictures}`, '-print_format', 'csv=p=0', '-show_entries', 'packet=size', path,
];

// The first stream's profile, level and size of a written segment.
export const segmentCheckArgs = (path) => [
  '-v', 'error', '-select_streams', 'v:0', '-show_entries', 'stream=profile,level,width,height',
  '-print_format', 'json', path,
];

// "30000/1001", "16:15"; 0/0, N/A or nothing read as 0.
function ratio(text) {
  const [a, b] = String(text ?? '').split(/[/:]/).map(Number);
  return a > 0 && b > 0 ? a / b : 0;
}

export function parseProbe(json) {
  const doc = typeof json === 'string' ? JSON.parse(json) : json;
  const streams = Array.isArray(doc?.streams) ? doc.streams : [];
  // A cover picture inside the file is a video stream too, but not the video.
  const video = streams.find((s) => s?.codec_type === 'video' && !s.disposition?.attached_pic);
  if (!video) throw new Error('El archivo no tiene video');
  const hasAudio = streams.some((s) => s?.codec_type === 'audio');

  const formatDuration = doc.format?.duration;
  const duration = formatDuration ?? video.duration ?? 0;
  const durationSec = Number(duration);
  if (!(durationSec > 0)) throw new Error('No se pudo leer la duración del video');

  let width = Number(video.width);
  let height = Number(video.height);
  const sar = ratio(video.sample_aspect_ratio);
  if (sar !== 0 && Math.abs(sar - 1) > 0.001) width = Math.round(width * sar);

  const side = Array.isArray(video.side_data_list)
    ? video.side_data_list.find((entry) => entry && typeof entry === 'object' && 'rotation' in entry)
    : undefined;
  const rotation = Number(side ? side.rotation : (video.tags?.rotate ?? 0));
  if (Math.abs(rotation) % 180 === 90) [width, height] = [height, width];

  const fps = ratio(video.avg_frame_rate) || ratio(video.r_frame_rate);
  return { durationSec, width, height, fps, hasAudio, videoCodec: video.codec_name, container: containerOf(doc.format) };
}

// A bare video stream (BARE_VIDEO) keeps no length: ffprobe has none for MPEG-2, and for MPEG-1
// one guessed from a rate in the header that may be a mere "variable" mark. Its length is its
// counted pictures at its frame rate.
export const isBareVideo = (doc) => String(doc?.format?.format_name ?? '').split(',').includes(BARE_VIDEO);

function bareRate(doc) {
  const streams = Array.isArray(doc?.streams) ? doc.streams : [];
  const video = streams.find((s) => s?.codec_type === 'video');
  return ratio(video?.avg_frame_rate) || ratio(video?.r_frame_rate);
}

// The count that tells a bare stream longer than MAX_DURATION_SEC: one picture more than that
// length holds at the stream's rate; 0 when the rate is unknown (nothing to count by).
export function pictureLimit(doc) {
  const fps = bareRate(doc);
  return fps > 0 ? Math.floor(MAX_DURATION_SEC * fps) + 1 : 0;
}

// The probe's document with the length of the counted pictures (`counted`: ffprobe's reply to
// countPacketsArgs with `limit`). A bare stream is nothing but its pictures, so they hold every
// byte of the file; when they do not, and the count did not stop at its limit, ffprobe dropped
// a run of data that was no picture and more than it may hold in memory (a download left
// half-done, its pre-allocated rest still zeros): the length read would be a guess.
export function withCountedDuration(doc, counted, limit) {
  const sizes = String(counted ?? '').split('\n').filter((line) => line.trim() !== '').map((line) => Number.parseInt(line, 10));
  const pictures = sizes.length;
  const bytes = sizes.reduce((sum, size) => sum + (size > 0 ? size : 0), 0);
  const fileBytes = Number(doc?.format?.size);
  if (pictures > 0 && pictures < limit && fileBytes > 0 && bytes < fileBytes) throw new Error(NOT_VIDEO);
  const fps = bareRate(doc);
  const durationSec = fps > 0 && pictures > 0 ? pictures / fps : 0;
  return { ...doc, format: { ...doc.format, duration: String(durationSec) } };
}

// The allowed demuxer among the names ffprobe gives ("mov,mp4,m4a,3gp,3g2,mj2"), or null.
function containerOf(format) {
  const names = String(format?.format_name ?? '').split(',');
  return SOURCE_FORMATS.find((name) => names.includes(name)) ?? null;
}

const CANDIDATES = {
  mac: ['h264_videotoolbox'],
  linux: ['h264_nvenc', 'h264_qsv', 'libx264'],
};
const OTHER_CANDIDATES = ['h264_nvenc', 'h264_qsv', 'h264_amf', 'h264_mf'];

export function encoderCandidates(os) {
  return [...(Object.hasOwn(CANDIDATES, os) ? CANDIDATES[os] : OTHER_CANDIDATES)];
}

// These two encoders take only NV12 frames.
const pixelFormat = (encoder) => (encoder === 'h264_qsv' || encoder === 'h264_mf' ? 'nv12' : 'yuv420p');

export function encoderTestArgs(encoder) {
  return [
    '-hide_banner', '-v', 'error', '-f', 'lavfi', '-i', 'color=c=black:s=640x360:r=30:d=0.5',
    '-pix_fmt', pixelFormat(encoder), '-c:v', encoder, '-b:v', '800k', '-f', 'null', '-',
  ];
}

export function isHardwareEncoder(encoder) {
  return encoder !== 'h264_mf' && encoder !== 'libx264';
}

const kbit = (n) => `${Math.round(n / 1000)}k`;

export function encoderArgs(encoder, rung, bitrate) {
  const { profile, level } = rung;
  const rate = ['-b:v', kbit(bitrate), '-maxrate', kbit(bitrate * 1.1), '-bufsize', kbit(bitrate * 2)];
  switch (encoder) {
    case 'h264_videotoolbox':
      return ['-c:v', encoder, '-allow_sw', '1', '-profile:v', profile, '-level:v', level, ...rate];
    case 'h264_nvenc':
      return ['-c:v', encoder, '-preset', 'p5', '-rc', 'vbr', '-forced-idr', '1', '-profile:v', profile, '-level:v', level, ...rate];
    case 'h264_qsv':
      return ['-c:v', encoder, '-forced_idr', '1', '-profile:v', profile, ...rate];
    case 'h264_amf':
      return ['-c:v', encoder, '-rc', 'vbr_peak', '-forced_idr', '1', '-profile:v', profile, '-level:v', level, ...rate];
    case 'h264_mf':
      // Without a numeric profile this encoder falls back to Baseline.
      return ['-c:v', encoder, '-rate_control', 'pc_vbr', '-profile:v', profile === 'high' ? '100' : '77', ...rate];
    case 'libx264':
      return ['-c:v', encoder, '-preset', 'veryfast', '-profile:v', profile, '-level:v', level, ...rate];
    default:
      throw new Error(`Codificador no soportado: ${encoder}`);
  }
}

const HEAD = ['-hide_banner', '-nostdin', '-y', '-v', 'error'];

export function renditionArgs({ input, outDir, rung, probe, encoder, bitrate = rung.videoBitrate }) {
  const fps = outputFps(probe.fps);
  const gop = Math.max(1, Math.round(fps * GOP_SEC));
  const audio = Boolean(probe.hasAudio);
  return [
    ...HEAD, '-progress', 'pipe:1', '-i', input,
    // A silent stereo track, so that every rendition has audio.
    ...(audio ? [] : ['-f', 'lavfi', '-i', 'anullsrc=channel_layout=stereo:sample_rate=48000']),
    '-map', '0:V:0', '-map', audio ? '0:a:0' : '1:a:0', '-sn', '-dn', '-map_metadata', '-1', '-map_chapters', '-1',
    '-vf', `fps=${fps},scale=${rung.width}:${rung.height},setsar=1,format=${pixelFormat(encoder)}`,
    ...encoderArgs(encoder, rung, bitrate),
    '-g', String(gop), '-force_key_frames', `expr:gte(t,n_forced*${GOP_SEC})`,
    '-c:a', 'aac', '-profile:a', 'aac_low', '-b:a', String(AUDIO_BITRATE), '-ac', '2', '-ar', '48000',
    ...(audio ? [] : ['-shortest']),
    '-f', 'hls', '-hls_time', String(SEGMENT_SEC), '-hls_playlist_type', 'vod', '-hls_segment_type', 'mpegts',
    '-hls_flags', 'independent_segments', '-start_number', '1',
    '-hls_segment_filename', `${outDir}/seg_%05d.ts`, `${outDir}/index.m3u8`,
  ];
}

const POSTER_BOX = { width: 1280, height: 720 };
const POSTER_FILTER =
  "scale='min(1280,iw*sar)':'min(720,ih)':force_original_aspect_ratio=decrease:force_divisible_by=2,setsar=1,format=yuvj420p";

// The poster keeps the picture's shape inside 1280 x 720. ffmpeg's own fitting rounds a side
// below 2 pixels down to 0 and fails, so a picture that thin (1 x 1, 64 x 1, 3000 x 2) gets
// its sides computed here, at least 2 each, as the renditions get theirs. `size` is the
// display size of the probe; without it ffmpeg fits as usual.
function posterFilter(size) {
  const width = Number(size?.width);
  const height = Number(size?.height);
  if (!(width > 0 && height > 0)) return POSTER_FILTER;
  const scale = Math.min(1, POSTER_BOX.width / width, POSTER_BOX.height / height);
  if (width * scale >= 2 && height * scale >= 2) return POSTER_FILTER;
  return `scale=${evenSide(width * scale)}:${evenSide(height * scale)},setsar=1,format=yuvj420p`;
}

export function posterArgs({ input, output, durationSec, at = Math.min(durationSec * 0.1, 30), size = null }) {
  return [
    ...HEAD, '-ss', at.toFixed(3), '-i', input, '-map', '0:V:0', '-frames:v', '1',
    '-vf', posterFilter(size), '-q:v', '3', output,
  ];
}

// Ten rows of this stay far below the 65,535 pixels a JPEG side may have.
const MAX_THUMB_H = 2560;

// Never more than 100 thumbnails, at least 2 seconds apart.
export function thumbsPlan(durationSec, width, height) {
  const interval = Math.max(2, Math.ceil(durationSec / 100));
  const count = Math.max(1, Math.ceil(durationSec / interval));
  const columns = Math.min(10, count);
  const rows = Math.ceil(count / columns);
  const thumbW = 160;
  // A very tall picture keeps its thumbnails within what one JPEG sprite can hold.
  const thumbH = Math.min(MAX_THUMB_H, Math.max(2, Math.round((160 * height) / width / 2) * 2));
  return { interval, count, columns, rows, thumbW, thumbH };
}

export function thumbsArgs({ input, output, plan }) {
  const { interval, thumbW, thumbH, columns, rows } = plan;
  return [
    ...HEAD, '-progress', 'pipe:1', '-i', input, '-map', '0:V:0', '-an',
    // The first thumbnail is the clip's first moment even when its video starts a little after
    // 0 (Matroska often does): otherwise the first is skipped and a short clip gives none.
    '-vf', `fps=1/${interval}:round=up:start_time=0,scale=${thumbW}:${thumbH},setsar=1,tile=${columns}x${rows},format=yuvj420p`,
    '-frames:v', '1', '-q:v', '4', output,
  ];
}

// A small frame `width` pixels wide. A picture so wide or so tall that the usual rule gives a
// side below 2 pixels, or taller than four widths, is fitted into width x 4 widths instead.
function frameFilter(width, size) {
  const sourceW = Number(size?.width);
  const sourceH = Number(size?.height);
  const usual = `scale=${width}:-2,format=yuvj420p`;
  if (!(sourceW > 0 && sourceH > 0)) return usual;
  const height = (width * sourceH) / sourceW;
  if (height >= 2 && height <= width * 4) return usual;
  const scale = Math.min(width / sourceW, (width * 4) / sourceH);
  return `scale=${evenSide(sourceW * scale)}:${evenSide(sourceH * scale)},setsar=1,format=yuvj420p`;
}

export function previewArgs({ input, output, atSec, width = 320, size = null }) {
  return [
    ...HEAD, '-ss', Math.max(0, atSec).toFixed(3), '-i', input, '-map', '0:V:0', '-frames:v', '1',
    '-vf', frameFilter(width, size), '-q:v', '6', output,
  ];
}

// "out_time_us=N/A" and "speed=N/A" come before the first frame: null.
export function parseProgressTime(line) {
  const match = /^out_time_us=(\d+)/.exec(String(line).trim());
  return match ? Number(match[1]) / 1000000 : null;
}

export function parseProgressSpeed(line) {
  const match = /^speed=\s*([\d.]+)x/.exec(String(line).trim());
  if (!match) return null;
  const speed = Number(match[1]);
  return Number.isFinite(speed) ? speed : null;
}
