// Test controls over HTTP, for tests that run the double as a child process.
import { createHash } from 'node:crypto';
import { empty, fail, json, readJson } from './http.js';
import { sizedModel } from './model.js';

export function register({ control }, store) {
  const double = store.double;
  const post = (path, fn) => control.add('POST', `/__double${path}`, (ctx) => {
    try {
      return fn(readJson(ctx.req), ctx) ?? empty(204);
    } catch (err) {
      if (err.status) throw err;
      return fail(400, 'control_failed', { message: err.message });
    }
  });

  post('/approve', (b) => {
    if (b.deny) double.denyLogin(b.code); else double.approveLogin(b.code, { email: b.email });
  });
  post('/expire-login', (b) => { double.expireLogin(b.code); });
  control.add('GET', '/__double/otp', (ctx) => json(200, { code: double.otpFor(ctx.query.get('email') ?? '') }));
  post('/users', (b) => { const u = double.createUser(b); return json(200, { id: u.id, email: u.email }); });
  post('/apps', (b) => { const a = double.createApp(b); return json(200, { slug: a.slug }); });
  post('/token', (b) => json(200, { token: double.issueToken(b.email, b.ttlSec ? { ttlSec: b.ttlSec } : undefined) }));
  post('/revoke-token', (b) => { double.revokeToken(b.token); });
  post('/session-flags', (b) => { Object.assign(double.sessionFlags, b); });
  post('/faults', (b) => { double.faults.script(b.route, b.steps, b.match ? { match: String(b.match) } : {}); });
  post('/faults/clear', (b) => { double.faults.clear(b.route); });
  // The cut starts once this reply is out (the control is on the same connection as the rest).
  post('/cut', (b) => {
    const ms = Number(b.ms);
    if (!(Number.isFinite(ms) && ms > 0)) throw new TypeError('ms must be a positive number of milliseconds');
    return { ...empty(204), afterSent: () => double.cutNetwork(ms) };
  });
  control.add('GET', '/__double/requests', () => json(200, double.requests.map(({ bodyText, ...rest }) => rest)));
  post('/requests/clear', () => { double.clearRequests(); });
  control.add('GET', '/__double/videos/:id', (ctx) => {
    const video = double.video(ctx.params.id) ?? fail(404, 'video_not_found');
    const joined = double.originalBytes(video.id);
    return json(200, {
      id: video.id,
      slug: video.slug,
      status: video.status,
      reason: video.reason,
      encrypted: video.encrypted,
      published: video.published,
      publishAt: video.publishAt,
      files: [...video.files].map(([path, f]) => ({ path, bytes: f.bytes.length, contentType: f.contentType })),
      original: video.original && {
        status: video.original.status,
        bytes: joined?.length ?? null,
        sha1: joined ? createHash('sha1').update(joined).digest('hex') : null,
      },
      subtitles: video.subtitles,
    });
  });
  post('/seed-videos', (b) => json(200, {
    ids: double.seedVideos(b.slug, (b.videos ?? []).map(({ posterBase64, ...entry }) => (
      posterBase64 ? { ...entry, poster: Buffer.from(posterBase64, 'base64') } : entry))),
  }));
  post('/remove-video', (b) => json(200, { removed: double.removeVideo(b.id) }));
  post('/clean-up', () => json(200, { removed: double.cleanUpUnfinished() }));
  post('/subtitles', (b) => json(200, { etag: double.setSubtitles(b.id, b.text) }));
  post('/views', (b) => { double.recordViews(b); });
  post('/usage', (b) => { double.setUsage(b.slug, b.usage); });
  control.add('GET', '/__double/model', (ctx) => {
    if (!ctx.query.has('size')) return json(200, { size: double.model.size, sha1: double.model.sha1, path: double.model.path });
    const model = sizedModel(double.model, Number(ctx.query.get('size')));
    if (!model) return json(404, { error: 'not_found' });
    return json(200, { size: model.size, sha1: model.sha1, path: model.path });
  });
}
