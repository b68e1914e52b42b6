// A video's Spanish subtitles: one WebVTT text with an entity tag; writes may be
// conditional ("if-match") and answer 412 "changed" when the tag no longer matches.
import { createHash } from 'node:crypto';
import { fail, json, text } from './http.js';
import { videoJson } from './videos.js';

const MAX_VTT = 1024 * 1024;

export function register({ api }, store) {
  const subtitlesOf = (ctx, write) => {
    const { app, role } = store.access(ctx, { write });
    const video = store.videoFor(app, ctx.params.id);
    if (ctx.params.lang !== 'es') fail(404, 'not_found');
    return { video, role };
  };

  const checkMatch = (ctx, video) => {
    const ifMatch = ctx.req.headers['if-match'];
    if (ifMatch === undefined) return;
    const current = video.subtitles?.etag;
    const ok = current && (ifMatch.trim() === '*' || ifMatch.split(',').map((t) => t.trim()).includes(current));
    if (!ok) fail(412, 'changed');
  };

  api.add('GET', '/apps/:slug/videos/:id/subtitles/:lang', (ctx) => {
    const { video } = subtitlesOf(ctx, false);
    if (!video.subtitles) fail(404, 'not_found');
    return text(200, video.subtitles.text, 'text/vtt; charset=utf-8', { etag: video.subtitles.etag });
  });

  api.add('PUT', '/apps/:slug/videos/:id/subtitles/:lang', (ctx) => {
    const { video, role } = subtitlesOf(ctx, true);
    if (!/^text\/vtt\b/i.test(ctx.req.headers['content-type'] ?? '')) fail(415, 'unsupported_type');
    if (ctx.req.body.length > MAX_VTT) fail(413, 'too_large');
    const vtt = ctx.req.body.toString('utf8');
    if (!/^\uFEFF?WEBVTT(?:[ \t]|\r?\n|$)/.test(vtt)) fail(422, 'invalid_vtt');
    checkMatch(ctx, video);
    store.putSubtitles(video, vtt);
    return json(200, videoJson(store, video, { detail: true, role }));
  });

  api.add('DELETE', '/apps/:slug/videos/:id/subtitles/:lang', (ctx) => {
    const { video, role } = subtitlesOf(ctx, true);
    if (!video.subtitles) fail(404, 'not_found');
    checkMatch(ctx, video);
    video.subtitles = null;
    return json(200, videoJson(store, video, { detail: true, role }));
  });

  store.putSubtitles = (video, vtt) => {
    store.subtitleRev = (store.subtitleRev ?? 0) + 1;
    const hash = createHash('sha1').update(vtt).digest('hex').slice(0, 16);
    video.subtitles = { text: vtt, etag: `"${hash}-${store.subtitleRev}"` };
  };

  /** Someone else (the web panel, another computer) changes the subtitles. */
  store.setSubtitles = (id, vtt) => {
    const video = store.videos.get(id);
    if (!video) throw new Error(`unknown video ${id}`);
    if (vtt === null) video.subtitles = null; else store.putSubtitles(video, vtt);
    return video.subtitles?.etag ?? null;
  };
}
