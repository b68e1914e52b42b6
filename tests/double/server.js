// The loopback HTTPS server in front of the double's dispatcher, including the
// network faults that only a real connection can show.
import { createServer } from 'node:https';
import { setTimeout as sleep } from 'node:timers/promises';
import { makeCertificates } from './tls.js';

function reset(socket) {
  if (socket.destroyed) return;
  try {
    socket.resetAndDestroy();
  } catch {
    socket.destroy();
  }
}

export async function startServer({ dispatch, port, closing }) {
  const certs = await makeCertificates();
  const server = createServer({ key: certs.key, cert: certs.cert }, (req, res) => {
    const chunks = [];
    req.on('data', (c) => chunks.push(c));
    req.on('error', () => {});
    req.on('end', () => {
      respond(req, res, Buffer.concat(chunks)).catch((err) => {
        process.stderr.write(`service double: ${err.stack}\n`);
        reset(req.socket);
      });
    });
  });

  async function respond(req, res, body) {
    const { reply, fault } = await dispatch({
      method: req.method,
      url: `https://${req.headers.host ?? '127.0.0.1'}${req.url}`,
      headers: req.headers,
      body,
    });
    const socket = req.socket;
    if (fault === 'refuse') { socket.destroy(); return; }
    if (fault === 'reset') { reset(socket); return; }
    const bytes = Buffer.isBuffer(reply.body) ? reply.body : Buffer.from(reply.body ?? '', 'utf8');
    const headers = { ...reply.headers };
    if (fault === 'reset-after-head') {
      // The head promises more than will ever come, then the connection breaks.
      res.writeHead(reply.status, { ...headers, 'content-length': String(bytes.length + 1) });
      res.flushHeaders();
      res.write(bytes.subarray(0, Math.floor(bytes.length / 2)), () => setImmediate(() => reset(socket)));
      return;
    }
    if (!reply.noLength) headers['content-length'] = String(bytes.length);
    res.writeHead(reply.status, headers);
    if (req.method === 'HEAD') { res.end(); return; }
    if (reply.chunks) {
      for (let at = 0; at < bytes.length && !socket.destroyed; at += reply.chunks.size) {
        res.write(bytes.subarray(at, at + reply.chunks.size));
        if (reply.chunks.pauseMs) await Promise.race([sleep(reply.chunks.pauseMs), closing]);
      }
      res.end();
      return;
    }
    res.end(bytes);
  }

  server.keepAliveTimeout = 5000;
  server.requestTimeout = 0;
  await new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen(port, '127.0.0.1', resolve);
  });
  return {
    port: server.address().port,
    caPem: certs.caPem,
    caFile: certs.caFile,
    async close() {
      server.closeAllConnections();
      await new Promise((resolve) => server.close(resolve));
      await certs.remove();
    },
  };
}
