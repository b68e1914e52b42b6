// Fault injection per route: scripted replies or network faults for the next calls,
// and gates that hold requests until a test lets them go.

const FAULTS = ['refuse', 'reset', 'reset-in-body', 'drop-reply', 'reset-after-head', 'stall-after-head', 'endless-body', 'malformed', 'hang'];
const RATES = ['readBps', 'replyBps'];

function matcher(match) {
  if (match === undefined || match === null) return () => true;
  if (typeof match === 'function') return match;
  if (match instanceof RegExp) return (req) => match.test(req.target);
  return (req) => req.target.includes(String(match));
}

function checkStep(step) {
  if (!step || typeof step !== 'object') throw new TypeError('a fault step is an object');
  const kinds = ['status' in step, 'fault' in step, step.pass === true].filter(Boolean).length;
  if (kinds !== 1) throw new TypeError('a fault step has exactly one of status, fault, pass');
  if ('fault' in step && !FAULTS.includes(step.fault)) throw new TypeError(`unknown fault ${step.fault}`);
  if ('status' in step && !(Number.isInteger(step.status) && step.status >= 100 && step.status <= 599)) {
    throw new TypeError(`bad status ${step.status}`);
  }
  if (step.fault === 'reset-in-body' && !(Number.isInteger(step.afterBytes) && step.afterBytes >= 0)) {
    throw new TypeError('reset-in-body needs afterBytes, a whole number of bytes');
  }
  for (const rate of RATES) {
    if (rate in step && !(Number.isFinite(step[rate]) && step[rate] > 0)) throw new TypeError(`${rate} must be a positive number of bytes per second`);
  }
}

export function createFaults() {
  const scripts = []; // { key, test, steps }
  let gates = [];

  const applies = (entry, routeKey, req) => (entry.key === '*' || entry.key === routeKey) && entry.test(req);

  return {
    script(key, steps, { match } = {}) {
      if (typeof key !== 'string' || !Array.isArray(steps)) throw new TypeError('script(routeKey, steps)');
      const expanded = [];
      for (const step of steps) {
        checkStep(step);
        const { times = 1, ...one } = step;
        for (let i = 0; i < times; i += 1) expanded.push(one);
      }
      scripts.push({ key, test: matcher(match), steps: expanded });
    },

    /** The step for this call, or null when the route should answer normally. */
    take(routeKey, req) {
      for (const entry of scripts) {
        if (entry.steps.length && applies(entry, routeKey, req)) return entry.steps.shift();
      }
      return null;
    },

    pending(key) {
      return scripts.filter((e) => key === undefined || e.key === key).reduce((n, e) => n + e.steps.length, 0);
    },

    clear(key) {
      for (let i = scripts.length - 1; i >= 0; i -= 1) if (key === undefined || scripts[i].key === key) scripts.splice(i, 1);
    },

    gate(key, { match } = {}) {
      const waiting = [];
      const watchers = [];
      const gate = {
        key,
        test: matcher(match),
        get held() { return waiting.length; },
        hold() {
          return new Promise((resolve) => {
            waiting.push(resolve);
            for (const w of [...watchers]) if (waiting.length >= w.n) { watchers.splice(watchers.indexOf(w), 1); w.resolve(); }
          });
        },
        waitForHeld(n = 1) {
          if (waiting.length >= n) return Promise.resolve();
          return new Promise((resolve) => watchers.push({ n, resolve }));
        },
        release() {
          gates = gates.filter((g) => g !== gate);
          waiting.splice(0).forEach((resolve) => resolve());
        },
      };
      gates.push(gate);
      return gate;
    },

    /** Resolves when no gate holds this call. */
    async pass(routeKey, req) {
      const gate = gates.find((g) => applies(g, routeKey, req));
      if (gate) await gate.hold();
    },

    releaseAll() {
      for (const gate of [...gates]) gate.release();
    },
  };
}
