import { test, beforeEach, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync } from 'node:fs';
import { dirname, join } from 'node:path';

import { createServiceDouble } from '../double/index.js';
import { FACTORIES, startApp } from '../../src/app-root.js';
import { Studio } from '../../src/core/studio.js';
import { SETTINGS_TEXTS as T, setupSettings } from '../../src/screens/settings-view.js';
import { createSubtitles } from '../../src/screens/subtitles-view.js';
import { installDom } from '../support/dom.js';
import { createFakePlatform } from '../support/fake-platform.js';
import { COMMAND_PIPE, createHostPlatform, hostPlatformSkip } from '../support/host-platform.js';
import { PAGE_BODY } from '../support/page-body.js';
import { until } from '../support/pipeline-road.js';

const GIB = 1024 ** 3;
const MIB = 1024 ** 2;
const CLEANS = 'Studio la limpia al terminar cada video.';
const NONE = 'No se encontró un codificador H.264 en este computador';

const onHost = hostPlatformSkip() ?? (existsSync(join(dirname(COMMAND_PIPE), 'whisper-cli')) ? false : 'no hay whisper-cli junto al host de prueba');

const settle = async () => {
  for (let i = 0; i < 20; i += 1) await new Promise((resolve) => setImmediate(resolve));
};

let cleanup;
beforeEach(() => {
  cleanup = installDom({ html: '<p id="notice" hidden></p><div id="tab-settings"></div>' });
});
afterEach(() => cleanup());

// The host's side of the screen: which encoders pass their test, the free room, the engine.
function hostSide({ passes = ['libx264'], free = 3 * GIB, speech = { engine: true, model: false } } = {}) {
  const side = { passes, free, speech, runs: [], downloads: [] };
  const overrides = {
    async run(tool, args) {
      if (side.runError) throw new Error(side.runError);
      const encoder = args[args.indexOf('-c:v') + 1];
      side.runs.push([tool, encoder, args[args.indexOf('-pix_fmt') + 1]]);
      return side.passes.includes(encoder) ? { code: 0, stdout: '', stderr: '' } : { code: 1, stdout: '', stderr: 'Error' };
    },
    async freeBytes() {
      if (side.free instanceof Error) throw side.free;
      return side.free;
    },
    async subtitleStatus() {
      if (side.speech instanceof Error) throw side.speech;
      return { ...side.speech };
    },
    async downloadModel({ onProgress } = {}) {
      side.downloads.push(onProgress);
      onProgress?.(0.5);
      side.speech = { ...side.speech, model: true };
      return null;
    },
  };
  return { side, overrides };
}

async function setup(options = {}) {
  const { side, overrides } = hostSide(options);
  const { platform, host } = createFakePlatform({ overrides });
  const studio = new Studio({ platform, base: platform.apiBase });
  await studio.load();
  const subtitles = createSubtitles({ studio, platform });
  const view = setupSettings({ studio, platform, subtitles });
  const root = document.getElementById('tab-settings');
  const cardOf = (name) => root.querySelector(`.settings-${name}`);
  const textOf = (selector) => root.querySelector(selector)?.textContent ?? null;
  const option = (label) => [...root.querySelectorAll('.ds-segmented-option')].find((b) => b.textContent === label);
  const buttonNamed = (scope, label) => [...scope.querySelectorAll('button')].find((b) => b.textContent.trim() === label);
  return { side, platform, host, studio, subtitles, view, root, cardOf, textOf, option, buttonNamed };
}

