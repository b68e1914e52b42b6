// The account screens that read the app's usage from the service: "Uso y saldo", "Créditos y
// plan" and the live placeholders, with the blocks the home and statistics screens share.
// Every payment and activation happens in the service's web panel, in the browser: these
// screens only show the figures and open the panel's page.

import { createLibrary } from '../core/library.js';
import { balanceOf, panelLinks, topupLabel, usageDetails, usageSummary } from '../core/usage-summary.js';
import { guard } from '../widgets/ui.js';
import { banner } from '../ui/banner.js';
import { button } from '../ui/button.js';
import { card } from '../ui/card.js';
import { h } from '../ui/dom.js';
import { usageMeter } from '../ui/meter.js';
import { skeleton } from '../ui/skeleton.js';

const GIB = 1024 ** 3;
const OVER = 'Superaste lo incluido';
const OFFLINE = 'Revisa tu conexión.';

/** The pill tone of each subscription status; any other status is neutral. */
export const SUBSCRIPTION_TONES = Object.freeze({
  ok: 'ok', past_due: 'warn', suspended: 'error', pending: 'info', none: 'neutral',
});

/** The live placeholders, by kind. */
export const LIVE = Object.freeze({
  live: Object.freeze({
    title: 'Video en directo',
    flag: 'liveEnabled',
    text: 'Servirá para transmitir en vivo a tu app y tu TV: el culto, un evento o un programa.',
  }),
  radio: Object.freeze({
    title: 'Radio en directo',
    flag: 'radioEnabled',
    text: 'Servirá para emitir tu radio desde este computador a tu app.',
  }),
});

const number = (value) => (typeof value === 'number' && Number.isFinite(value) ? value : 0);
// Gigabytes rounded to two decimals, as the meters show them.
const gb = (bytes) => Math.round((number(bytes) / GIB) * 100) / 100;

/** A help line. */
export const help = (text) => h('p', { class: 'ds-field-help' }, text);

/** A page's heading row. */
export function pageHead(title, ...actions) {
  return h('div', { class: 'page-head' }, h('h1', {}, title),
    actions.length ? h('div', { class: 'page-actions' }, actions) : null);
}

/** The error banner of a failed read, with its "Reintentar". */
export function failure(title, message, retry) {
  return banner({
    tone: 'error',
    title,
    message,
    action: button({ label: 'Reintentar', size: 'sm', onClick: () => retry() }),
  });
}

/** The storage figures: the meter (or the line without a quota), the originals, the extra line. */
export function usageBlock(summary, data, extra) {
  const originals = number(data?.bytesOriginals);
  const quota = number(data?.quotaBytes);
  const out = [];
  if (quota > 0) {
    out.push(usageMeter({
      label: 'Almacenamiento', used: gb(number(data?.bytesStored) + originals), total: gb(quota), unit: 'GB',
    }));
  } else {
    out.push(h('p', { class: 'usage-line ds-num' }, summary?.text ?? ''));
  }
  if (originals > 0) out.push(help(`Incluye ${gb(originals).toLocaleString('es-CL')} GB de originales.`));
  if (extra) out.push(help(extra));
  return out;
}

/** The month's bandwidth: a meter against what is included, else a line. */
export function bandwidthMeter(record, label = 'Ancho de banda este mes') {
  const used = number(record?.gb);
  const included = number(record?.includedGb);
  if (included > 0) return usageMeter({ label, used, total: included, unit: 'GB', over: OVER });
  return h('p', { class: 'usage-line ds-num' }, `${label}: ${used.toLocaleString('es-CL')} GB`);
}

/** The active pack's line and one meter per allowance entry; nothing without a pack. */
export function packMeters(active) {
  if (!active) return [];
  return [
    h('p', { class: 'pack-active' }, active.label),
    ...(active.allowance ?? []).map((entry) => usageMeter({
      label: entry?.label,
      used: number(entry?.used),
      total: number(entry?.included),
      unit: entry?.unit,
      over: OVER,
    })),
  ];
}

function tonePill(label, status) {
  const tone = Object.hasOwn(SUBSCRIPTION_TONES, status) ? SUBSCRIPTION_TONES[status] : 'neutral';
  return h('span', { class: `ds-pill ds-pill-${tone}` }, h('span', {}, label));
}

