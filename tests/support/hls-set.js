// A small HLS rendition set (one 720p rendition of three segments, the pictures and the master
// playlist) written into a work folder for upload tests: the segments are whole transport-stream
// packets, so the service double's finalize accepts them, plain or encrypted.
import { mkdir, writeFile } from 'node:fs/promises';
import { dirname, join } from 'node:path';

export const RENDITION = {
  name: '720p',
  width: 1280,
  height: 720,
  bandwidth: 1200000,
  averageBandwidth: 900000,
  codecs: 'avc1.64001f,mp4a.40.2',
  segments: 3,
};

const segment = (packets, fill) => {
  const bytes = Buffer.alloc(packets * 188, fill);
  for (let at = 0; at < bytes.length; at += 188) bytes[at] = 0x47;
  return bytes;
};

const MEDIA = [
  '#EXTM3U', '#EXT-X-VERSION:3', '#EXT-X-TARGETDURATION:6', '#EXT-X-MEDIA-SEQUENCE:1',
  '#EXTINF:6.000000,', 'seg_00001.ts', '#EXTINF:6.000000,', 'seg_00002.ts', '#EXTINF:0.500000,', 'seg_00003.ts',
  '#EXT-X-ENDLIST', '',
].join('\n');

export const SET = {
  'master.m3u8': '#EXTM3U\n#EXT-X-VERSION:3\n#EXT-X-STREAM-INF:BANDWIDTH=1200000,RESOLUTION=1280x720,CODECS="avc1.64001f,mp4a.40.2"\n720p/index.m3u8\n',
  '720p/index.m3u8': MEDIA,
  '720p/seg_00001.ts': segment(40, 1),
  '720p/seg_00002.ts': segment(35, 2),
  '720p/seg_00003.ts': segment(3, 3),
  'poster.jpg': Buffer.from([0xff, 0xd8, 0xff, 0xe0, 1, 2, 3]),
  'thumbs.jpg': Buffer.from([0xff, 0xd8, 0xff, 0xe0, 4, 5]),
  'thumbs.vtt': 'WEBVTT\n\n00:00:00.000 --> 00:00:10.000\nthumbs.jpg#xywh=0,0,160,90\n',
};

// The conversion record of the set.
export const CONVERSION = {
  renditions: [RENDITION],
  files: Object.entries(SET).map(([path, content]) => ({ path, size: Buffer.byteLength(content) })),
  segmentSec: 6,
  encoder: 'libx264',
};

export async function writeSet(outDir) {
  for (const [path, content] of Object.entries(SET)) {
    await mkdir(dirname(join(outDir, path)), { recursive: true });
    await writeFile(join(outDir, path), content);
  }
}