test('layout: the heading, the cards in order, the rows with their help, the folder and the free room', async () => {
  const s = await setup({ free: 1.5 * GIB });
  await s.view.refresh();
  await settle();
  assert.equal(s.textOf('.page-head h1'), 'Ajustes');
  assert.ok(s.root.querySelector('.page-stack.settings'));
  assert.deepEqual([...s.root.querySelectorAll('.ds-card-title')].map((el) => el.textContent),
    ['Apariencia', 'Conversión', 'Carpeta temporal', 'Subtítulos automáticos', 'Avisos']);
  const rows = [...s.root.querySelectorAll('.settings-row')].map((el) => [
    el.querySelector('strong').textContent, el.querySelector('.ds-field-help')?.textContent ?? null]);
  assert.deepEqual(rows, [
    ['Tema', null],
    ['Calidad máxima', 'Con 720p convierte más rápido y ocupa menos. Vale para los videos que empiecen desde ahora.'],
    ['Codificador (GPU)', null],
  ]);
  assert.deepEqual([...s.root.querySelectorAll('[role=radiogroup]')].map((g) => [
    g.getAttribute('aria-label'), [...g.children].map((b) => b.textContent), g.querySelector('[aria-checked=true]').textContent]),
  [['Tema', ['Sistema', 'Claro', 'Oscuro'], 'Sistema'], ['Calidad máxima', ['1080p', '720p'], '1080p']]);
  // The work folder without its trailing slash, in monospace.
  const path = s.root.querySelector('.ds-mono.settings-path');
  assert.equal(path.textContent, '/home/prueba/.local/share/tv.mirelo.studio/work');
  assert.equal(s.textOf('.settings-folder .ds-field-help'), `Libre en ese disco: 1,5 GB. ${CLEANS}`);
  assert.equal(s.cardOf('notices').querySelector('[role=switch]').getAttribute('aria-checked'), 'false');
  assert.match(s.cardOf('notices').textContent, /Avisarme cuando termine.*Con una notificación del sistema, si no estás mirando Studio\./);
});

test('the free room line for each reply of the disk', async (t) => {
  const cases = [
    [1.5 * GIB, `Libre en ese disco: 1,5 GB. ${CLEANS}`],
    [300 * MIB, `Libre en ese disco: 300 MB. ${CLEANS}`],
    [0, `Libre en ese disco: 0 MB. ${CLEANS}`],
    [new Error('statvfs: Permission denied'), CLEANS],
  ];
  for (const [free, shown] of cases) {
    await t.test(String(free), async () => {
      const s = await setup({ free });
      await s.view.refresh();
      await settle();
      assert.equal(s.textOf('.settings-free'), shown);
    });
  }
});

test('the encoder line: the first candidate that passes, its text, or why none did', async (t) => {
  const cases = [
    ['software only', ['libx264'], 'x264 (con el procesador)', ['h264_nvenc', 'h264_qsv', 'libx264']],
    ['an NVIDIA card', ['h264_nvenc', 'libx264'], 'NVENC (tarjeta NVIDIA)', ['h264_nvenc']],
    ['Quick Sync', ['h264_qsv', 'libx264'], 'Quick Sync (video de Intel)', ['h264_nvenc', 'h264_qsv']],
    ['nothing passes', [], NONE, ['h264_nvenc', 'h264_qsv', 'libx264']],
  ];
  for (const [name, passes, shown, tried] of cases) {
    await t.test(name, async () => {
      const s = await setup({ passes });
      assert.equal(s.textOf('.settings-conversion .settings-value'), 'Revisando…');
      await s.view.refresh();
      await settle();
      assert.equal(s.textOf('.settings-conversion .settings-value'), shown);
      assert.deepEqual(s.side.runs.map(([tool, encoder]) => [tool, encoder]), tried.map((e) => ['ffmpeg', e]));
      // Quick Sync takes NV12 frames; the others yuv420p.
      for (const [, encoder, format] of s.side.runs) assert.equal(format, encoder === 'h264_qsv' ? 'nv12' : 'yuv420p');
      // A pick is kept for the platform; a search that found nothing runs again on the next opening.
      s.side.passes = ['libx264'];
      await s.view.refresh();
      await settle();
      assert.equal(s.side.runs.length, passes.length ? tried.length : tried.length * 2);
      if (!passes.length) assert.equal(s.textOf('.settings-conversion .settings-value'), 'x264 (con el procesador)');
    });
  }
  await t.test('ffmpeg does not start', async () => {
    const s = await setup();
    s.side.runError = 'No se pudo iniciar ffmpeg: No such file or directory';
    await s.view.refresh();
    await settle();
    assert.equal(s.textOf('.settings-conversion .settings-value'), 'No se pudo iniciar ffmpeg: No such file or directory');
  });
});

