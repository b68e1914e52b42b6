// What the page accepts from the service. A reply of another shape is a failed reply with one
// Spanish text, so a screen shows its own error instead of a script's and never paints half a
// record; and a video id becomes part of a path in the work folder only when it is a plain word.

export const UNEXPECTED = 'Mirelo respondió algo inesperado. Inténtalo de nuevo.';

// A plain error, so retried like any failure that is not the service's refusal: the next
// reply may arrive whole.
export function unexpectedReply() {
  const err = new Error(UNEXPECTED);
  err.code = 'unexpected';
  return err;
}

const PLAIN_ID = /^[A-Za-z0-9_-]+$/;

/** A service video id that may name a folder: letters, digits, "-" and "_", nothing else. */
export const isVideoId = (id) => typeof id === 'string' && PLAIN_ID.test(id);

// ---- Shape tests: a field that a screen reads has its type; an optional one may be absent or null.

const text = (value) => typeof value === 'string';
const count = (value) => typeof value === 'number' && Number.isFinite(value);
const flag = (value) => typeof value === 'boolean';
const record = (value) => value !== null && typeof value === 'object' && !Array.isArray(value);
const optional = (test) => (value) => value === undefined || value === null || test(value);
const listOf = (test) => (value) => Array.isArray(value) && value.every(test);
const shape = (fields) => (value) => record(value)
  && Object.entries(fields).every(([key, test]) => test(value[key]));
const key = (value) => text(value) || count(value);

const ROW = shape({ id: text, title: text });

const VIDEO = shape({
  id: isVideoId,
  title: text,
  description: optional(text),
  tags: optional(listOf(text)),
  status: optional(text),
  reason: optional(text),
  published: optional(flag),
  publishAt: optional(text),
  posterUrl: optional(text),
  durationSec: optional(count),
  createdAt: optional(text),
  galleryRows: optional(listOf(ROW)),
  subtitles: optional(listOf(text)),
  original: optional(shape({ status: optional(text) })),
  originalStatus: optional(text),
  encrypted: optional(flag),
  hlsUrl: optional(text),
  share: optional(shape({
    published: optional(flag),
    encrypted: optional(flag),
    enabled: optional(flag),
    available: optional(flag),
    url: optional(text),
    embedCode: optional(text),
    m3u8: optional(text),
  })),
  files: optional(listOf(shape({ path: text, bytes: count }))),
});

const ALLOWANCE = shape({
  label: optional(text), metric: optional(text), used: optional(count), included: optional(count), unit: optional(text),
});

const USAGE = shape({
  quotaBytes: optional(count),
  bytesStored: optional(count),
  bytesOriginals: optional(count),
  videos: optional(count),
  minutesDeliveredMonth: optional(count),
  bandwidthMonth: optional(shape({ gb: optional(count), includedGb: optional(count) })),
  subscription: optional(shape({ label: optional(text), status: optional(text) })),
  wallet: optional(shape({
    balanceClp: optional(count),
    topups: optional(listOf(shape({ key: optional(key), amountClp: optional(count), bonusPct: optional(count) }))),
    packsEnabled: optional(flag),
    packs: optional(listOf(shape({
      key: optional(key),
      label: optional(text),
      priceClp: optional(count),
      allowance: optional(listOf(ALLOWANCE)),
      popular: optional(flag),
    }))),
    activePack: optional(shape({
      label: optional(text), endsOn: optional(text), autoRenew: optional(flag), allowance: optional(listOf(ALLOWANCE)),
    })),
  })),
});

const STATS = shape({
  days: optional(count),
  totals: optional(shape({
    views: optional(count),
    minutes: optional(count),
    devices: optional(shape({ tv: optional(count), phone: optional(count), web: optional(count) })),
  })),
  series: optional(listOf(shape({ day: text, views: optional(count), minutes: optional(count) }))),
  top: optional(listOf(shape({
    id: isVideoId, title: optional(text), posterUrl: optional(text), views: optional(count), minutes: optional(count),
  }))),
});

/** The replies the page reads, by kind. */
export const REPLIES = Object.freeze({
  video: VIDEO,
  list: shape({ videos: optional(listOf(VIDEO)), nextCursor: optional(text) }),
  created: shape({ id: isVideoId, maxBytes: optional(count), encryption: optional(record), original: optional(record) }),
  usage: USAGE,
  stats: STATS,
  templates: shape({ templates: optional(listOf(shape({ id: text, name: text }))) }),
  tags: shape({ tags: optional(listOf(shape({ tag: text }))) }),
  rows: shape({ rows: optional(listOf(ROW)) }),
  placed: shape({ galleryRows: optional(listOf(ROW)) }),
});

/** The reply itself when it has the shape of its kind; else the failure of a reply. */
export function checkReply(kind, data) {
  if (!REPLIES[kind](data)) throw unexpectedReply();
  return data;
}
