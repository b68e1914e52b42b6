// The session record in the system keychain: one item, read once per run and
// written only when a person signs in or out. Any keychain failure blocks the
// vault for the rest of the run (the person may have refused access), and the
// session then lives in memory only.

export function sessionAccount(base) {
  return `session|${base}`;
}

export function createVault({ platform, base }) {
  let session = null;
  let loading = null;
  let blocked = false;
  // One gate for every keychain call: calls run one after the other in the
  // order they were asked for, so a sign-out and the sign-in after it can
  // never reach the keychain reversed.
  let gate = Promise.resolve();

  function access(fn) {
    const run = gate.then(async () => {
      if (blocked) return null;
      try {
        return await fn();
      } catch {
        blocked = true;
        return null;
      }
    });
    gate = run;
    return run;
  }

  const write = (record) =>
    access(() => platform.keychainWrite(sessionAccount(base), JSON.stringify(record ?? {})));

  async function migrate() {
    const old = await access(() => platform.keychainRead(base));
    if (!old) return;
    session = { token: old };
    await write(session);
    // The legacy item goes only once the new one is stored (a failed write blocks the gate).
    await access(() => platform.keychainDelete(base));
  }

  async function read() {
    const raw = await access(() => platform.keychainRead(sessionAccount(base)));
    if (raw === null || raw === undefined) {
      await migrate();
      return;
    }
    try {
      const record = JSON.parse(raw);
      if (record && typeof record === 'object' && typeof record.token === 'string' && record.token !== '') {
        session = record;
      }
    } catch {
      // An unreadable item counts as no session.
    }
  }

  function load() {
    loading ??= read();
    return loading;
  }

  return {
    load,
    async token() {
      await load();
      return session?.token ?? null;
    },
    async save({ token, email, expiresAt }) {
      await load();
      session = { token, email, expiresAt };
      await write(session);
    },
    async clear() {
      await load();
      if (!session) return;
      session = null;
      await write(null);
    },
  };
}
