import { test } from 'node:test';
import { createServiceDouble } from './index.js';
import * as uploads from './uploads.js';
import { VIDEO_DETAIL, assertCovered, makeVideo, newState, runTable } from './table.js';

const error = (code) => ({ error: code });
const ETAG = /^"[0-9a-f]{32}"$/;
const MASTER = '#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=2000000\n720p/index.m3u8\n';
const VTT = 'WEBVTT\n\n00:00.000 --> 00:01.000\nHola\n';
const PLAYLIST = '#EXTM3U\n#EXT-X-TARGETDURATION:6\n#EXT-X-MEDIA-SEQUENCE:1\n#EXTINF:6,\nseg_00001.ts\n#EXTINF:6,\nseg_00002.ts\n#EXT-X-ENDLIST\n';

/** n transport-stream packets: the sync byte, then stuffing. */
function ts(n) {
  const bytes = Buffer.alloc(188 * n, 0xff);
  for (let at = 0; at < bytes.length; at += 188) bytes[at] = 0x47;
  return new Uint8Array(bytes);
}
const put = (path, body, type = 'application/octet-stream') => (s) => ['PUT', `/apps/radio-sur/videos/${s.id}/files/${path}`, body, { 'content-type': type }];

test('upload routes: each request answers its status and body shape', async (t) => {
  const double = createServiceDouble();
  double.createUser({ email: 'vera@mirelo.test', name: 'Vera', apps: [{ slug: 'radio-sur', role: 'viewer' }] });
  double.createApp({ slug: 'cifrada', encryptionEnabled: true }).grant('ana@mirelo.test', 'owner');
  double.createApp({ slug: 'chica', maxBytes: 1000 }).grant('ana@mirelo.test', 'owner');
  const state = newState({ token: double.issueToken(), viewer: double.issueToken('vera@mirelo.test') });
  state.id = await makeVideo(double);
  state.sealed = await makeVideo(double, 'cifrada', { encrypt: true });
  state.small = await makeVideo(double, 'chica');
  state.broken = await makeVideo(double);

  const rows = [
    { name: 'a segment', req: put('720p/seg_00001.ts', ts(3), 'video/mp2t'), status: 204, body: '', headers: { etag: ETAG } },
    { name: 'the same segment again replaces it', req: put('720p/seg_00001.ts', ts(2), 'video/mp2t'), status: 204, headers: { etag: ETAG } },
    { name: 'a path outside the allowed set', req: put('720p/seg_1.ts', ts(1)), status: 400, body: error('invalid_path') },
    { name: 'a path climbing out', req: put('720p/..%2F..%2Fx.ts', ts(1)), status: 400, body: error('invalid_path') },
    { name: 'a file over 50 MiB + 16 bytes', req: put('720p/seg_00002.ts', new Uint8Array(52_428_817)), status: 413, body: error('file_too_large') },
    { name: 'files over the video\'s limit', req: (s) => ['PUT', `/apps/chica/videos/${s.small}/files/poster.jpg`, new Uint8Array(1001), { 'content-type': 'image/jpeg' }], status: 413, body: error('video_too_large') },
    { name: 'a file sent by a viewer', token: (s) => s.viewer, req: put('720p/seg_00002.ts', ts(1)), status: 403, body: error('forbidden') },
    { name: 'the rest of the set', req: put('720p/seg_00002.ts', ts(1), 'video/mp2t'), status: 204 },
    { name: 'the media playlist', req: put('720p/index.m3u8', PLAYLIST, 'application/vnd.apple.mpegurl'), status: 204 },
    { name: 'the subtitles', req: put('subtitles/es.vtt', VTT, 'text/vtt'), status: 204 },
    { name: 'the master playlist', req: put('master.m3u8', MASTER, 'application/vnd.apple.mpegurl'), status: 204 },
    { name: 'the key of a video without encryption', req: (s) => ['GET', `/apps/radio-sur/videos/${s.id}/encryption`], status: 404, body: error('not_encrypted') },
    { name: 'the key of an encrypted video', req: (s) => ['GET', `/apps/cifrada/videos/${s.sealed}/encryption`], status: 200,
      body: { encryption: { method: 'AES-128', keyHex: /^[0-9a-f]{32}$/, keyUri: /^mirelo-key:\/\/vid-/, ivMode: 'sequence' } } },
    { name: 'the key, asked by a viewer', token: (s) => s.viewer, req: (s) => ['GET', `/apps/radio-sur/videos/${s.id}/encryption`], status: 403, body: error('forbidden') },
    { name: 'finalize a complete set', req: (s) => ['POST', `/apps/radio-sur/videos/${s.id}/finalize`, {}], status: 200, body: { status: 'ready', reason: null } },
    { name: 'finalize again: the same answer', req: (s) => ['POST', `/apps/radio-sur/videos/${s.id}/finalize`, {}], status: 200, body: { status: 'ready', reason: null } },
    { name: 'the video: ready, its files listed, its subtitles taken from the set', req: (s) => ['GET', `/apps/radio-sur/videos/${s.id}`], status: 200,
      body: {
        ...VIDEO_DETAIL, status: 'ready', reason: null, subtitles: ['es'], hlsUrl: /\/master\.m3u8$/,
        files: (files) => JSON.stringify(files.map((f) => [f.path, f.bytes]).sort()) === JSON.stringify([
          ['720p/index.m3u8', PLAYLIST.length], ['720p/seg_00001.ts', 376], ['720p/seg_00002.ts', 188], ['master.m3u8', MASTER.length], ['subtitles/es.vtt', VTT.length],
        ]),
      } },
    { name: 'a file after finalize', req: put('poster.jpg', new Uint8Array([0xff, 0xd8])), status: 409, body: error('video_finalized') },
    { name: 'finalize without a master playlist', req: (s) => ['POST', `/apps/radio-sur/videos/${s.broken}/finalize`, {}], status: 200, body: { status: 'failed', reason: 'Falta master.m3u8' } },
    { name: 'the failed video keeps its reason', req: (s) => ['GET', `/apps/radio-sur/videos/${s.broken}`], status: 200, body: { ...VIDEO_DETAIL, status: 'failed', reason: 'Falta master.m3u8', files: [] } },
    { name: 'finalize of a video that does not exist', req: ['POST', '/apps/radio-sur/videos/vid-0/finalize', {}], status: 404, body: error('video_not_found') },
  ];
  await runTable(t, double, state, rows);
  assertCovered(uploads, state.hits);
});