const actionRow = (...actions) => h('div', { class: 'card-actions' }, actions);
// Under a card that already says "Saldo", the amount alone.
const balanceAmount = (wallet) => wallet.balance.replace(/^Saldo: /, '');

/** The cards of "Créditos y plan" for one usage reply. */
export function creditsContent({ data, summary, details, links, open }) {
  const { wallet } = details;
  let plan = null;
  if (wallet) plan = wallet.active ? packMeters(wallet.active) : [help('No tienes un pack activo.')];
  const usage = card({
    title: 'Uso del mes y lo incluido',
    class: 'usage-card',
    children: [
      ...usageBlock(summary, data, details.summary),
      details.bandwidth ? bandwidthMeter(details.bandwidth) : null,
      plan,
    ],
  });

  const { subscription } = details;
  let planLabel = 'Ver mi plan';
  if (!subscription) planLabel = 'Ver o activar mi plan';
  else if (subscription.status === 'none') planLabel = 'Activar suscripción';
  const subscriptionCard = card({
    title: 'Suscripción',
    class: 'subscription-card',
    children: [
      subscription
        ? h('p', { class: 'subscription-state' }, tonePill(subscription.label, subscription.status))
        : h('p', {}, 'El estado de tu suscripción y la activación se ven en el panel.'),
      actionRow(button({ label: planLabel, onClick: () => open(links.plan) })),
    ],
  });

  if (!wallet) {
    return [
      usage,
      card({ title: 'Saldo y packs', children: [h('p', {}, 'El saldo, los packs y las recargas solo los ve el dueño de la app.')] }),
      subscriptionCard,
    ];
  }

  const balance = card({
    title: 'Saldo Mirelo',
    class: 'balance-card',
    children: [
      h('p', { class: 'big-figure ds-num' }, balanceAmount(wallet)),
      wallet.topups.length ? [
        h('p', { class: 'topups-label' }, 'Recargar'),
        h('div', { class: 'topups' }, wallet.topups.map((topup) => button({
          label: topupLabel(topup),
          class: 'ds-num',
          onClick: () => open(links.amount(topup.key)),
        }))),
      ] : null,
      help('El monto se paga en el panel, en tu navegador. En Studio no se paga ni se guardan tarjetas.'),
    ],
  });
  const cards = [balance, usage];
  if (wallet.packList.length) {
    cards.push(card({
      title: 'Packs',
      class: 'packs-card',
      children: h('div', { class: 'packs' }, wallet.packList.map((pack) => h('article', {
        class: pack.popular ? 'pack is-popular' : 'pack',
      },
      h('h3', {}, pack.label),
      pack.popular ? help('El más elegido') : null,
      h('p', { class: 'pack-price ds-num' }, pack.price),
      h('p', { class: 'pack-includes' }, pack.included),
      button({
        label: 'Comprar',
        size: 'sm',
        variant: pack.popular ? 'primary' : 'secondary',
        'aria-label': `Comprar ${pack.label}`,
        onClick: () => open(links.pack(pack.key)),
      })))),
    }));
  }
  cards.push(subscriptionCard);
  return cards;
}

/** The elements of a live placeholder; `active` when the app's flag for it is on. */
export function liveContent(kind, { active = false } = {}) {
  const live = LIVE[kind];
  if (!live) return [];
  return [
    pageHead(live.title),
    card({
      title: 'Próximamente',
      children: [
        h('p', {}, live.text),
        help(active
          ? 'Ya está activado para esta app. La pantalla para transmitir llega en una próxima versión de Studio.'
          : 'No está activado para esta app.'),
      ],
    }),
  ];
}

/**
 * The request rule of the data screens: only the newest request paints, and loading
 * skeletons go up only when the app changes. `load(slug, fresh, current)` asks and paints;
 * `current()` tells whether its request is still the newest.
 */
export function dataScreen(load) {
  let seq = 0;
  let shown = null;
  const screen = {
    get slug() { return shown; },
    async refresh(slug = shown) {
      if (!slug) return;
      seq += 1;
      const mine = seq;
      const fresh = slug !== shown;
      shown = slug;
      await load(slug, fresh, () => mine === seq && shown === slug);
    },
    close() {
      seq += 1;
      shown = null;
    },
  };
  return screen;
}