test('quality and theme are saved, and the controls keep the focus through the repaint', async (t) => {
  const cases = [
    ['theme', 'Oscuro', 'dark'],
    ['theme', 'Claro', 'light'],
    ['maxQuality', '720p', '720p'],
  ];
  for (const [name, label, value] of cases) {
    await t.test(`${label} stores ${name} ${value}`, async () => {
      const s = await setup();
      await s.view.refresh();
      const old = s.option(label);
      old.focus();
      old.click();
      await settle();
      assert.equal(s.studio.settings[name], value);
      assert.equal(JSON.parse(s.host.saves.at(-1)).settings[name], value);
      s.view.render();
      const chosen = s.option(label);
      assert.equal(chosen.getAttribute('aria-checked'), 'true');
      assert.notEqual(chosen, old, 'the control is rebuilt for its new value');
      assert.equal(document.activeElement, chosen);
      // Nothing changed: nothing is rebuilt.
      s.view.render();
      assert.equal(s.option(label), chosen);
    });
  }
});

test('a failed save shows its text, and the choice stays in memory and on screen', async () => {
  const s = await setup();
  await s.view.refresh();
  s.host.saveHook = () => {
    throw new Error('No se pudo guardar: disco lleno');
  };
  s.option('720p').click();
  await settle();
  s.view.render();
  assert.equal(document.getElementById('notice').textContent, 'No se pudo guardar: disco lleno');
  assert.equal(s.studio.settings.maxQuality, '720p');
  assert.equal(s.option('720p').getAttribute('aria-checked'), 'true');
  // The next successful save writes it.
  s.host.saveHook = null;
  s.option('Oscuro').click();
  await settle();
  assert.deepEqual(JSON.parse(s.host.saves.at(-1)).settings, { maxQuality: '720p', theme: 'dark' });
});

test('the notification switch follows the hub and saves the choice', async () => {
  const s = await setup();
  await s.view.refresh();
  const control = () => s.cardOf('notices').querySelector('[role=switch]');
  control().focus();
  control().click();
  await settle();
  assert.equal(s.studio.state.notifications, true);
  assert.equal(JSON.parse(s.host.saves.at(-1)).notifications, true);
  s.view.render();
  assert.equal(control().getAttribute('aria-checked'), 'true');
  assert.equal(document.activeElement, control());
  control().click();
  await settle();
  s.view.render();
  assert.equal(s.studio.state.notifications, false);
  assert.equal(control().getAttribute('aria-checked'), 'false');
});

test('the model box for each state of the engine', async (t) => {
  const cases = [
    ['no engine', { engine: false, model: false }, [T.noEngine], false],
    ['the status fails', new Error('subtitle_status: sin respuesta'), [T.noEngine], false],
    ['installed', { engine: true, model: true }, ['Modelo de voz instalado (148 MB). El audio no sale de tu computador.'], false],
    ['missing', { engine: true, model: false }, ['Falta el modelo de voz: 148 MB, una sola vez.'], true],
  ];
  for (const [name, speech, lines, offered] of cases) {
    await t.test(name, async () => {
      const s = await setup({ speech });
      await s.view.refresh();
      const box = s.root.querySelector('.settings-model');
      assert.deepEqual([...box.querySelectorAll('p')].map((p) => p.textContent), lines);
      assert.equal(Boolean(s.buttonNamed(box, 'Descargar modelo')), offered);
    });
  }
});

test('Descargar modelo asks through the consent dialog; accepted, the box shows the model installed', async () => {
  const s = await setup();
  await s.view.refresh();
  const box = s.root.querySelector('.settings-model');
  const dialog = document.getElementById('model-consent');
  // Declined: nothing downloaded, the offer stays.
  s.buttonNamed(box, 'Descargar modelo').click();
  await settle();
  assert.equal(dialog.open, true);
  s.buttonNamed(dialog, 'Ahora no').click();
  await settle();
  assert.equal(dialog.open, false);
  assert.equal(s.side.downloads.length, 0);
  assert.equal(box.querySelector('p').textContent, 'Falta el modelo de voz: 148 MB, una sola vez.');
  // Accepted: downloaded once, and the box says so.
  s.buttonNamed(box, 'Descargar modelo').focus();
  s.buttonNamed(box, 'Descargar modelo').click();
  await settle();
  s.buttonNamed(dialog, 'Descargar 148 MB').click();
  await settle();
  assert.equal(dialog.open, false);
  assert.equal(s.side.downloads.length, 1);
  assert.deepEqual([...box.children].map((el) => el.textContent), [T.installed]);
  assert.equal(document.getElementById('notice').hidden, true);
});

