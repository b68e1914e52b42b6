import { test } from 'node:test';
import { createServiceDouble } from './index.js';
import * as subtitles from './subtitles.js';
import { VIDEO_DETAIL, assertCovered, makeVideo, newState, runTable } from './table.js';

const error = (code) => ({ error: code });
const VTT = 'WEBVTT\n\n00:00.000 --> 00:02.000\nHola\n';
const OTHER = 'WEBVTT\n\n00:00.000 --> 00:02.000\nChao\n';
const TAG = /^"[0-9a-f]{16}-\d+"$/;
const vtt = { 'content-type': 'text/vtt; charset=utf-8' };
const withSubs = { ...VIDEO_DETAIL, subtitles: ['es'] };
const keep = (r, s) => { s.etag = r.headers.etag; };

test('subtitle routes: each request answers its status and body shape', async (t) => {
  const double = createServiceDouble();
  double.createUser({ email: 'vera@mirelo.test', name: 'Vera', apps: [{ slug: 'radio-sur', role: 'viewer' }] });
  const state = newState({ token: double.issueToken(), viewer: double.issueToken('vera@mirelo.test') });
  state.id = await makeVideo(double, 'radio-sur', { ready: true });
  const at = (s, lang = 'es') => `/apps/radio-sur/videos/${s.id}/subtitles/${lang}`;

  const rows = [
    { name: 'none yet', req: (s) => ['GET', at(s)], status: 404, body: error('not_found') },
    { name: 'a language other than Spanish', req: (s) => ['GET', at(s, 'en')], status: 404, body: error('not_found') },
    { name: 'put without the WebVTT type', req: (s) => ['PUT', at(s), VTT, { 'content-type': 'text/plain' }], status: 415, body: error('unsupported_type') },
    { name: 'put a text that is not WebVTT', req: (s) => ['PUT', at(s), 'Hola', vtt], status: 422, body: error('invalid_vtt') },
    { name: 'put conditionally when there are none', req: (s) => ['PUT', at(s), VTT, { ...vtt, 'if-match': '"x-1"' }], status: 412, body: error('changed') },
    { name: 'put by a viewer', token: (s) => s.viewer, req: (s) => ['PUT', at(s), VTT, vtt], status: 403, body: error('forbidden') },
    { name: 'put: the video comes back, without an entity tag', req: (s) => ['PUT', at(s), VTT, vtt], status: 200, body: withSubs, headers: { etag: undefined } },
    { name: 'read: the text and its tag', req: (s) => ['GET', at(s)], status: 200, body: VTT, headers: { etag: TAG, 'content-type': 'text/vtt; charset=utf-8' }, then: keep },
    { name: 'read by a viewer', token: (s) => s.viewer, req: (s) => ['GET', at(s)], status: 200, body: VTT },
    { name: 'put with the current tag', req: (s) => ['PUT', at(s), OTHER, { ...vtt, 'if-match': s.etag }], status: 200, body: withSubs },
    { name: 'put with the old tag: changed meanwhile', req: (s) => ['PUT', at(s), VTT, { ...vtt, 'if-match': s.etag }], status: 412, body: error('changed') },
    { name: 'read the new text, with a new tag', req: (s) => ['GET', at(s)], status: 200, body: OTHER, headers: { etag: (e) => TAG.test(e) && e !== state.etag }, then: keep },
    { name: 'changed by someone else', req: (s) => ['GET', at(s)], status: 200, then: (r, s) => { double.setSubtitles(s.id, VTT); } },
    { name: 'delete with the tag seen before the change', req: (s) => ['DELETE', at(s), undefined, { 'if-match': s.etag }], status: 412, body: error('changed') },
    { name: 'delete with any tag', req: (s) => ['DELETE', at(s), undefined, { 'if-match': '*' }], status: 200, body: { ...VIDEO_DETAIL, subtitles: [] } },
    { name: 'gone', req: (s) => ['GET', at(s)], status: 404, body: error('not_found') },
    { name: 'delete when there are none', req: (s) => ['DELETE', at(s)], status: 404, body: error('not_found') },
    { name: 'subtitles of a video that does not exist', req: ['GET', '/apps/radio-sur/videos/vid-0/subtitles/es'], status: 404, body: error('video_not_found') },
  ];
  await runTable(t, double, state, rows);
  assertCovered(subtitles, state.hits);
});