// Both account screens read the same usage reply: a skeleton on a fresh load, the failure with
// its retry, a superseded reply dropped, and the balance handed on. Null when nothing is shown.
async function loadUsage({ library, body, slug, fresh, current, onBalance, kinds, failTitle, retry }) {
  if (fresh) body.replaceChildren(skeleton({ kinds }));
  let reply;
  try {
    reply = await library.usage(slug);
  } catch {
    if (current()) body.replaceChildren(failure(failTitle, OFFLINE, retry));
    return null;
  }
  if (!current()) return null;
  const details = usageDetails(reply);
  onBalance(slug, balanceOf(details));
  return { reply, details };
}

/** "Uso y saldo". */
export function setupUsage({
  studio, platform, onShowCredits = () => {}, onBalance = () => {},
  root = document.getElementById('tab-usage'),
} = {}) {
  const library = createLibrary(studio);
  const body = h('div', { class: 'page-stack' });
  root.replaceChildren(pageHead('Uso y saldo'), body);

  const screen = dataScreen(async (slug, fresh, current) => {
    const loaded = await loadUsage({
      library, body, slug, fresh, current, onBalance,
      kinds: ['line', 'block', 'line'],
      failTitle: 'No se pudo cargar el uso',
      retry: () => screen.refresh(),
    });
    if (!loaded) return;
    const { reply, details } = loaded;
    const links = panelLinks(studio.base, slug);
    const cards = [card({
      title: 'Uso de la app',
      class: 'usage-card',
      children: [
        ...usageBlock(usageSummary(reply ?? {}), reply, details.summary),
        details.bandwidth ? bandwidthMeter(details.bandwidth) : null,
        ...packMeters(details.wallet?.active ?? null),
        actionRow(button({
          label: 'Ver detalle en el panel',
          onClick: () => guard(() => platform.openExternal(links.usage)),
        })),
      ],
    })];
    if (details.wallet) {
      cards.push(card({
        title: 'Saldo',
        class: 'balance-card',
        children: [
          h('p', { class: 'usage-balance ds-num' }, balanceAmount(details.wallet)),
          actionRow(button({ label: 'Créditos y plan', variant: 'primary', onClick: () => onShowCredits() })),
        ],
      }));
    }
    body.replaceChildren(...cards);
  });

  return {
    refresh: (slug) => screen.refresh(slug),
    close() {
      screen.close();
      body.replaceChildren();
    },
  };
}

/** "Créditos y plan". */
export function setupCredits({
  studio, platform, onBalance = () => {}, root = document.getElementById('tab-credits'),
} = {}) {
  const library = createLibrary(studio);
  const body = h('div', { class: 'page-stack' });
  root.replaceChildren(
    pageHead('Créditos y plan', button({ label: 'Actualizar', variant: 'ghost', iconName: 'auto', onClick: () => screen.refresh() })),
    body,
  );

  const screen = dataScreen(async (slug, fresh, current) => {
    const loaded = await loadUsage({
      library, body, slug, fresh, current, onBalance,
      kinds: ['block', 'line', 'block'],
      failTitle: 'No se pudo cargar tu saldo',
      retry: () => screen.refresh(),
    });
    if (!loaded) return;
    const { reply, details } = loaded;
    body.replaceChildren(...creditsContent({
      data: reply ?? {},
      summary: usageSummary(reply ?? {}),
      details,
      links: panelLinks(studio.base, slug),
      open: (url) => guard(() => platform.openExternal(url)),
    }));
  });

  return {
    refresh: (slug) => screen.refresh(slug),
    close() {
      screen.close();
      body.replaceChildren();
    },
  };
}

/** "Video en directo" and "Radio en directo": what is coming, and whether the app has it on. */
export function setupLive({ studio, roots } = {}) {
  const sections = roots ?? {
    live: document.getElementById('tab-live'),
    radio: document.getElementById('tab-radio'),
  };
  return {
    render(kind, slug = studio.state?.appSlug) {
      const section = sections[kind];
      if (!section || !LIVE[kind]) return;
      section.classList.add('info');
      const active = Boolean(slug) && studio.enabled(slug, LIVE[kind].flag);
      section.replaceChildren(h('div', { class: 'page-stack' }, liveContent(kind, { active })));
    },
  };
}