test('in the app: choosing Oscuro on the settings tab repaints the page dark at once and keeps the focus', async () => {
  await cleanup();
  cleanup = installDom({ html: PAGE_BODY, settings: { device: { prefersReducedMotion: 'reduce' } } });
  const double = createServiceDouble();
  const { overrides } = hostSide();
  const { platform, host } = createFakePlatform({ double, overrides });
  const root = await startApp(platform, { factories: FACTORIES, readFile: async () => '' });
  try {
    const email = 'ana@mirelo.test';
    await root.studio.sendCode(email);
    await root.studio.verifyCode(email, double.otpFor(email));
    await settle();
    root.showTab('settings');
    await settle();
    const tab = document.getElementById('tab-settings');
    assert.equal(tab.hidden, false);
    assert.equal(tab.querySelector('h1').textContent, 'Ajustes');
    assert.equal(tab.querySelector('.settings-conversion .settings-value').textContent, 'x264 (con el procesador)');
    const dark = () => [...tab.querySelectorAll('.ds-segmented-option')].find((b) => b.textContent === 'Oscuro');
    dark().focus();
    dark().click();
    // The hub's event repaints before the save is written.
    assert.equal(document.documentElement.getAttribute('data-theme'), 'dark');
    assert.equal(dark().getAttribute('aria-checked'), 'true');
    assert.equal(document.activeElement, dark());
    await settle();
    assert.equal(JSON.parse(host.saves.at(-1)).settings.theme, 'dark');
    [...tab.querySelectorAll('.ds-segmented-option')].find((b) => b.textContent === 'Sistema').click();
    assert.equal(document.documentElement.hasAttribute('data-theme'), false);
    await settle();
  } finally {
    root.stop();
    await double.close();
  }
});

// The real host: the encoder test runs the real ffmpeg, the free room comes from the disk, and
// the model is downloaded from the service double over loopback HTTPS and checked by the host.
test('on the real host: x264 is picked and named, the disk answers, the model is downloaded', { skip: onHost }, async () => {
  const host = await createHostPlatform();
  try {
    const { platform } = host;
    const studio = new Studio({ platform, base: platform.apiBase });
    await studio.load();
    const subtitles = createSubtitles({ studio, platform });
    const root = document.getElementById('tab-settings');
    const view = setupSettings({ studio, platform, subtitles, root });
    const started = Date.now();
    await view.refresh();
    const line = root.querySelector('.settings-conversion .settings-value');
    await until('the encoder checked', () => line.textContent !== 'Revisando…').catch(() => {});
    const seconds = (Date.now() - started) / 1000;
    // No NVIDIA or Intel encoder works on this machine: the software one is chosen.
    assert.equal(line.textContent, 'x264 (con el procesador)', `after ${seconds} s`);
    assert.equal(root.querySelector('.settings-path').textContent, host.workDir);
    assert.match(root.querySelector('.settings-free').textContent, /^Libre en ese disco: \d+(,\d)? (GB|MB)\. Studio la limpia al terminar cada video\.$/);

    const box = root.querySelector('.settings-model');
    assert.equal(box.querySelector('p').textContent, 'Falta el modelo de voz: 148 MB, una sola vez.');
    [...box.querySelectorAll('button')].find((b) => b.textContent.trim() === 'Descargar modelo').click();
    const dialog = document.getElementById('model-consent');
    await until('the consent dialog', () => dialog.open).catch(() => {});
    assert.equal(dialog.open, true);
    [...dialog.querySelectorAll('button')].find((b) => b.textContent.trim() === 'Descargar 148 MB').click();
    await until('the model installed', () => box.textContent.startsWith('Modelo de voz instalado')).catch(() => {});
    assert.equal(box.textContent, T.installed, document.getElementById('notice').textContent);
    assert.deepEqual(await studio.speechStatus(), { engine: true, model: true });
  } finally {
    await host.close();
  }
});
