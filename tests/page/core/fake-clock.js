// Virtual time for page tests: setTimeout and Date run on a mocked clock that
// only moves when the test drives it.

const flush = () => new Promise((resolve) => setImmediate(resolve));

export function useFakeClock(t, now = Date.UTC(2025, 0, 15, 12)) {
  t.mock.timers.enable({ apis: ['setTimeout', 'Date'], now });
  const start = now;
  return {
    elapsed: () => Date.now() - start,
    tick: (ms) => t.mock.timers.tick(ms),
    // Lets pending promise work run, then moves the clock in steps until the
    // promise settles; answers {value} or {error} and the virtual time it took.
    async settle(promise, { stepMs = 1000, maxSteps = 5000 } = {}) {
      let outcome = null;
      promise.then(
        (value) => {
          outcome = { value };
        },
        (error) => {
          outcome = { error };
        },
      );
      for (let step = 0; step < maxSteps; step += 1) {
        await flush();
        await flush();
        if (outcome) return outcome;
        t.mock.timers.tick(stepMs);
      }
      throw new Error(`still pending after ${maxSteps} steps of ${stepMs} ms`);
    },
    flush,
  };
}
