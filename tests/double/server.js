// The loopback HTTPS server in front of the double's dispatcher, including the
// network faults that only a real connection can show.
import { once } from 'node:events';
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

export async function startServer({ begin, complete, finish, run, port, closing }) {
  const certs = await makeCertificates();
  const server = createServer({ key: certs.key, cert: certs.cert }, (req, res) => {
    // The log counts the request from its head on, while the body is still arriving.
    const call = begin({
      method: req.method,
      url: `https://${req.headers.host ?? '127.0.0.1'}${req.url}`,
      headers: req.headers,
      body: null,
      connection: req.socket.connectionNumber ?? null,
    });
    const ended = () => finish(call);
    res.on('close', ended);
    req.on('error', ended);
    readBody(req, call.step).then(async (body) => {
      if (body === null) { reset(req.socket); ended(); return; }
      if (call.control) {
        call.req.body = body;
        const reply = await run(call.found, call.req);
        // A control that cuts the network acts once its own reply is out.
        if (reply.afterSent) res.once('finish', reply.afterSent);
        await send(req, res, reply, null, null);
        return;
      }
      const { reply, fault } = await complete(call, body);
      await send(req, res, reply, fault, call.step);
      ended();
    }).catch((err) => {
      process.stderr.write(`service double: ${err.stack}\n`);
      reset(req.socket);
      ended();
    });
  });

  /**
   * The request body, read at the step's rate when it has one (the socket is paused in between,
   * so the client's sends back up once the kernel's buffers are full); with a reset-in-body step,
   * only what came until its byte count was reached. Null when the connection broke.
   */
  function readBody(req, step) {
    return new Promise((resolve) => {
      const chunks = [];
      let got = 0;
      const started = Date.now();
      let timer = null;
      const stop = () => { clearTimeout(timer); req.removeAllListeners('data'); };
      req.on('data', (chunk) => {
        chunks.push(chunk);
        got += chunk.length;
        if (step?.fault === 'reset-in-body' && got >= step.afterBytes) {
          stop();
          resolve(Buffer.concat(chunks));
          return;
        }
        if (step?.readBps) {
          const wait = started + (got / step.readBps) * 1000 - Date.now();
          if (wait > 0) {
            req.pause();
            timer = setTimeout(() => req.resume(), wait);
          }
        }
      });
      req.on('end', () => { clearTimeout(timer); resolve(Buffer.concat(chunks)); });
      req.on('error', () => { stop(); resolve(null); });
    });
  }

  async function send(req, res, reply, fault, step) {
    const socket = req.socket;
    if (fault === 'refuse') { socket.destroy(); return; }
    if (fault === 'reset' || fault === 'reset-in-body') { reset(socket); return; }
    const bytes = Buffer.isBuffer(reply.body) ? reply.body : Buffer.from(reply.body ?? '', 'utf8');
    const headers = { ...reply.headers };
    if (fault === 'reset-after-head' || fault === 'stall-after-head') {
      // The head promises more than will ever come; then the connection breaks, or goes quiet until close().
      res.writeHead(reply.status, { ...headers, 'content-length': String(bytes.length + 1) });
      res.flushHeaders();
      if (fault === 'stall-after-head') {
        await closing;
        reset(socket);
        return;
      }
      res.write(bytes.subarray(0, Math.floor(bytes.length / 2)), () => setImmediate(() => reset(socket)));
      return;
    }
    if (fault === 'endless-body') {
      // A head without a length, then filler for as long as the client reads.
      delete headers['content-length'];
      res.writeHead(reply.status, headers);
      const piece = Buffer.alloc(64 * 1024, 0x20);
      let over = false;
      const gone = new Promise((resolve) => res.once('close', resolve)).then(() => { over = true; });
      closing.then(() => { over = true; reset(socket); });
      while (!over && !socket.destroyed) {
        const next = res.write(piece) ? new Promise(setImmediate) : once(res, 'drain');
        await Promise.race([next, gone]);
      }
      return;
    }
    if (!reply.noLength) headers['content-length'] = String(bytes.length);
    res.writeHead(reply.status, headers);
    if (reply.truncateAt != null) {
      res.write(bytes.subarray(0, reply.truncateAt), () => setImmediate(() => reset(socket)));
      return;
    }
    if (req.method === 'HEAD') { res.end(); return; }
    if (step?.replyBps) {
      // About twenty writes a second, each due when the rate allows it.
      const slice = Math.max(1, Math.round(step.replyBps / 20));
      const started = Date.now();
      for (let at = 0; at < bytes.length && !socket.destroyed; at += slice) {
        res.write(bytes.subarray(at, at + slice));
        const due = started + ((Math.min(at + slice, bytes.length)) / step.replyBps) * 1000;
        await Promise.race([sleep(Math.max(0, due - Date.now())), closing]);
      }
      res.end();
      return;
    }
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

  // Each connection is numbered in the log, so a test can tell a reused connection from a new one.
  let connections = 0;
  server.on('secureConnection', (socket) => {
    connections += 1;
    socket.connectionNumber = connections;
  });
  server.keepAliveTimeout = 5000;
  server.requestTimeout = 0;
  const listen = (at) => new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen(at, '127.0.0.1', () => {
      server.off('error', reject);
      resolve();
    });
  });
  await listen(port);
  const bound = server.address().port;
  let cut = false;
  return {
    port: bound,
    caPem: certs.caPem,
    caFile: certs.caFile,
    certFile: certs.certFile,
    // The network goes: the port stops listening, so new connections are refused, and every
    // open connection breaks, requests in progress included.
    cutNetwork() {
      if (cut) return;
      cut = true;
      server.close();
      server.closeAllConnections();
    },
    // The network comes back on the same port.
    async restoreNetwork() {
      if (!cut) return;
      cut = false;
      await listen(bound);
    },
    async close() {
      server.closeAllConnections();
      if (!cut) await new Promise((resolve) => server.close(resolve));
      cut = true;
      await certs.remove();
    },
  };
}
