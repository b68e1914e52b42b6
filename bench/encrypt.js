// The encrypted upload road against the bare tools, in one run on the same files. In the real
// window (test build, under Xvfb) each segment is read from the work folder (read_segment),
// encrypted with AES-128-CBC by the page's Web Crypto (protectFiles of core/encryption.js, the
// key imported once) and sent with put_bytes, by two workers sharing one list as core/upload.js
// does, and by one. Beside it the tools: per worker one long-lived curl that sends every segment
// of its share on one kept-alive connection, each body piped in from `openssl enc -aes-128-cbc`
// through a FIFO. Both roads send to bench/upload-sink.js, loopback HTTPS that throws bodies
// away, so neither is capped by a receiver that keeps them.
//
// Fairness: the page keeps its platform and its client's connections from round to round, so
// each curl first sends a tiny warm-up body on its connection and the clock starts only after
// it; which road goes first alternates round by round, each round's ratio is page time over
// tools time (below 1: the page is faster), and the figure is the median of those ratios.
// Round 0 warms both roads and is not counted: the sink answers it with each body's SHA-256,
// which must match the segment encrypted here with the sequence IV; counted rounds check the
// byte count of every body.
//
// The page's work runs as a job started in the page and awaited in short polls, so it is bound
// by its own segment count, not by the driver's script time-out. Afterwards each leg is timed
// on its own, one segment at a time: host -> page (read_segment), Web Crypto, page -> host (the
// bridge alone), host -> sink (put_file of the sealed segment from disk: TLS alone), and the
// tools' two legs (openssl alone, curl alone on a warm connection).
// Run through bench/encrypt.sh.
import { createCipheriv, createHash, randomBytes } from 'node:crypto';
import { execFileSync, spawn } from 'node:child_process';
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { createInterface } from 'node:readline';
import { launchApp } from '../tests/e2e/support/app.js';
import { median } from './bridge.js';
import { encryptedSize, sequenceIv } from '../src/core/encryption.js';

const SEGMENT_MIB = Number(process.env.BENCH_MIB ?? 6);
const SEGMENTS = Number(process.env.BENCH_SEGMENTS ?? 8);
const ROUNDS = Number(process.env.BENCH_ROUNDS ?? 7);
const WIDTHS = (process.env.BENCH_WIDTHS ?? '2,1').split(',').map(Number);
const FLOOR_MBPS = 60;
const AIM_RATIO = 1 / 0.9; // page time over tools time: at least 0.9 of the tools' rate

const MB = SEGMENT_MIB * 1.048576; // one segment, in MB
const mbps = (ms, segments = SEGMENTS) => (MB * segments) / (ms / 1000);
const name = (i) => `seg_${String(i + 1).padStart(5, '0')}.ts`;
const sha256 = (bytes) => createHash('sha256').update(bytes).digest('hex');
const fixed = (value, digits = 1) => value.toFixed(digits);

// The sink as a child process of its own, so it does not share this event loop.
async function startSink() {
  const child = spawn(process.execPath, [new URL('./upload-sink.js', import.meta.url).pathname], {
    stdio: ['pipe', 'pipe', 'inherit'],
  });
  const line = await new Promise((resolve, reject) => {
    createInterface({ input: child.stdout }).once('line', resolve);
    child.once('exit', (code) => reject(new Error(`the sink ended (${code})`)));
  });
  const { port, caFile } = JSON.parse(line);
  return {
    port,
    caFile,
    resolve: `mirelo.test:${port}:127.0.0.1`,
    apiBase: `https://mirelo.test:${port}/api/studio/v1`,
    stop: () => new Promise((done) => {
      child.once('exit', done);
      child.stdin.end();
    }),
  };
}

