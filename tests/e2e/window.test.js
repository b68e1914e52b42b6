// The real window: the page boots from the embedded files, reaches the host through the
// bridge only, and stays inside its policy.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { dirname, join } from 'node:path';
import { APP, launchApp, waitFor } from './support/app.js';
import { startRecorder } from './support/page-server.js';

describe('the window', () => {
  let app;
  let recorder;

  before(async () => {
    recorder = await startRecorder();
    app = await launchApp();
  });
  after(async () => {
    await app?.close();
    await recorder?.close();
  });

  it('boots the page, which reads config through the native adapter', async () => {
    await waitFor('the splash to go', () =>
      app.driver.executeScript("return document.getElementById('splash').classList.contains('gone')"),
    );
    assert.equal(await app.driver.getTitle(), 'Mirelo Studio');
    const result = await app.run(async () => {
      const config = await window.__MIRELO__.invoke('config', {});
      const { createPlatform } = await import('./platform/native.js');
      const platform = await createPlatform();
      return { keys: Object.keys(config), config, os: platform.os, workDir: platform.workDir('job-1') };
    });
    assert.ok(result.ok, result.error);
    const { keys, config, os, workDir } = result.value;
    assert.deepEqual(keys, ['os', 'version', 'apiBase', 'dataDir', 'dev']);
    assert.equal(config.os, 'linux');
    assert.equal(config.version, '1.1.0');
    assert.equal(config.dataDir, app.dataDir);
    assert.equal(config.dev, false);
    assert.equal(os, 'linux');
    assert.equal(workDir, `${app.dataDir}/work/job-1`);
  });

  it("gives the page the host's routing and argument texts unchanged", async () => {
    const cases = [
      ['Config', {}, 'Command Config not found'],
      ['config ', {}, 'Command config  not found'],
      ['make_dir', {}, 'invalid args `path` for command `make_dir`: command make_dir missing required key path'],
      [
        'write_text',
        {},
        'invalid args `path` for command `write_text`: command write_text missing required key path',
      ],
      [
        'put_part',
        { url: 'https://x', filePath: '/a.mp4', offset: '1', length: 1, opId: '1-1' },
        'invalid args `offset` for command `put_part`: invalid type: string "1", expected u64',
      ],
      [
        'make_dir',
        'bytes',
        'invalid args `path` for command `make_dir`: command make_dir expected a value for key path but the IPC call used a bytes payload',
      ],
    ];
    for (const [command, args, text] of cases) {
      const result = await app.run(
        async (command, args) => {
          try {
            await window.__MIRELO__.invoke(command, args === 'bytes' ? new Uint8Array([1, 2, 3]) : args);
            return 'resolved';
          } catch (error) {
            return { type: typeof error, text: error };
          }
        },
        command,
        args,
      );
      assert.deepEqual(result.value, { type: 'string', text }, command);
    }
    // Through the adapter, the same text is the message of a thrown Error.
    const thrown = await app.run(async () => {
      const { createPlatform } = await import('./platform/native.js');
      const platform = await createPlatform();
      await platform.mkdir(undefined);
    });
    assert.deepEqual([thrown.ok, thrown.error], [
      false,
      'invalid args `path` for command `make_dir`: command make_dir missing required key path',
    ]);
  });

  it("streams a command's lines on its channel, in order and before its reply; an abort cancels it", async () => {
    const expected = execFileSync(join(dirname(APP), 'ffprobe'), ['-version'], { encoding: 'utf8' })
      .split('\n')
      .filter(Boolean);
    const result = await app.run(async () => {
      const { createPlatform } = await import('./platform/native.js');
      const platform = await createPlatform();
      const lines = [];
      const output = await platform.run('ffprobe', ['-version'], { onStdoutLine: (line) => lines.push(line) });
      const linesAtReply = lines.length;
      const controller = new AbortController();
      const endless = platform.run('ffmpeg', ['-f', 'lavfi', '-i', 'nullsrc=s=32x32', '-f', 'null', '-'], {
        signal: controller.signal,
      });
      setTimeout(() => controller.abort(), 200);
      const cancelled = await endless.then(
        () => 'resolved',
        (error) => [error.constructor.name, error.name, error.message],
      );
      return { code: output.code, lines, linesAtReply, cancelled };
    });
    assert.ok(result.ok, result.error);
    assert.equal(result.value.code, 0);
    assert.deepEqual(result.value.lines, expected);
    assert.equal(result.value.linesAtReply, expected.length);
    assert.deepEqual(result.value.cancelled, ['DOMException', 'AbortError', 'Cancelado']);
    // The child was killed.
    await waitFor('no ffmpeg child left', () => {
      const children = execFileSync('ps', ['-o', 'comm=', '--ppid', String(app.pid)], { encoding: 'utf8' });
      return !children.includes('ffmpeg');
    });
  });

  it('refuses scripts from other origins and every network fetch, but shows allowed images', async () => {
    const result = await app.run(async (origin) => {
      const violations = [];
      document.addEventListener('securitypolicyviolation', (event) => violations.push(event.violatedDirective));
      const loads = (element) =>
        new Promise((done) => {
          element.onload = () => done('loaded');
          element.onerror = () => done('refused');
          document.body.append(element);
        });
      const script = document.createElement('script');
      script.src = `${origin}/foreign.js`;
      const image = new Image();
      image.src = `${origin}/pixel.png`;
      const attempt = (url) => fetch(url).then(() => 'reached', () => 'refused');
      const outcome = {
        script: await loads(script),
        foreignRan: window.__foreignScript === true,
        fetchLoopback: await attempt(`${origin}/data`),
        fetchService: await attempt('https://mirelo.tv/api/studio/v1/me'),
        image: await loads(image),
        ownFile: await fetch('assets/fonts/OFL.txt').then((r) => r.text()).then((t) => t.includes('SIL OPEN FONT LICENSE'), () => false),
      };
      return { ...outcome, violations };
    }, recorder.origin);
    assert.ok(result.ok, result.error);
    const { violations, ...outcome } = result.value;
    assert.deepEqual(outcome, {
      script: 'refused',
      foreignRan: false,
      fetchLoopback: 'refused',
      fetchService: 'refused',
      image: 'loaded',
      ownFile: true,
    });
    assert.ok(violations.some((d) => d.startsWith('script-src')), violations.join());
    assert.ok(violations.filter((d) => d.startsWith('connect-src')).length >= 2, violations.join());
    // Only the image reached the server.
    assert.deepEqual(recorder.requests, ['/pixel.png']);
  });

  it('stays on the page: links, new windows and window.open are refused', async () => {
    const before = recorder.requests.length;
    const result = await app.run(async (origin) => {
      window.__stillHere = true;
      const link = document.createElement('a');
      link.href = `${origin}/navigate`;
      document.body.append(link);
      link.click();
      const blank = document.createElement('a');
      blank.href = `${origin}/blank`;
      blank.target = '_blank';
      document.body.append(blank);
      blank.click();
      const opened = window.open(`${origin}/open`);
      // Give a navigation the time to start, were it allowed.
      await new Promise((done) => setTimeout(done, 300));
      return { opened: opened === null, href: location.href };
    }, recorder.origin);
    assert.ok(result.ok, result.error);
    assert.deepEqual(result.value, { opened: true, href: 'mirelo://app/index.html' });
    assert.equal(await app.driver.executeScript('return window.__stillHere === true'), true);
    assert.equal((await app.driver.getAllWindowHandles()).length, 1);
    assert.equal(recorder.requests.length, before);
  });

  it('opens at 1040 x 760 and cannot be made smaller than 560 x 480', async () => {
    const window = app.driver.manage().window();
    const initial = await window.getRect();
    assert.deepEqual([initial.width, initial.height], [1040, 760]);
    await window.setRect({ width: 300, height: 200 });
    const rect = await waitFor('the resize', async () => {
      const now = await window.getRect();
      return now.width !== initial.width || now.height !== initial.height ? now : null;
    });
    assert.deepEqual([rect.width, rect.height], [560, 480]);
    await window.setRect({ width: 900, height: 700 });
    const larger = await waitFor('the second resize', async () => {
      const now = await window.getRect();
      return now.width === 900 ? now : null;
    });
    assert.equal(larger.height, 700);
  });

  it('serves every module that a page file imports from the embedded table', async () => {
    const result = await app.run(async () => {
      const pattern =
        /(?:^|[\s;}])(?:import|export)\s[^'"`;]*?\bfrom\s*(['"])([^'"\n]+)\1|(?:^|[\s;}])import\s*(['"])([^'"\n]+)\3|\bimport\s*\(\s*(['"])([^'"\n]+)\5\s*\)/g;
      const seen = new Map();
      const queue = [new URL('boot.js', location.href).href];
      while (queue.length) {
        const url = queue.shift();
        if (seen.has(url)) continue;
        const response = await fetch(url);
        const type = response.headers.get('content-type');
        const text = await response.text();
        seen.set(url, type);
        if (!type.startsWith('text/javascript')) continue;
        const code = text.replace(/\/\*[\s\S]*?\*\//g, '').replace(/(^|\s)\/\/.*$/gm, '$1');
        for (const match of code.matchAll(pattern)) {
          const specifier = match[2] ?? match[4] ?? match[6];
          if (specifier.startsWith('/__preview__/')) continue;
          queue.push(new URL(specifier, url).href);
        }
      }
      return [...seen];
    });
    assert.ok(result.ok, result.error);
    const modules = result.value;
    assert.ok(modules.length >= 3, `only ${modules.length} modules found`);
    const missing = modules.filter(([, type]) => !type.startsWith('text/javascript'));
    assert.deepEqual(missing, [], 'served as the fallback page instead of a module');
  });

  it('answers a path it does not hold with the page itself', async () => {
    const result = await app.run(async () => {
      const response = await fetch('no/such/file.js');
      return [response.status, response.headers.get('content-type'), (await response.text()).startsWith('<!doctype html>')];
    });
    assert.deepEqual(result.value, [200, 'text/html; charset=utf-8', true]);
  });

  // Last: it reloads the page.
  it('starts the application, not the gallery, for "#/ds" when the host is not a development one', async () => {
    // The driver's own reload, which answers once the page has loaded.
    await app.driver.executeScript("location.hash = '#/ds'");
    await app.driver.navigate().refresh();
    await waitFor('the page to start again', () =>
      app.driver.executeScript(
        "return location.hash === '#/ds' && document.getElementById('splash')?.classList.contains('gone')",
      ),
    );
    const state = await app.driver.executeScript('return [document.title, document.documentElement.dataset.ready ?? null]');
    assert.deepEqual(state, ['Mirelo Studio', null]);
  });
});
