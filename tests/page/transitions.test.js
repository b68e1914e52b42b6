import { test } from 'node:test';
import assert from 'node:assert/strict';
import { throttleByKey, createToaster } from '../../src/core/transitions.js';

// A manual clock: timers run in time order as the clock is moved forward.
function fakeClock() {
  let now = 0;
  let seq = 0;
  const pending = new Map();
  return {
    now: () => now,
    setTimeout(fn, ms) { seq += 1; pending.set(seq, { at: now + ms, fn }); return seq; },
    clearTimeout(id) { pending.delete(id); },
    advanceTo(t) {
      for (;;) {
        const due = [...pending].filter(([, p]) => p.at <= t).sort((a, b) => a[1].at - b[1].at || a[0] - b[0])[0];
        if (!due) break;
        pending.delete(due[0]);
        now = due[1].at;
        due[1].fn();
      }
      now = t;
    },
    pendingCount: () => pending.size,
  };
}

for (const [name, calls, delivered] of [
  ['a burst delivers at its start and once after', [[0, 'a'], [10, 'a'], [50, 'a']], [[0, 'a'], [100, 'a']]],
  ['a call after a quiet period delivers at once', [[0, 'a'], [10, 'a'], [50, 'a'], [250, 'a']], [[0, 'a'], [100, 'a'], [250, 'a']]],
  ['keys are independent', [[0, 'a'], [10, 'a'], [20, 'b'], [30, 'b'], [50, 'a'], [60, 'c']],
    [[0, 'a'], [20, 'b'], [60, 'c'], [100, 'a'], [120, 'b']]],
  ['later calls never postpone a scheduled delivery', [[0, 'a'], [40, 'a'], [99, 'a'], [100, 'a']], [[0, 'a'], [100, 'a'], [200, 'a']]],
]) {
  test(`throttleByKey: ${name}`, () => {
    const clock = fakeClock();
    const seen = [];
    const throttled = throttleByKey((key) => seen.push([clock.now(), key]), 100, clock, clock.now);
    for (const [at, key] of calls) {
      clock.advanceTo(at);
      throttled(key);
    }
    clock.advanceTo(1000);
    assert.deepEqual(seen, delivered);
    assert.equal(clock.pendingCount(), 0);
  });
}

test('throttleByKey delivers inside the call when free', () => {
  const clock = fakeClock();
  const seen = [];
  const throttled = throttleByKey((key) => seen.push(key), 100, clock, clock.now);
  throttled('job-1');
  assert.deepEqual(seen, ['job-1']);
});

test('throttleByKey waits at most one period when the clock goes back', () => {
  let wall = 10_000;
  const timers = [];
  const throttled = throttleByKey(() => {}, 100, { setTimeout: (fn, ms) => timers.push(ms) }, () => wall);
  throttled('a');
  wall = 5_000;
  throttled('a');
  assert.deepEqual(timers, [100]);
});

test('createToaster replaces the message and hides ms after the last call', () => {
  const clock = fakeClock();
  const log = [];
  const toast = createToaster({ show: (t) => log.push([clock.now(), 'show', t]), hide: () => log.push([clock.now(), 'hide']), timers: clock });
  toast('Guardado');
  clock.advanceTo(1000);
  toast('Copiado');
  clock.advanceTo(10_000);
  assert.deepEqual(log, [[0, 'show', 'Guardado'], [1000, 'show', 'Copiado'], [3600, 'hide']]);
});

test('createToaster honours its own duration', () => {
  const clock = fakeClock();
  const log = [];
  const toast = createToaster({ show: () => log.push(['show', clock.now()]), hide: () => log.push(['hide', clock.now()]), ms: 500, timers: clock });
  toast('x');
  clock.advanceTo(499);
  assert.deepEqual(log, [['show', 0]]);
  clock.advanceTo(600);
  assert.deepEqual(log, [['show', 0], ['hide', 500]]);
});
