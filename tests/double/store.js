// The double's memory: users, apps, tokens, sign-ins, videos and the helpers that
// every area uses to find them and to check who may touch them.
import { randomBytes } from 'node:crypto';
import { fail } from './http.js';

export const FLAGS = ['originalsEnabled', 'tagsEnabled', 'scheduleEnabled', 'subtitlesEnabled', 'templatesEnabled', 'statsEnabled'];
const APP_FLAGS = [...FLAGS, 'encryptionEnabled', 'liveEnabled', 'radioEnabled'];
export const WRITER_ROLES = ['owner', 'editor'];

export function createStore(options) {
  const store = {
    options,
    now: options.now,
    users: new Map(), // email -> user
    apps: new Map(), // slug -> app
    tokens: new Map(), // token -> { token, email, expiresAt, revoked }
    logins: [], // pending device / browser sign-ins
    otps: new Map(), // email -> { code, sentAt }
    mfaTickets: new Map(),
    videos: new Map(), // id -> video
    idempotency: new Map(), // "<email> <slug> <key>" -> { fingerprint of the body, reply }
    uploads: new Map(), // multipart upload id -> upload
    views: [],
    sessionFlags: Object.fromEntries(FLAGS.map((f) => [f, true])),
    port: null, // set by listen(): addresses in replies then carry it
    seq: 0,
  };

  store.nextId = (prefix) => {
    store.seq += 1;
    return `${prefix}-${String(store.seq).padStart(4, '0')}${randomBytes(2).toString('hex')}`;
  };
  store.origin = () => `https://${options.domain}${store.port ? `:${store.port}` : ''}`;
  // Posters and stored files: the service domain, or the host named by `mediaHost`.
  store.mediaOrigin = () => `https://${options.mediaHost ?? options.domain}${store.port ? `:${store.port}` : ''}`;
  store.storageHost = () => `mirelo-originals.${options.storageDomain}${store.port ? `:${store.port}` : ''}`;

  store.createUser = ({ email, name = email, mfaCode = null, apps = [] } = {}) => {
    if (!email) throw new Error('createUser needs an email');
    const key = normEmail(email);
    const user = { id: store.nextId('usr'), email: key, name, mfaCode, roles: new Map() };
    store.users.set(key, user);
    for (const { slug, role = 'owner' } of apps) store.grant(key, slug, role);
    return user;
  };

  store.createApp = ({ slug, name = slug, role = null, timezone, galleryRows, maxBytes = 2 ** 31, quotaBytes = 10 * 2 ** 30, usage = {}, ...rest } = {}) => {
    if (!slug) throw new Error('createApp needs a slug');
    const flags = {};
    for (const key of APP_FLAGS) if (key in rest) flags[key] = rest[key];
    const rows = galleryRows === undefined
      ? [{ id: 'row-1', title: 'Destacados' }, { id: 'row-2', title: 'Noticias' }]
      : galleryRows;
    const app = {
      slug,
      name,
      timezone,
      flags,
      galleryRows: rows && rows.map((r) => ({ capacity: 50, ...r })),
      maxBytes,
      quotaBytes,
      usage,
      templates: [],
      statsAvailable: true,
      grant: (email, r = 'owner') => store.grant(email, slug, r),
    };
    store.apps.set(slug, app);
    if (role) for (const user of store.users.values()) store.grant(user.email, slug, role);
    return app;
  };

  store.grant = (email, slug, role) => {
    const user = store.users.get(normEmail(email));
    if (!user) throw new Error(`unknown user ${email}`);
    if (!store.apps.has(slug)) throw new Error(`unknown app ${slug}`);
    user.roles.set(slug, role);
  };

  store.issueToken = (email = store.seedUser?.email, { ttlSec = options.tokenTtlSec } = {}) => {
    const user = store.users.get(normEmail(email));
    if (!user) throw new Error(`unknown user ${email}`);
    const token = `tok_${randomBytes(18).toString('base64url')}`;
    store.tokens.set(token, { token, email: user.email, expiresAt: store.now() + ttlSec * 1000, revoked: false });
    return token;
  };

  /** The signed-in user of a request, or a 401. */
  store.userOf = (req) => {
    const header = req.headers.authorization || '';
    const m = /^Bearer (\S+)$/.exec(header);
    const record = m && store.tokens.get(m[1]);
    if (!record || record.revoked || record.expiresAt <= store.now()) fail(401, 'invalid_token');
    const user = store.users.get(record.email);
    if (!user) fail(401, 'invalid_token');
    return { user, token: record };
  };

  store.appJson = (app, role) => {
    const out = { slug: app.slug, name: app.name, role };
    if (app.timezone) out.timezone = app.timezone;
    return Object.assign(out, app.flags);
  };

  store.appsOf = (user) => [...user.roles].filter(([slug]) => store.apps.has(slug))
    .map(([slug, role]) => store.appJson(store.apps.get(slug), role));

  store.session = (user) => {
    const token = store.issueToken(user.email);
    return {
      token,
      expiresAt: new Date(store.tokens.get(token).expiresAt).toISOString(),
      user: { id: user.id, email: user.email, name: user.name },
      apps: store.appsOf(user),
      ...store.sessionFlags,
    };
  };

  /** The app of a request's slug with the caller's role; 404 when the caller has none. */
  store.appFor = (user, slug, { write = false } = {}) => {
    const app = store.apps.get(slug);
    const role = user.roles.get(slug);
    if (!app || !role) fail(404, 'app_not_found');
    if (write && !WRITER_ROLES.includes(role)) fail(403, 'forbidden');
    return { app, role };
  };

  /** A flag as the service applies it: the app's own value, else the session's. */
  store.enabled = (app, flag) => (app.flags[flag] ?? store.sessionFlags[flag]) === true;

  store.videoFor = (app, id) => {
    const video = store.videos.get(id);
    if (!video || video.slug !== app.slug) fail(404, 'video_not_found');
    return video;
  };

  return store;
}

export function normEmail(email) {
  return String(email).trim().toLowerCase();
}

export function seed(store) {
  store.seedUser = store.createUser({ email: 'ana@mirelo.test', name: 'Ana Rojas' });
  store.seedApp = store.createApp({
    slug: 'radio-sur', name: 'Radio Sur', timezone: 'America/Santiago', encryptionEnabled: false,
  });
  store.grant(store.seedUser.email, 'radio-sur', 'owner');
}
