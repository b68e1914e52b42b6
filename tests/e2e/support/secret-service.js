// A private session bus with its own unlocked Secret Service (gnome-keyring-daemon), so the app's
// keychain works under Xvfb and a session survives a restart of the app. The keyring lives in a
// throw-away folder; close() ends both daemons and removes it.
import { execFile, spawn } from 'node:child_process';
import { mkdirSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { promisify } from 'node:util';
import { waitFor } from './app.js';

const run = promisify(execFile);

function firstLine(stream) {
  return new Promise((done, fail) => {
    let text = '';
    const onData = (chunk) => {
      text += chunk;
      const end = text.indexOf('\n');
      if (end < 0) return;
      stream.off('data', onData);
      done(text.slice(0, end).trim());
    };
    stream.on('data', onData);
    stream.once('error', fail);
    stream.once('end', () => fail(new Error('dbus-daemon printed no address')));
  });
}

async function nameOwned(address, name) {
  const { stdout } = await run('dbus-send', [
    '--session', '--print-reply', '--dest=org.freedesktop.DBus', '/org/freedesktop/DBus',
    'org.freedesktop.DBus.NameHasOwner', `string:${name}`,
  ], { env: { ...process.env, DBUS_SESSION_BUS_ADDRESS: address } });
  return /boolean true/.test(stdout);
}

export async function startSecretService() {
  const dir = mkdtempSync(join(tmpdir(), 'mirelo-keyring-'));
  const paths = { home: join(dir, 'home'), data: join(dir, 'data'), run: join(dir, 'run') };
  for (const path of Object.values(paths)) mkdirSync(path, { recursive: true, mode: 0o700 });
  const bus = spawn('dbus-daemon', ['--session', '--nofork', '--print-address'], { stdio: ['ignore', 'pipe', 'ignore'] });
  let keyring;
  const close = () => {
    for (const child of [keyring, bus]) if (child && child.exitCode === null) child.kill('SIGTERM');
    rmSync(dir, { recursive: true, force: true });
  };
  try {
    const address = await firstLine(bus.stdout);
    // --unlock reads the password from standard input and makes the login keyring with it.
    keyring = spawn('gnome-keyring-daemon', ['--foreground', '--unlock', '--components=secrets'], {
      env: {
        ...process.env,
        DBUS_SESSION_BUS_ADDRESS: address,
        HOME: paths.home,
        XDG_DATA_HOME: paths.data,
        XDG_RUNTIME_DIR: paths.run,
      },
      stdio: ['pipe', 'pipe', 'ignore'],
    });
    keyring.stdin.end('test');
    // Read and dropped: a closed pipe would end the daemon at its first line.
    keyring.stdout.resume();
    await waitFor('the Secret Service', () => nameOwned(address, 'org.freedesktop.secrets'), { interval: 100 });
    return { address, close };
  } catch (error) {
    close();
    throw error;
  }
}
