// The hub's backups of originals: the offer beside a draft, the runner that sends one backup at
// a time beside the queue (core/original.js), retrying, giving up and stopping.

// hub: the Studio. hooks: { save, changed, notify, whileOffline, dropSession }.
export function createOriginalBackup(hub, hooks) {
  const originalsEnabled = (slug) => hub.enabled(slug, 'originalsEnabled');
  async function loadUsage(slug) {
    return hub.usages.get(slug) ?? null;
  }
  const originalOffer = () => null;
  const pump = () => {};
  async function retry() {}
  async function cancel() {}
  async function stop() {}
  return { originalsEnabled, loadUsage, originalOffer, pump, retry, cancel, stop };
}
