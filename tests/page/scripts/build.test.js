// The build's handling of the page: scripts/build.sh never compiles a tree whose generated page
// files are missing (it makes them, or says to run scripts/setup.sh), and the packing of the page
// runs again whenever the list of page files changes, whatever the files' times.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { chmodSync, cpSync, existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, symlinkSync, unlinkSync, utimesSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const ROOT = fileURLToPath(new URL('../../../', import.meta.url));
const temporary = [];
after(() => { for (const folder of temporary) rmSync(folder, { recursive: true, force: true }); });

function folder(prefix) {
  const made = mkdtempSync(path.join(tmpdir(), prefix));
  temporary.push(made);
  return made;
}

function run(command, args, options = {}) {
  const result = spawnSync(command, args, { encoding: 'utf8', ...options });
  if (result.error) throw result.error;
  return result;
}

// A copy of the sources as a pull or an archive gives them: the scripts and the committed page
// files, none of the generated ones. cmake and ninja are stand-ins that note their call, so that
// nothing is compiled: what is under test is what happens before them.
function sourceTree({ nodeModules }) {
  const tree = folder('mirelo-tree-');
  for (const script of ['build.sh', 'page-assets.sh']) cpSync(path.join(ROOT, 'scripts', script), path.join(tree, 'scripts', script));
  const tracked = run('git', ['-C', ROOT, 'ls-files', 'src'], {}).stdout.trim().split('\n');
  for (const file of tracked) cpSync(path.join(ROOT, file), path.join(tree, file));
  if (nodeModules) symlinkSync(path.join(ROOT, 'node_modules'), path.join(tree, 'node_modules'));
  const tools = path.join(tree, 'stand-ins');
  mkdirSync(tools);
  for (const tool of ['cmake', 'ninja']) {
    writeFileSync(path.join(tools, tool), `#!/bin/sh\necho ${tool} >>"${path.join(tree, 'compiled')}"\n`);
    chmodSync(path.join(tools, tool), 0o755);
  }
  const build = () => run('bash', [path.join(tree, 'scripts', 'build.sh'), 'test'],
    { env: { ...process.env, PATH: `${tools}:${process.env.PATH}` } });
  const compiled = () => (existsSync(path.join(tree, 'compiled')) ? readFileSync(path.join(tree, 'compiled'), 'utf8').split('\n').filter(Boolean) : []);
  return { tree, build, compiled };
}

const GENERATED = ['src/vendor/entities/decode.js', 'src/vendor/entities/generated/decode-data-html.js',
  'src/vendor/entities/LICENSE', 'src/assets/fonts/Outfit.ttf', 'src/assets/fonts/OFL.txt', 'src/assets/licenses/whisper.cpp.txt'];

test('a tree without its generated page files: the build makes them from node_modules, then compiles', () => {
  const { tree, build, compiled } = sourceTree({ nodeModules: true });
  assert.equal(existsSync(path.join(tree, 'src/vendor/entities')), false);
  const result = build();
  assert.equal(result.status, 0, result.stderr);
  for (const file of GENERATED) {
    assert.deepEqual(readFileSync(path.join(tree, file)), readFileSync(path.join(ROOT, file)), file);
  }
  assert.deepEqual(compiled(), ['cmake', 'ninja']);
});

test('a tree without its generated page files nor node_modules: the build stops, naming scripts/setup.sh', () => {
  const { tree, build, compiled } = sourceTree({ nodeModules: false });
  const result = build();
  assert.notEqual(result.status, 0);
  assert.match(result.stderr, /scripts\/setup\.sh/);
  assert.deepEqual(compiled(), [], 'nothing is compiled');
  assert.equal(existsSync(path.join(tree, 'src/vendor/entities/decode.js')), false);
});

test('a tree that has its generated page files builds without node_modules', () => {
  const { tree, build, compiled } = sourceTree({ nodeModules: false });
  for (const file of GENERATED) cpSync(path.join(ROOT, file), path.join(tree, file));
  // The rest of the decoder's modules.
  cpSync(path.join(ROOT, 'src/vendor'), path.join(tree, 'src/vendor'), { recursive: true });
  const result = build();
  assert.equal(result.status, 0, result.stderr);
  assert.deepEqual(compiled(), ['cmake', 'ninja']);
});

// The host's packing rule, in a project of its own with a packer that lists what it packs.
test('the page is packed again when its list of files changes, whatever the files\' times', () => {
  const work = folder('mirelo-packing-');
  const page = path.join(work, 'page');
  const build = path.join(work, 'build');
  mkdirSync(page);
  writeFileSync(path.join(page, 'index.html'), '<!doctype html>\n');
  writeFileSync(path.join(work, 'pack.sh'), 'cd "$1" && find . -type f | sort >"$2" && echo run >>"$3"\n');
  writeFileSync(path.join(work, 'CMakeLists.txt'), [
    'cmake_minimum_required(VERSION 3.25)',
    'project(page_packing NONE)',
    `include("${path.join(ROOT, 'host/cmake/page.cmake')}")`,
    'set(packed "${CMAKE_BINARY_DIR}/packed.txt")',
    `mirelo_pack_page("${page}" "\${packed}" COMMAND sh "${path.join(work, 'pack.sh')}" "${page}" "\${packed}" "${path.join(work, 'runs')}")`,
    'add_custom_target(page ALL DEPENDS "${packed}")',
    '',
  ].join('\n'));
  const configured = run('cmake', ['-S', work, '-B', build, '-G', 'Ninja']);
  assert.equal(configured.status, 0, configured.stderr);
  const pack = () => {
    const built = run('ninja', ['-C', build]);
    assert.equal(built.status, 0, built.stdout + built.stderr);
    return readFileSync(path.join(build, 'packed.txt'), 'utf8').trim().split('\n');
  };
  const runs = () => readFileSync(path.join(work, 'runs'), 'utf8').trim().split('\n').length;
  const old = new Date('2001-01-01T00:00:00Z');

  assert.deepEqual(pack(), ['./index.html']);
  assert.equal(runs(), 1);
  assert.deepEqual(pack(), ['./index.html'], 'an unchanged page');
  assert.equal(runs(), 1, 'an unchanged page is not packed again');

  // Copied in with the time it had elsewhere, older than everything built.
  mkdirSync(path.join(page, 'vendor'));
  writeFileSync(path.join(page, 'vendor', 'decode.js'), 'export const decode = (text) => text;\n');
  utimesSync(path.join(page, 'vendor', 'decode.js'), old, old);
  utimesSync(path.join(page, 'vendor'), old, old);
  assert.deepEqual(pack(), ['./index.html', './vendor/decode.js'], 'a file added with an old time');

  unlinkSync(path.join(page, 'index.html'));
  assert.deepEqual(pack(), ['./vendor/decode.js'], 'a file removed');
  assert.equal(runs(), 3);
});
