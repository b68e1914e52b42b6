#!/usr/bin/env node
// Runs the double as a child process: prints one JSON line with its addresses and runs
// until it is killed or its standard input closes.
//   node tests/double/serve.js [--port N] [--part-size BYTES] [--poll-interval S] [--speech-model]
//     [--media-host HOST]
// --speech-model serves the tiny speech model (tests/support/tiny-model.js) that the real engine
// runs, instead of bytes that only a download checks. --media-host names the host of poster and
// media addresses (e.g. 127.0.0.1, which a web view reaches without a name map).
import { fstatSync } from 'node:fs';
import { createServiceDouble } from './index.js';
import { tinyModel } from '../support/tiny-model.js';

function arg(name, fallback) {
  const i = process.argv.indexOf(name);
  return i >= 0 && process.argv[i + 1] !== undefined ? Number(process.argv[i + 1]) : fallback;
}
const textArg = (name) => {
  const i = process.argv.indexOf(name);
  return i >= 0 ? process.argv[i + 1] : undefined;
};

const double = createServiceDouble({
  controls: true,
  partSize: arg('--part-size', undefined) ?? 5 * 1024 * 1024,
  pollInterval: arg('--poll-interval', 1),
  model: process.argv.includes('--speech-model') ? tinyModel() : undefined,
  mediaHost: textArg('--media-host'),
});
const server = await double.listen({ port: arg('--port', 0) });

process.stdout.write(`${JSON.stringify({
  port: server.port,
  origin: server.origin,
  apiBase: server.apiBase,
  storageDomain: server.storageDomain,
  caFile: server.caFile,
  certFile: server.certFile,
  mediaOrigin: server.mediaOrigin,
  token: double.issueToken(),
  controlBase: `${server.origin}/__double`,
  modelPath: double.model.path,
  modelSha1: double.model.sha1,
})}\n`);

let stopping = false;
async function stop() {
  if (stopping) return;
  stopping = true;
  await server.close();
  process.exit(0);
}
process.on('SIGTERM', stop);
process.on('SIGINT', stop);
// A parent that holds our stdin as a pipe stops us by closing it; stdin from
// /dev/null or a terminal is not watched.
const input = fstatSync(0);
if (input.isFIFO() || input.isSocket()) {
  process.stdin.on('end', stop);
  process.stdin.on('close', stop);
  process.stdin.resume();
}
