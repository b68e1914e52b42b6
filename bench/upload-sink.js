#!/usr/bin/env node
// A receiving end for the upload benchmark only, not a service: loopback HTTPS with the service
// double's throw-away CA, which reads every request body to its end, throws it away and
// answers 200 with the number of bytes it received. The double keeps each body in memory,
// which caps any client at a fraction of what loopback TLS carries, so a slower client would
// not show against it. A request with `x-digest: sha256` is answered with the count, a space
// and the body's SHA-256 in hex, so a benchmark can check what arrived without keeping it.
// Prints {"port","caFile"} on one line; stops when its standard input closes.
import { createHash } from 'node:crypto';
import { createServer } from 'node:https';
import { makeCertificates } from '../tests/double/tls.js';

const certs = await makeCertificates();
const server = createServer({ key: certs.key, cert: certs.cert }, (req, res) => {
  let received = 0;
  const hash = req.headers['x-digest'] === 'sha256' ? createHash('sha256') : null;
  req.on('data', (chunk) => {
    received += chunk.length;
    hash?.update(chunk);
  });
  req.on('error', () => {});
  req.on('end', () => {
    const body = hash ? `${received} ${hash.digest('hex')}` : String(received);
    res.writeHead(200, { 'content-type': 'text/plain', 'content-length': Buffer.byteLength(body) });
    res.end(body);
  });
});
server.keepAliveTimeout = 5000;
server.requestTimeout = 0;

server.listen(0, '127.0.0.1', () => {
  process.stdout.write(`${JSON.stringify({ port: server.address().port, caFile: certs.caFile })}\n`);
});

let stopping = false;
async function stop() {
  if (stopping) return;
  stopping = true;
  server.closeAllConnections();
  server.close();
  await certs.remove();
  process.exit(0);
}
process.on('SIGTERM', stop);
process.stdin.on('end', stop);
process.stdin.on('close', stop);
process.stdin.resume();
