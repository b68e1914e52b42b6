// The credits and plan screen and the live-video page, built by the screens' own content
// functions from sample figures inside the frame. Nothing is opened or paid from here.
import { panelLinks, usageDetails, usageSummary } from '../core/usage-summary.js';
import { button } from '../ui/button.js';
import { h } from '../ui/dom.js';
import { creditsContent, liveContent, pageHead } from '../screens/usage-view.js';
import { mockFrame } from './mock-app.js';

const GIB = 1024 ** 3;
const BASE = 'https://mirelo.tv/api/studio/v1';

/** A usage reply as the service sends it to an app's owner. */
export const SAMPLE_USAGE = Object.freeze({
  bytesStored: 41_000_000,
  bytesOriginals: 0,
  quotaBytes: 5 * GIB,
  videos: 4,
  minutesDeliveredMonth: 1240,
  wallet: {
    balanceClp: 12500,
    packsEnabled: true,
    packs: [
      { key: 'chico', label: 'Pack chico', priceClp: 10000, allowance: [
        { label: 'Ancho de banda', metric: 'gb', included: 50, unit: 'GB' },
        { label: 'Video guardado', metric: 'minutes', included: 200, unit: 'minutos' }] },
      { key: 'mediano', label: 'Pack mediano', priceClp: 35000, popular: true, allowance: [
        { label: 'Ancho de banda', metric: 'gb', included: 200, unit: 'GB' },
        { label: 'Video guardado', metric: 'minutes', included: 1000, unit: 'minutos' }] },
      { key: 'grande', label: 'Pack grande', priceClp: 89000, allowance: [
        { label: 'Ancho de banda', metric: 'gb', included: 500, unit: 'GB' },
        { label: 'Video guardado', metric: 'minutes', included: 3000, unit: 'minutos' }] },
    ],
    activePack: {
      label: 'Pack mediano',
      endsOn: '2026-07-15',
      autoRenew: true,
      allowance: [
        { label: 'Ancho de banda', metric: 'gb', used: 12.4, included: 200, unit: 'GB' },
        { label: 'Video guardado', metric: 'minutes', used: 135, included: 1000, unit: 'minutos' },
      ],
    },
  },
});

const ignore = () => {};

export function mockCredits() {
  const data = structuredClone(SAMPLE_USAGE);
  const page = h('div', { class: 'page' },
    pageHead('Créditos y plan', button({ label: 'Actualizar', variant: 'ghost', iconName: 'auto' })),
    h('div', { class: 'page-stack' }, creditsContent({
      data,
      summary: usageSummary(data),
      details: usageDetails(data),
      links: panelLinks(BASE, 'radio'),
      open: ignore,
    })));
  return mockFrame({ current: 'credits', content: page });
}

export function mockDirect() {
  const page = h('div', { class: 'page info' }, h('div', { class: 'page-stack' }, liveContent('live')));
  return mockFrame({ current: 'live', content: page });
}
