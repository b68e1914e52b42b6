// Time zones and publishing times. Everything a person sees or chooses about
// publishing is on the app's clock, wherever the computer is, so nothing here
// reads the computer's own zone (no local Date getters).

export const DEFAULT_ZONE = 'America/Santiago';

export const MIN_LEAD_MS = 60_000;
export const MAX_LEAD_MS = 365 * 86_400_000;

export const WEEKDAYS = ['dom', 'lun', 'mar', 'mié', 'jue', 'vie', 'sáb'];
export const MONTHS = ['ene', 'feb', 'mar', 'abr', 'may', 'jun', 'jul', 'ago', 'sept', 'oct', 'nov', 'dic'];

export const SCHEDULE_MESSAGES = {
  noValue: 'Elige la fecha y la hora',
  past: 'Elige una hora que todavía no haya pasado',
  tooFar: 'Se puede programar hasta con un año de anticipación',
};

const DAY_MS = 86_400_000;
const LOCAL_INPUT = /^(\d{4})-(\d{2})-(\d{2})T(\d{2}):(\d{2})$/;

// One formatter per zone for the page's life; a zone the engine does not
// know is given the default zone's formatter, so no view breaks on it.
const formatters = new Map();

function makeFormatter(zone) {
  return new Intl.DateTimeFormat('en-US', {
    timeZone: zone,
    hourCycle: 'h23',
    year: 'numeric',
    month: '2-digit',
    day: '2-digit',
    hour: '2-digit',
    minute: '2-digit',
  });
}

function formatter(zone) {
  const key = typeof zone === 'string' && zone ? zone : DEFAULT_ZONE;
  let made = formatters.get(key);
  if (made) return made;
  try {
    made = makeFormatter(key);
  } catch {
    made = key === DEFAULT_ZONE ? makeFormatter('UTC') : formatter(DEFAULT_ZONE);
  }
  formatters.set(key, made);
  return made;
}

// Whether the engine knows the zone; an unknown one stands for the default.
export function knownZone(zone) {
  if (typeof zone !== 'string' || !zone) return false;
  try {
    makeFormatter(zone);
    return true;
  } catch {
    return false;
  }
}

function msOf(date) {
  if (date instanceof Date) return date.getTime();
  if (typeof date === 'number') return date;
  return Date.parse(date);
}

const pad = (n, width = 2) => String(n).padStart(width, '0');

function weekdayOf(year, month, day) {
  return new Date(Date.UTC(year, month - 1, day)).getUTCDay();
}

export function zoneParts(date, zone = DEFAULT_ZONE) {
  const values = {};
  for (const part of formatter(zone).formatToParts(new Date(msOf(date)))) {
    if (part.type !== 'literal') values[part.type] = Number(part.value);
  }
  const { year, month, day } = values;
  return { year, month, day, hour: values.hour % 24, minute: values.minute, weekday: weekdayOf(year, month, day) };
}

// How far the zone's clock is ahead of UTC at an instant.
function offsetAt(ms, zone) {
  const p = zoneParts(ms, zone);
  return Date.UTC(p.year, p.month - 1, p.day, p.hour, p.minute) - (ms - (((ms % 60_000) + 60_000) % 60_000));
}

export function zoneInstant({ year, month, day, hour = 0, minute = 0 }, zone = DEFAULT_ZONE) {
  const wanted = Date.UTC(year, month - 1, day, hour, minute);
  // Two passes: the offset can differ on either side of a daylight-saving change.
  const first = wanted - offsetAt(wanted, zone);
  const result = wanted - offsetAt(first, zone);
  const shown = zoneParts(result, zone);
  if (Date.UTC(shown.year, shown.month - 1, shown.day, shown.hour, shown.minute) === wanted) return new Date(result);
  // The clock never shows that time (it jumps over it): take the first
  // instant after the jump, where the later offset begins.
  const before = offsetAt(result - DAY_MS / 2, zone);
  const after = offsetAt(result + DAY_MS / 2, zone);
  let lo = wanted - after;
  let hi = wanted - before;
  while (hi - lo > 60_000) {
    const mid = lo + Math.floor((hi - lo) / 120_000) * 60_000;
    if (offsetAt(mid, zone) === after) hi = mid;
    else lo = mid;
  }
  return new Date(hi);
}

export function zoneName(zone) {
  if (!knownZone(zone) || zone === DEFAULT_ZONE) return 'hora de Chile (Santiago)';
  return `hora de ${zone.slice(zone.lastIndexOf('/') + 1).replaceAll('_', ' ')}`;
}

const dayText = ({ year, month, day }) => `${pad(year, 4)}-${pad(month)}-${pad(day)}`;
const clockText = ({ hour, minute }) => `${pad(hour)}:${pad(minute)}`;

export function toLocalInput(date, zone = DEFAULT_ZONE) {
  const p = zoneParts(date, zone);
  return `${dayText(p)}T${clockText(p)}`;
}

export function scheduleIso(value, now = Date.now(), zone = DEFAULT_ZONE) {
  const match = LOCAL_INPUT.exec(typeof value === 'string' ? value : '');
  if (!match) throw new Error(SCHEDULE_MESSAGES.noValue);
  const [year, month, day, hour, minute] = match.slice(1).map(Number);
  const at = zoneInstant({ year, month, day, hour, minute }, zone).getTime();
  const from = msOf(now);
  if (at < from + MIN_LEAD_MS) throw new Error(SCHEDULE_MESSAGES.past);
  if (at > from + MAX_LEAD_MS) throw new Error(SCHEDULE_MESSAGES.tooFar);
  return new Date(at).toISOString().replace(/\.\d{3}Z$/, 'Z');
}

export function suggestedTime(now = Date.now(), zone = DEFAULT_ZONE) {
  const today = zoneParts(now, zone);
  return zoneInstant({ year: today.year, month: today.month, day: today.day + 1, hour: 10, minute: 0 }, zone);
}

export function dayOption(value) {
  const [year, month, day] = String(value).split('-').map(Number);
  return `${WEEKDAYS[weekdayOf(year, month, day)]} ${pad(day)}-${pad(month)}-${pad(year, 4)}`;
}

export function dayChoices(now = Date.now(), zone = DEFAULT_ZONE) {
  const today = zoneParts(now, zone);
  return Array.from({ length: 366 }, (_, i) => {
    const date = new Date(Date.UTC(today.year, today.month - 1, today.day + i));
    return dayText({ year: date.getUTCFullYear(), month: date.getUTCMonth() + 1, day: date.getUTCDate() });
  });
}

export function scheduleLabel(iso, zone = DEFAULT_ZONE) {
  const p = zoneParts(iso, zone);
  return `${WEEKDAYS[p.weekday]} ${p.day} ${MONTHS[p.month - 1]} ${p.year}, ${clockText(p)}`;
}
