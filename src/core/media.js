// ffmpeg and ffprobe argument lists and the reading of what they answer: the probe of a source
// file, the encoders, the renditions, the poster, the thumbnail sprite, the live preview frame
// and the progress lines. No side effects: the runs are in core/convert.js.

import { AUDIO_BITRATE, GOP_SEC, SEGMENT_SEC, outputFps } from './ladder.js';

export const PROBE_ARGS = (path) => ['-v', 'error', '-print_format', 'json', '-show_format', '-show_streams', path];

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
  return { durationSec, width, height, fps, hasAudio, videoCodec: video.codec_name };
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

export function posterArgs({ input, output, durationSec, at = Math.min(durationSec * 0.1, 30) }) {
  return [
    ...HEAD, '-ss', at.toFixed(3), '-i', input, '-map', '0:V:0', '-frames:v', '1',
    '-vf', "scale='min(1280,iw*sar)':'min(720,ih)':force_original_aspect_ratio=decrease:force_divisible_by=2,setsar=1,format=yuvj420p",
    '-q:v', '3', output,
  ];
}

// Never more than 100 thumbnails, at least 2 seconds apart.
export function thumbsPlan(durationSec, width, height) {
  const interval = Math.max(2, Math.ceil(durationSec / 100));
  const count = Math.max(1, Math.ceil(durationSec / interval));
  const columns = Math.min(10, count);
  const rows = Math.ceil(count / columns);
  const thumbW = 160;
  const thumbH = Math.max(2, Math.round((160 * height) / width / 2) * 2);
  return { interval, count, columns, rows, thumbW, thumbH };
}

export function thumbsArgs({ input, output, plan }) {
  const { interval, thumbW, thumbH, columns, rows } = plan;
  return [
    ...HEAD, '-progress', 'pipe:1', '-i', input, '-map', '0:V:0', '-an',
    '-vf', `fps=1/${interval}:round=up,scale=${thumbW}:${thumbH},setsar=1,tile=${columns}x${rows},format=yuvj420p`,
    '-frames:v', '1', '-q:v', '4', output,
  ];
}

export function previewArgs({ input, output, atSec }) {
  return [
    ...HEAD, '-ss', Math.max(0, atSec).toFixed(3), '-i', input, '-map', '0:V:0', '-frames:v', '1',
    '-vf', 'scale=320:-2,format=yuvj420p', '-q:v', '6', output,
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
