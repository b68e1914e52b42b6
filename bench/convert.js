// The conversion's cost over bare ffmpeg: the three renditions of a generated 1080p clip made
// (a) by the page's functions (renditionArgs, runTool with its progress lines read as the
// conversion reads them) over the real host's run_tool, through the test build's command pipe,
// and (b) by the same ffmpeg with the same command lines, started here and drained here.
// Rounds are paired and alternate which side goes first; prints each round and the median
// ratio page/bare, and the processor time the app itself spent on the page's side (the command
// pipe's process and this Node process), which the machine's other load does not blur.
// Asserts nothing about speed. Run through bench/convert.sh.
// BENCH_SEC sets the clip length (20), BENCH_ROUNDS the paired rounds (5).
import { execFile, spawn } from 'node:child_process';
import { mkdirSync, readFileSync, rmSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { promisify } from 'node:util';
import { pickEncoder, probeFile, runTool } from '../src/core/convert.js';
import { buildLadder } from '../src/core/ladder.js';
import { parseProgressSpeed, parseProgressTime, renditionArgs } from '../src/core/media.js';
import { COMMAND_PIPE, createHostPlatform } from '../tests/support/host-platform.js';
import { median } from './bridge.js';

const SECONDS = Number(process.env.BENCH_SEC || 20);
const ROUNDS = Number(process.env.BENCH_ROUNDS || 5);
// The ffmpeg the host runs: the one next to its executable.
const FFMPEG = join(dirname(COMMAND_PIPE), 'ffmpeg');

// User plus system time of a process, in milliseconds (clock ticks of 10 ms).
function cpuMs(pid) {
  const fields = readFileSync(`/proc/${pid}/stat`, 'utf8').split(') ')[1].split(' ');
  return (Number(fields[11]) + Number(fields[12])) * 10;
}

const host = await createHostPlatform();
try {
  const { platform } = host;
  const src = join(host.workDir, 'src');
  mkdirSync(src, { recursive: true });
  const input = join(src, 'bench-1080p.mp4');
  await promisify(execFile)('ffmpeg', [
    '-hide_banner', '-v', 'error', '-y',
    '-f', 'lavfi', '-i', `testsrc2=s=1920x1080:r=30000/1001:d=${SECONDS}`,
    '-f', 'lavfi', '-i', `sine=f=440:d=${SECONDS}`,
    '-c:v', 'libx264', '-preset', 'ultrafast', '-pix_fmt', 'yuv420p', '-c:a', 'aac', '-shortest', input,
  ]);
  const probe = await probeFile(platform, input);
  const encoder = await pickEncoder(platform);
  const ladder = buildLadder(probe.width, probe.height);
  const argsFor = (root, rung) => renditionArgs({ input, outDir: `${root}/${rung.name}`, rung, probe, encoder });
  console.log(`clip ${probe.width}x${probe.height} ${probe.fps.toFixed(3)} fps ${probe.durationSec.toFixed(1)} s; ` +
    `encoder ${encoder}; renditions ${ladder.map((r) => r.name).join(', ')}`);

  // As the conversion does it: folders through the host, progress lines over the channel.
  async function throughHost() {
    const root = platform.workDir('bench-host');
    const started = performance.now();
    const pipeCpu = cpuMs(host.pid);
    const nodeCpu = process.cpuUsage();
    let lines = 0;
    for (const rung of ladder) {
      await platform.remove(`${root}/${rung.name}`);
      await platform.mkdir(`${root}/${rung.name}`);
      await runTool(platform, 'ffmpeg', argsFor(root, rung), {
        onStdoutLine: (line) => {
          lines += 1;
          parseProgressTime(line) ?? parseProgressSpeed(line);
        },
      });
    }
    const node = process.cpuUsage(nodeCpu);
    return { ms: performance.now() - started, lines, pipeCpu: cpuMs(host.pid) - pipeCpu, nodeCpu: (node.user + node.system) / 1000 };
  }

  function bare(args) {
    return new Promise((resolve, reject) => {
      const child = spawn(FFMPEG, args, { stdio: ['ignore', 'pipe', 'pipe'] });
      let stderr = '';
      child.stdout.resume();
      child.stderr.on('data', (chunk) => { stderr += chunk; });
      child.on('error', reject);
      child.on('close', (code) => (code === 0 ? resolve() : reject(new Error(`ffmpeg ${code}: ${stderr}`))));
    });
  }

  async function alone() {
    const root = join(host.workDir, 'bench-bare');
    const started = performance.now();
    for (const rung of ladder) {
      rmSync(join(root, rung.name), { recursive: true, force: true });
      mkdirSync(join(root, rung.name), { recursive: true });
      await bare(argsFor(root, rung));
    }
    return { ms: performance.now() - started };
  }

  const ratios = [];
  const overhead = [];
  for (let round = 1; round <= ROUNDS; round += 1) {
    let page;
    let plain;
    if (round % 2) {
      page = await throughHost();
      plain = await alone();
    } else {
      plain = await alone();
      page = await throughHost();
    }
    ratios.push(page.ms / plain.ms);
    overhead.push({ ms: page.pipeCpu + page.nodeCpu, share: (page.pipeCpu + page.nodeCpu) / page.ms });
    console.log(`round ${round}: page ${(page.ms / 1000).toFixed(2)} s (${page.lines} progress lines; app CPU: pipe ${page.pipeCpu} ms, node ${page.nodeCpu.toFixed(0)} ms), ` +
      `bare ffmpeg ${(plain.ms / 1000).toFixed(2)} s, ratio ${ratios.at(-1).toFixed(3)}`);
  }
  console.log(`median ratio page/bare over ${ROUNDS} rounds: ${median(ratios).toFixed(3)}x (target <= 1.03x)`);
  console.log(`median processor time of the app around the three ffmpeg runs: ${median(overhead.map((o) => o.ms)).toFixed(0)} ms, ` +
    `${(median(overhead.map((o) => o.share)) * 100).toFixed(2)} % of the page side's wall time`);
} finally {
  await host.close();
}
