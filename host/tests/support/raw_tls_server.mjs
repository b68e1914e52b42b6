#!/usr/bin/env node
// Answers every request on loopback TLS with the same raw bytes, for replies that a proper
// server would never send (bytes above 0x7E in a header, invalid UTF-8, a body that stalls).
//   node raw_tls_server.mjs <reply as base64> [--stall]
// Prints {"port","caFile"} on one line; stops when its standard input closes.
import { createServer } from 'node:tls';
import { makeCertificates } from '../../../tests/double/tls.js';

const reply = Buffer.from(process.argv[2] ?? '', 'base64');
const stall = process.argv.includes('--stall');
const certs = await makeCertificates();
const sockets = new Set();

const server = createServer({ key: certs.key, cert: certs.cert }, (socket) => {
  sockets.add(socket);
  socket.on('close', () => sockets.delete(socket));
  socket.on('error', () => {});
  let head = Buffer.alloc(0);
  socket.on('data', (chunk) => {
    if (head === null) return;
    head = Buffer.concat([head, chunk]);
    if (head.indexOf('\r\n\r\n') < 0) return;
    head = null;
    // With --stall the connection stays open after the reply: the body never completes.
    socket.write(reply, () => { if (!stall) socket.end(); });
  });
});

server.listen(0, '127.0.0.1', () => {
  process.stdout.write(`${JSON.stringify({ port: server.address().port, caFile: certs.caFile })}\n`);
});

let stopping = false;
async function stop() {
  if (stopping) return;
  stopping = true;
  for (const socket of sockets) socket.destroy();
  server.close();
  await certs.remove();
  process.exit(0);
}
process.on('SIGTERM', stop);
process.stdin.on('end', stop);
process.stdin.on('close', stop);
process.stdin.resume();