const sink = await startSink();
const token = randomBytes(16).toString('hex');
const tmp = mkdtempSync(join(tmpdir(), 'mirelo-encrypt-bench-'));
let app;
try {
  app = await launchApp({
    env: {
      MIRELO_TEST_API_BASE: sink.apiBase,
      MIRELO_TEST_CA_FILE: sink.caFile,
      MIRELO_TEST_RESOLVE: sink.resolve,
    },
  });

  // Work in the page as a job of its own: started, then awaited in polls of a few seconds.
  let jobs = 0;
  async function pageJob(body, ...args) {
    jobs += 1;
    const started = await app.run(`async (id, ...args) => {
      window.__benchJobs ??= new Map();
      window.__benchJobs.set(id, (${body})(...args).then(
        (value) => ({ ok: true, value }),
        (error) => ({ ok: false, error: error instanceof Error ? error.message : String(error) })));
      return true;
    }`, jobs, ...args);
    if (!started.ok) throw new Error(started.error);
    for (;;) {
      const polled = await app.run(async (id) => {
        const wait = new Promise((done) => setTimeout(() => done(null), 3000));
        const ended = await Promise.race([window.__benchJobs.get(id), wait]);
        if (ended) window.__benchJobs.delete(id);
        return ended;
      }, jobs);
      if (!polled.ok) throw new Error(polled.error);
      if (polled.value) {
        if (!polled.value.ok) throw new Error(polled.value.error);
        return polled.value.value;
      }
    }
  }

  const key = randomBytes(16);
  const keyHex = key.toString('hex');
  const folder = join(app.dataDir, 'work', 'bench-job', '720p');
  mkdirSync(folder, { recursive: true });
  mkdirSync(join(app.dataDir, 'work', 'bench-job', 'sealed'), { recursive: true });
  const plain = [];
  for (let i = 0; i < SEGMENTS; i += 1) {
    const bytes = randomBytes(SEGMENT_MIB * 1024 * 1024);
    const path = join(folder, name(i));
    writeFileSync(path, bytes);
    const cipher = createCipheriv('aes-128-cbc', key, Buffer.from(sequenceIv(i + 1)));
    const sealed = Buffer.concat([cipher.update(bytes), cipher.final()]);
    // The sealed segment on disk, for the legs that send without encrypting.
    const sealedPath = join(app.dataDir, 'work', 'bench-job', 'sealed', name(i));
    writeFileSync(sealedPath, sealed);
    plain.push({ path, sealedPath, size: sealed.length, digest: sha256(sealed) });
  }
  if (plain.some(({ size }) => size !== encryptedSize(SEGMENT_MIB * 1024 * 1024))) throw new Error('unexpected sealed size');
  const playlist = ['#EXTM3U', '#EXT-X-VERSION:3', '#EXT-X-TARGETDURATION:6', '#EXT-X-MEDIA-SEQUENCE:1',
    ...plain.flatMap((_, i) => ['#EXTINF:6.000000,', name(i)]), '#EXT-X-ENDLIST', ''].join('\n');
  writeFileSync(join(folder, 'index.m3u8'), playlist);
  const files = plain.map((_, i) => ({ path: `720p/${name(i)}`, size: SEGMENT_MIB * 1024 * 1024 }));
  let videos = 0;
  const filesUrl = () => `${sink.apiBase}/apps/radio-sur/videos/bench-${(videos += 1)}/files/720p`;

  // The page's platform, made once and kept, as the app keeps it.
  await pageJob(async () => {
    const { createPlatform } = await import('./platform/native.js');
    const encryption = await import('./core/encryption.js');
    window.__bench = { platform: await createPlatform(), ...encryption };
    return true;
  });

  // The road as core/upload.js runs it: protectFiles makes each body (read_segment, then AES-CBC
  // with the key imported once), `workers` workers share one list and send with put_bytes.
  // Phases are each segment's own time, so with two workers they add up to more than the whole.
  async function pageRoad(url, workers, digest) {
    return pageJob(async (files, url, token, keyHex, workers, digest) => {
      const { platform, protectFiles } = window.__bench;
      const key = new Uint8Array(keyHex.match(/../g).map((pair) => parseInt(pair, 16)));
      const headers = { authorization: `Bearer ${token}`, 'content-type': 'video/mp2t' };
      if (digest) headers['x-digest'] = 'sha256';
      const phases = { read: [], encrypt: [], put: [] };
      const replies = {};
      const reads = new Map();
      const timed = {
        ...platform,
        async readSegment(path) {
          const at = performance.now();
          const bytes = await platform.readSegment(path);
          reads.set(path.split('/').pop(), performance.now() - at);
          return bytes;
        },
      };
      try {
        const protection = await protectFiles({
          platform: timed,
          outDir: platform.workDir('bench-job'),
          files,
          renditions: [{ name: '720p' }],
          encryption: { uri: 'mirelo-key://banco', key },
        });
        const list = protection.files.filter(({ path }) => path.endsWith('.ts'));
        const began = performance.now();
        async function worker() {
          while (list.length) {
            const { path } = list.shift();
            const segment = path.split('/').pop();
            let at = performance.now();
            const sealed = await protection.body(path);
            const made = performance.now() - at;
            phases.read.push(reads.get(segment));
            phases.encrypt.push(made - reads.get(segment));
            at = performance.now();
            const sent = await platform.putBytes({ url: `${url}/${segment}`, bytes: sealed, headers });
            phases.put.push(performance.now() - at);
            if (sent.status !== 200) throw new Error(`put_bytes answered ${sent.status}: ${sent.body}`);
            replies[segment] = sent.body;
          }
        }
        await Promise.all(Array.from({ length: workers }, worker));
        return { total: performance.now() - began, phases, replies };
      } finally {
        key.fill(0);
      }
    }, files, url, token, keyHex, workers, digest);
  }

  // One curl for a list of bodies (file paths or FIFOs), all on one connection, after a tiny
  // warm-up body on that same connection. `ready` settles once the warm-up has been answered;
  // `sent(n)` once the n-th body has; `replies` holds what the sink answered to each.
  const warmFile = join(tmp, 'warm');
  writeFileSync(warmFile, 'w');
  function curlSession(bodies, urls, digest) {
    const args = ['-sS', '--cacert', sink.caFile, '--resolve', sink.resolve,
      '-H', `authorization: Bearer ${token}`, '-H', 'content-type: video/mp2t', '-H', 'Expect:',
      ...(digest ? ['-H', 'x-digest: sha256'] : []),
      '-w', '\\n%{stderr}%{http_code} %{time_total}\\n',
      '-T', warmFile, `${sink.apiBase}/warm`];
    bodies.forEach((body, i) => args.push('-T', body, urls[i]));
    const child = spawn('curl', args, { stdio: ['ignore', 'pipe', 'pipe'] });
    let stdout = '';
    child.stdout.on('data', (chunk) => { stdout += chunk; });
    const lines = [];
    const waiting = [];
    let failure = null;
    const settle = () => {
      for (const wait of [...waiting]) {
        if (failure) wait.reject(failure);
        else if (lines.length > wait.n) wait.resolve(lines[wait.n]);
        else continue;
        waiting.splice(waiting.indexOf(wait), 1);
      }
    };
    createInterface({ input: child.stderr }).on('line', (line) => {
      const [code, seconds] = line.split(' ');
      if (code !== '200') failure = new Error(`curl: ${line}`);
      lines.push({ at: performance.now(), seconds: Number(seconds) });
      settle();
    });
    const exited = new Promise((done) => child.once('close', (code) => {
      if (lines.length < bodies.length + 1) failure ??= new Error(`curl ended (${code}) after ${lines.length - 1} bodies`);
      settle();
      done(stdout.split('\n').filter(Boolean).slice(1));
    }));
    const at = (n) => new Promise((resolve, reject) => {
      waiting.push({ n, resolve, reject });
      settle();
    });
    return { ready: at(0), sent: (n) => at(n), exited, kill: () => child.kill('SIGKILL') };
  }

  // `openssl enc` of segment i into `out`; answers when it has written the whole body.
  function opensslEnc(i, out) {
    const iv = Buffer.from(sequenceIv(i + 1)).toString('hex');
    const child = spawn('openssl', ['enc', '-aes-128-cbc', '-K', keyHex, '-iv', iv, '-in', plain[i].path, '-out', out],
      { stdio: ['ignore', 'ignore', 'inherit'] });
    return {
      child,
      done: new Promise((resolve, reject) => child.once('close', (code) => (code === 0 ? resolve() : reject(new Error(`openssl enc ended (${code})`))))),
    };
  }

  // The same files through the bare tools: worker w takes every workers-th segment, its curl
  // reads each body from a FIFO that `openssl enc` writes, one openssl after the other.
  async function toolRoad(url, workers, digest) {
    const shares = Array.from({ length: workers }, (_, w) => [...plain.keys()].filter((i) => i % workers === w));
    const fifos = shares.map((share, w) => share.map((i) => join(tmp, `w${w}-${i}.fifo`)));
    for (const path of fifos.flat()) rmSync(path, { force: true });
    execFileSync('mkfifo', fifos.flat());
    const sessions = shares.map((share, w) => curlSession(fifos[w], share.map((i) => `${url}/${name(i)}`), digest));
    const running = new Set();
    try {
      await Promise.all(sessions.map((session) => session.ready));
      const began = performance.now();
      const ends = await Promise.all(sessions.map(async (session, w) => {
        for (const [n, i] of shares[w].entries()) {
          const enc = opensslEnc(i, fifos[w][n]);
          running.add(enc.child);
          // A curl that fails leaves openssl waiting on its FIFO.
          await Promise.race([enc.done, session.exited.then(() => session.sent(shares[w].length))]);
          running.delete(enc.child);
        }
        return (await session.sent(shares[w].length)).at;
      }));
      const total = Math.max(...ends) - began;
      const replies = {};
      for (const [w, session] of sessions.entries()) {
        const bodies = await session.exited;
        shares[w].forEach((i, n) => { replies[name(i)] = bodies[n]; });
      }
      return { total, replies };
    } finally {
      for (const child of running) child.kill('SIGKILL');
      for (const session of sessions) session.kill();
      for (const path of fifos.flat()) rmSync(path, { force: true });
    }
  }

  // What the sink received: the byte count of every body, and with `digest` its SHA-256.
  function check(replies, road, digest) {
    for (const [i, file] of plain.entries()) {
      const reply = replies[name(i)];
      const expected = digest ? `${file.size} ${file.digest}` : String(file.size);
      if (reply !== expected) throw new Error(`${road}: the sink answered ${reply} for ${name(i)}, not ${expected}`);
    }
  }

  async function measure(road, workers, digest) {
    const url = filesUrl();
    if (road === 'page') {
      const result = await pageRoad(url, workers, digest);
      check(result.replies, 'page', digest);
      return result;
    }
    const result = await toolRoad(url, workers, digest);
    check(result.replies, 'openssl | curl', digest);
    return result;
  }

  // Round 0 warms and checks; then each width with which road goes first alternating.
  const page = new Map(WIDTHS.map((w) => [w, []]));
  const tools = new Map(WIDTHS.map((w) => [w, []]));
  const phases = new Map(WIDTHS.map((w) => [w, []]));
  for (const workers of WIDTHS) {
    await measure('page', workers, true);
    await measure('tools', workers, true);
  }
  for (let round = 1; round <= ROUNDS; round += 1) {
    for (const [n, workers] of WIDTHS.entries()) {
      const order = (round + n) % 2 ? ['page', 'tools'] : ['tools', 'page'];
      for (const road of order) {
        const result = await measure(road, workers, false);
        if (road === 'page') {
          page.get(workers).push(result.total);
          phases.get(workers).push(result.phases);
        } else tools.get(workers).push(result.total);
      }
    }
  }

  // Each leg alone, one segment at a time, every segment once per round.
  const LEG_ROUNDS = 2;
  const legs = { read: [], encrypt: [], toHost: [], putBytes: [], putFile: [], openssl: [], curl: [] };
  for (let round = 0; round < LEG_ROUNDS; round += 1) {
    const url = filesUrl();
    const inPage = await pageJob(async (files, sealedDir, url, token, keyHex) => {
      const { platform, importSegmentKey, encryptSegment } = window.__bench;
      const { invoke } = window.__MIRELO__;
      const raw = new Uint8Array(keyHex.match(/../g).map((pair) => parseInt(pair, 16)));
      const key = await importSegmentKey(raw);
      raw.fill(0);
      const headers = { authorization: `Bearer ${token}`, 'content-type': 'video/mp2t' };
      const times = { read: [], encrypt: [], toHost: [], putBytes: [], putFile: [] };
      const clock = async (list, work) => {
        const at = performance.now();
        const value = await work();
        list.push(performance.now() - at);
        return value;
      };
      for (const [i, { path }] of files.entries()) {
        const segment = path.split('/').pop();
        const plain = await clock(times.read, () => platform.readSegment(platform.workDir(`bench-job/${path}`)));
        const sealed = await clock(times.encrypt, () => encryptSegment(plain, key, i + 1));
        // The bridge alone: make_dir reads the whole body, then refuses a byte payload.
        await clock(times.toHost, () => invoke('make_dir', sealed).then(
          () => { throw new Error('make_dir took a byte payload'); },
          (error) => { if (!String(error).includes('bytes payload')) throw error; }));
        for (const [list, send] of [
          [times.putBytes, () => platform.putBytes({ url: `${url}/${segment}`, bytes: sealed, headers })],
          [times.putFile, () => platform.putFile({ url: `${url}/${segment}`, filePath: `${sealedDir}/${segment}`, headers })],
        ]) {
          const sent = await clock(list, send);
          if (sent.status !== 200 || Number(sent.body) !== sealed.length) throw new Error(`the sink answered ${sent.status}: ${sent.body}`);
        }
      }
      return times;
    }, files, join(app.dataDir, 'work', 'bench-job', 'sealed'), url, token, keyHex);
    for (const leg of Object.keys(inPage)) legs[leg].push(...inPage[leg]);
    for (const i of plain.keys()) {
      const at = performance.now();
      await opensslEnc(i, '/dev/null').done;
      legs.openssl.push(performance.now() - at);
    }
    const session = curlSession(plain.map(({ sealedPath }) => sealedPath), plain.map((_, i) => `${url}/${name(i)}`), false);
    await session.ready;
    const sent = [];
    for (let n = 1; n <= SEGMENTS; n += 1) sent.push((await session.sent(n)).seconds * 1000);
    await session.exited;
    legs.curl.push(...sent);
  }

  const load = execFileSync('cat', ['/proc/loadavg'], { encoding: 'utf8' }).split(' ').slice(0, 3).join(' ');
  console.log(`${SEGMENTS} segments of ${SEGMENT_MIB} MiB to a discarding loopback HTTPS sink, ${ROUNDS} paired rounds ` +
    `after one that warms and checks (SHA-256 of every body), medians; load average ${load}`);
  const ratios = {};
  for (const workers of WIDTHS) {
    const pairs = page.get(workers).map((ms, r) => ms / tools.get(workers)[r]);
    ratios[workers] = median(pairs);
    const pageMs = median(page.get(workers));
    const toolMs = median(tools.get(workers));
    const part = (key) => fixed(median(phases.get(workers).flatMap((p) => p[key])), 0);
    const width = workers === 1 ? 'one worker, one curl' : `${workers} workers, ${workers} curls`;
    console.log(`${width}:`);
    console.log(`  page road  read_segment -> AES-CBC (Web Crypto) -> put_bytes: ${fixed(mbps(pageMs))} MB/s ` +
      `(${fixed(pageMs, 0)} ms; per segment: read ${part('read')}, encrypt ${part('encrypt')}, put ${part('put')} ms)`);
    console.log(`  tool road  openssl enc -aes-128-cbc > FIFO -> curl -T (kept alive): ${fixed(mbps(toolMs))} MB/s (${fixed(toolMs, 0)} ms)`);
    console.log(`  ratio page/tools time: ${fixed(ratios[workers], 2)} (pairs ${fixed(Math.min(...pairs), 2)} to ${fixed(Math.max(...pairs), 2)}; below 1: the page is faster)`);
  }
  const leg = (key) => `${fixed(median(legs[key]), 1)} ms, ${fixed(MB / (median(legs[key]) / 1000))} MB/s`;
  console.log(`legs, one ${SEGMENT_MIB} MiB segment at a time (medians of ${legs.read.length}):`);
  console.log(`  host -> page  read_segment:                  ${leg('read')}`);
  console.log(`  Web Crypto    AES-128-CBC encrypt:           ${leg('encrypt')}`);
  console.log(`  page -> host  the bridge alone:              ${leg('toHost')}`);
  console.log(`  host -> sink  put_file of the sealed file:   ${leg('putFile')} (TLS alone)`);
  console.log(`  page -> sink  put_bytes (bridge and TLS):    ${leg('putBytes')}`);
  console.log(`  tools         openssl enc to /dev/null:      ${leg('openssl')}`);
  console.log(`  tools         curl -T on a warm connection:  ${leg('curl')}`);
  const rate = WIDTHS.includes(2) ? mbps(median(page.get(2))) : 0;
  const ratio = ratios[2] ?? Infinity;
  console.log(`page road (two workers, as the upload): ${rate >= FLOOR_MBPS ? 'reaches' : 'is under'} ${FLOOR_MBPS} MB/s; ` +
    `${ratio <= AIM_RATIO ? 'reaches' : 'is under'} 0.9 of the tools' rate (time ratio ${fixed(ratio, 2)}, aim <= ${fixed(AIM_RATIO, 2)})`);
} finally {
  await app?.close();
  await sink.stop();
  rmSync(tmp, { recursive: true, force: true });
}
