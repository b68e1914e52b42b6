// The service's usage reply turned into the texts and records of the home, usage, credits and
// statistics screens, and the web panel's pages where every payment happens: Studio never
// charges anything. Nothing about packs is fixed here: each measure comes with its name and unit.

const LOCALE = 'es-CL';
const GIB = 1024 ** 3;
const SMALL_GB = new Intl.NumberFormat(LOCALE, { maximumFractionDigits: 2 });
const LARGE_GB = new Intl.NumberFormat(LOCALE, { maximumFractionDigits: 1 });
const WHOLE = new Intl.NumberFormat(LOCALE, { maximumFractionDigits: 0 });
const AMOUNT = new Intl.NumberFormat(LOCALE, { maximumFractionDigits: 1 });

/** The top-up amounts offered when the service sends none; they carry no key. */
export const TOPUPS = Object.freeze([
  Object.freeze({ amount: 10000, bonusPct: 0 }),
  Object.freeze({ amount: 25000, bonusPct: 10 }),
  Object.freeze({ amount: 50000, bonusPct: 20 }),
  Object.freeze({ amount: 100000, bonusPct: 25 }),
]);

const finite = (value) => typeof value === 'number' && Number.isFinite(value);
const number = (value) => (finite(value) ? value : 0);

/** Gigabytes of a byte count: two decimals at most under 1 GiB, one from there on. */
export function gbText(bytes) {
  const gb = number(bytes) / GIB;
  return (Math.abs(gb) < 1 ? SMALL_GB : LARGE_GB).format(gb);
}

/** Pesos: "$" and the whole amount with the thousands separator. */
export function pesos(amount) {
  return `$${WHOLE.format(number(amount))}`;
}

/** An allowance amount with one decimal at most. */
export function amountText(value) {
  return AMOUNT.format(number(value));
}

/**
 * A day as "30 de junio". A bare calendar date is read at noon on the computer's clock, so it
 * names the same day in every time zone; anything that is not a date is shown as it came.
 */
export function dayText(value) {
  const text = String(value ?? '');
  const when = text.length === 10 ? new Date(`${text}T12:00:00`) : new Date(text);
  if (Number.isNaN(when.getTime())) return text;
  // Made at each call: a formatter keeps the zone it was made in, the date is read in today's.
  return new Intl.DateTimeFormat(LOCALE, { day: 'numeric', month: 'long' }).format(when);
}

/** The storage line. */
export function usageSummary({ bytesStored, bytesOriginals, quotaBytes } = {}) {
  const originals = number(bytesOriginals);
  const used = number(bytesStored) + originals;
  const quota = number(quotaBytes);
  let text = quota > 0 ? `${gbText(used)} GB de ${gbText(quota)} GB` : `${gbText(used)} GB usados`;
  if (originals > 0) text += ` (originales: ${gbText(originals)} GB)`;
  return { text };
}

function walletOf(wallet) {
  const topups = Array.isArray(wallet.topups)
    ? wallet.topups.map((topup) => ({ key: topup?.key, amount: topup?.amountClp, bonusPct: topup?.bonusPct }))
    : TOPUPS.map((topup) => ({ ...topup }));
  const packs = Array.isArray(wallet.packs) ? wallet.packs : [];
  const packList = wallet.packsEnabled
    ? packs.map((pack) => ({
      key: pack?.key,
      label: pack?.label,
      price: pesos(pack?.priceClp),
      included: (Array.isArray(pack?.allowance) ? pack.allowance : [])
        .map((entry) => `${amountText(entry?.included)} ${entry?.unit ?? ''}`.trim())
        .join(' + '),
      popular: Boolean(pack?.popular),
    }))
    : [];
  let active = null;
  const pack = wallet.activePack;
  if (pack) {
    const parts = [pack.label];
    if (pack.endsOn) parts.push(`vence el ${dayText(pack.endsOn)}`);
    if (pack.autoRenew) parts.push('se renueva solo');
    active = {
      label: parts.filter((part) => part !== undefined && part !== null && part !== '').join(' · '),
      // The entries go on whole: the statistics read more of them (their `metric`) than the meters.
      allowance: Array.isArray(pack.allowance) ? [...pack.allowance] : [],
    };
  }
  return { topups, balance: `Saldo: ${pesos(wallet.balanceClp)}`, packList, active };
}

/** The balance the usage details show, or null where the person cannot see it. */
export const balanceOf = (details) => details.wallet?.balance ?? null;

/** The records of a usage reply; `wallet` is null for a person who is not the app's owner. */
export function usageDetails(reply) {
  const data = reply ?? {};
  const parts = [];
  if (finite(data.videos)) parts.push(`${data.videos} ${data.videos === 1 ? 'video' : 'videos'}`);
  if (finite(data.minutesDeliveredMonth)) {
    parts.push(`${WHOLE.format(Math.round(data.minutesDeliveredMonth))} minutos vistos este mes`);
  }
  const details = { summary: parts.join(' · ') };
  if (finite(data.bandwidthMonth?.gb)) details.bandwidth = data.bandwidthMonth;
  if (data.subscription?.label) details.subscription = data.subscription;
  details.wallet = data.wallet ? walletOf(data.wallet) : null;
  return details;
}

/** The app's pages in the service's web panel; `pack` and `amount` take an optional key. */
export function panelLinks(base, slug) {
  const root = `${new URL(base).origin}/admin/${encodeURIComponent(slug)}`;
  const withKey = (page, name) => (key) => (
    key === undefined || key === null || key === ''
      ? `${root}${page}`
      : `${root}${page}&${name}=${encodeURIComponent(key)}`
  );
  return {
    plan: `${root}#/suscripcion?s=apps`,
    usage: `${root}#/consumo`,
    pack: withKey('#/suscripcion?s=packs', 'pack'),
    amount: withKey('#/suscripcion?s=saldo', 'monto'),
  };
}

/** The text of a top-up button. */
export function topupLabel({ amount, bonusPct } = {}) {
  const bonus = number(bonusPct);
  return bonus !== 0 ? `${pesos(amount)} · +${bonus} %` : pesos(amount);
}
