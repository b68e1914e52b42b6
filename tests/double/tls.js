// A throw-away certificate authority and a server certificate made with the openssl
// command line, so that clients under test keep their real https checks.
import { execFile } from 'node:child_process';
import { mkdtemp, readFile, rm, writeFile } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { promisify } from 'node:util';

const run = promisify(execFile);

export const SERVER_NAMES = ['mirelo.test', '*.mirelo.test', 'storage.test', '*.storage.test', 'localhost'];

/**
 * Makes the CA and a server certificate in a new temp dir; `remove()` deletes it. `certFile` is
 * the server's own certificate, for a client that trusts that one certificate for one host.
 */
export async function makeCertificates({ names = SERVER_NAMES } = {}) {
  const dir = await mkdtemp(join(tmpdir(), 'mirelo-double-'));
  const file = (name) => join(dir, name);
  const openssl = (...args) => run('openssl', args, { cwd: dir });
  const ec = ['-newkey', 'ec', '-pkeyopt', 'ec_paramgen_curve:prime256v1', '-nodes'];
  try {
    await openssl('req', '-x509', ...ec, '-keyout', file('ca.key'), '-out', file('ca.pem'), '-days', '2',
      '-subj', '/CN=Mirelo service double test CA',
      '-addext', 'basicConstraints=critical,CA:TRUE',
      '-addext', 'keyUsage=critical,keyCertSign,cRLSign');
    await openssl('req', ...ec, '-keyout', file('server.key'), '-out', file('server.csr'), '-subj', `/CN=${names[0]}`);
    const alt = [...names.map((n) => `DNS:${n}`), 'IP:127.0.0.1'].join(',');
    await writeFile(file('server.ext'), [
      'basicConstraints=critical,CA:FALSE',
      'keyUsage=critical,digitalSignature,keyEncipherment',
      'extendedKeyUsage=serverAuth',
      `subjectAltName=${alt}`,
      '',
    ].join('\n'));
    await openssl('x509', '-req', '-in', file('server.csr'), '-CA', file('ca.pem'), '-CAkey', file('ca.key'),
      '-CAcreateserial', '-out', file('server.pem'), '-days', '2', '-sha256', '-extfile', file('server.ext'));
    const [caPem, key, cert] = await Promise.all([file('ca.pem'), file('server.key'), file('server.pem')].map((p) => readFile(p, 'utf8')));
    return { dir, caFile: file('ca.pem'), certFile: file('server.pem'), caPem, key, cert, remove: () => rm(dir, { recursive: true, force: true }) };
  } catch (err) {
    await rm(dir, { recursive: true, force: true });
    throw new Error(`could not make test certificates with openssl: ${err.stderr || err.message}`);
  }
}
