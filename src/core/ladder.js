// The rendition ladder: which sizes a video is converted to, at which bitrates, H.264 profiles
// and levels, and at which frame rate; and the conversion's fixed figures.

export const SEGMENT_SEC = 6;
export const GOP_SEC = 2;
export const AUDIO_BITRATE = 128000;
export const MAX_DURATION_SEC = 4 * 3600;
export const MAX_BANDWIDTH = 6000000;
export const MAX_FILE_BYTES = 50 * 1024 * 1024;

// Highest first; each box is landscape and turns to portrait for a portrait source.
export const RUNGS = Object.freeze([
  Object.freeze({ name: '1080p', boxW: 1920, boxH: 1080, videoBitrate: 4700000, profile: 'high', level: '4.0' }),
  Object.freeze({ name: '720p', boxW: 1280, boxH: 720, videoBitrate: 2650000, profile: 'high', level: '3.1' }),
  Object.freeze({ name: '360p', boxW: 640, boxH: 360, videoBitrate: 700000, profile: 'main', level: '3.0' }),
]);

export const QUALITIES = Object.freeze(['1080p', '720p']);

// Encoders want even sides; the small epsilon keeps 359.9999 from becoming 358.
export const evenSide = (n) => Math.max(2, Math.floor(n / 2 + 0.000001) * 2);

export function fitBox(width, height, boxW, boxH) {
  const [w, h] = height > width ? [boxH, boxW] : [boxW, boxH];
  const scale = Math.min(1, w / width, h / height);
  return { width: evenSide(width * scale), height: evenSide(height * scale) };
}

// A picture that does not fill its box gets less than the rung's bitrate, never below the floor.
function rungBitrate(rung, size) {
  const ratio = (size.width * size.height) / (rung.boxW * rung.boxH);
  const floor = Math.min(rung.videoBitrate, 600000);
  const bitrate = Math.max(floor, rung.videoBitrate * Math.min(1, ratio ** 0.75));
  return Math.round(bitrate / 1000) * 1000;
}

export function buildLadder(width, height, max = '1080p') {
  if (!(width > 0 && height > 0)) throw new Error('Resolución de origen inválida');
  const top = RUNGS.findIndex((rung) => rung.name === max);
  const rungs = RUNGS.slice(top < 0 ? 0 : top);
  const kept = [];
  for (const rung of [...rungs].reverse()) {
    const size = fitBox(width, height, rung.boxW, rung.boxH);
    const last = kept[kept.length - 1];
    // A rung that adds too few pixels over the one below is not worth its bytes.
    if (last && size.width * size.height < 1.2 * last.width * last.height) continue;
    kept.push({
      name: rung.name,
      width: size.width,
      height: size.height,
      videoBitrate: rungBitrate(rung, size),
      profile: rung.profile,
      level: rung.level,
    });
  }
  return kept.reverse();
}

// High frame rates are halved to what the renditions' bitrates are made for.
export function outputFps(fps) {
  if (!(fps > 0)) return 30;
  let rate = fps;
  while (rate > 30.5) rate /= 2;
  if (rate < 10) return 30;
  return Math.round(rate * 1000) / 1000;
}
