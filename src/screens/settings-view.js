// The "Ajustes" screen: what belongs to this computer rather than to the account. The theme,
// the highest quality of new conversions, the encoder the conversions will use, the work
// folder and its disk's free room, the local speech model and the notification switch.
// Built once; each control is rebuilt only when its value changes, so the keyboard focus and
// a half-made choice survive the repaints that every state event asks for.

import { formatBytes } from '../core/hls.js';
import { QUALITIES } from '../core/ladder.js';
import { MODEL } from '../core/speech.js';
import { guard } from '../widgets/ui.js';
import { button } from '../ui/button.js';
import { card } from '../ui/card.js';
import { h, setMeasuredText } from '../ui/dom.js';
import { segmented } from '../ui/segmented.js';
import { toggle } from '../ui/switch.js';

// A paragraph whose sizes stay whole on a line.
const measured = (el, text) => {
  setMeasuredText(el, text);
  return el;
};

export const THEMES = Object.freeze({ system: 'Sistema', light: 'Claro', dark: 'Oscuro' });

// What each H.264 encoder is called on screen. libx264 is the software fallback of Linux hosts.
export const ENCODERS = Object.freeze({
  h264_videotoolbox: 'VideoToolbox (el chip de video de tu Mac)',
  h264_nvenc: 'NVENC (tarjeta NVIDIA)',
  h264_qsv: 'Quick Sync (video de Intel)',
  h264_amf: 'AMF (tarjeta AMD)',
  h264_mf: 'Media Foundation (Windows)',
  libx264: 'x264 (con el procesador)',
});

export const SETTINGS_TEXTS = {
  title: 'Ajustes',
  look: 'Apariencia',
  theme: 'Tema',
  conversion: 'Conversión',
  quality: 'Calidad máxima',
  qualityHelp: 'Con 720p convierte más rápido y ocupa menos. Vale para los videos que empiecen desde ahora.',
  encoder: 'Codificador (GPU)',
  checking: 'Revisando…',
  folder: 'Carpeta temporal',
  cleans: 'Studio la limpia al terminar cada video.',
  free: (bytes) => `Libre en ese disco: ${formatBytes(bytes)}. Studio la limpia al terminar cada video.`,
  subtitles: 'Subtítulos automáticos',
  noEngine: 'Este computador no puede escribir subtítulos automáticos.',
  installed: `Modelo de voz instalado (${MODEL.megabytes} MB). El audio no sale de tu computador.`,
  missing: `Falta el modelo de voz: ${MODEL.megabytes} MB, una sola vez.`,
  download: 'Descargar modelo',
  notices: 'Avisos',
  notify: 'Avisarme cuando termine',
  notifyHelp: 'Con una notificación del sistema, si no estás mirando Studio.',
};
const T = SETTINGS_TEXTS;

const encoderText = (name) => (Object.hasOwn(ENCODERS, name) ? ENCODERS[name] : String(name));

// The control's first element in the tab order: a segmented control has one, its chosen option.
function firstTabStop(box) {
  return [...box.querySelectorAll('button, input, select, textarea, [tabindex]')]
    .find((el) => el.tabIndex >= 0 && !el.disabled && !el.hidden) ?? null;
}

// A control in its own box, rebuilt only when its key changes; the focus stays inside.
function control(box, key, build) {
  if (box.dataset.key === key) return;
  const focused = box.contains(document.activeElement);
  box.dataset.key = key;
  box.replaceChildren(build());
  if (focused) firstTabStop(box)?.focus();
}

// A labelled row: the label in bold and its help line, then the control.
function row(label, help, value) {
  return h('div', { class: 'settings-row' },
    h('div', { class: 'settings-label' },
      h('strong', {}, label),
      help ? h('p', { class: 'ds-field-help' }, help) : null),
    value);
}

// The screen's cards in `root`; answers the boxes and lines that the readings fill.
function buildScreen(root) {
  const parts = {
    themeBox: h('div', { class: 'settings-control' }),
    qualityBox: h('div', { class: 'settings-control' }),
    notifyBox: h('div', { class: 'settings-control' }),
    encoderLine: h('p', { class: 'settings-value', role: 'status' }, T.checking),
    folderLine: h('p', { class: 'ds-mono settings-path' }),
    freeLine: h('p', { class: 'ds-field-help settings-free' }),
    modelBox: h('div', { class: 'settings-model', role: 'status' }, h('p', {}, T.checking)),
  };
  root?.replaceChildren(
    h('div', { class: 'page-head' }, h('h1', {}, T.title)),
    h('div', { class: 'page-stack settings' },
      card({ title: T.look, class: 'settings-look', children: [row(T.theme, null, parts.themeBox)] }),
      card({
        title: T.conversion,
        class: 'settings-conversion',
        children: [row(T.quality, T.qualityHelp, parts.qualityBox), row(T.encoder, null, parts.encoderLine)],
      }),
      card({ title: T.folder, class: 'settings-folder', children: [parts.folderLine, parts.freeLine] }),
      card({ title: T.subtitles, class: 'settings-subtitles', children: [parts.modelBox] }),
      card({ title: T.notices, class: 'settings-notices', children: [parts.notifyBox] })));
  return parts;
}

// The theme, the quality and the notifications, as the hub has them.
function renderControls(studio, { themeBox, qualityBox, notifyBox }) {
  const { theme, maxQuality } = studio.settings;
  control(themeBox, String(theme), () => segmented({
    label: T.theme,
    options: Object.entries(THEMES).map(([value, label]) => ({ value, label })),
    value: Object.hasOwn(THEMES, theme) ? theme : 'system',
    onChange: (value) => guard(() => studio.setSetting('theme', value)),
  }));
  control(qualityBox, String(maxQuality), () => segmented({
    label: T.quality,
    options: [...QUALITIES],
    value: QUALITIES.includes(maxQuality) ? maxQuality : QUALITIES[0],
    onChange: (value) => guard(() => studio.setSetting('maxQuality', value)),
  }));
  const allowed = studio.state.notifications === true;
  control(notifyBox, String(allowed), () => toggle({
    label: T.notify,
    help: T.notifyHelp,
    checked: allowed,
    onChange: (value) => guard(() => studio.setNotifications(value)),
  }));
}

// Writes the text `read` settles to into `line`, when no later reading of `key` was asked for.
function showReading(asked, key, line, read) {
  asked[key] += 1;
  const mine = asked[key];
  read().then((text) => {
    if (mine === asked[key]) setMeasuredText(line, text);
  });
}

// The speech model's state, with its download button while it is missing.
async function renderModel({ studio, subtitles, modelBox, asked }) {
  const mine = ++asked.model;
  let status;
  try {
    status = await studio.speechStatus();
  } catch {
    status = { engine: false, model: false };
  }
  if (mine !== asked.model) return;
  const focused = modelBox.contains(document.activeElement);
  if (status?.engine !== true) {
    modelBox.replaceChildren(h('p', {}, T.noEngine));
  } else if (status.model === true) {
    modelBox.replaceChildren(measured(h('p', { class: 'settings-ok' }), T.installed));
  } else {
    modelBox.replaceChildren(
      measured(h('p', {}), T.missing),
      button({
        label: T.download,
        variant: 'secondary',
        onClick: () => guard(async () => {
          await subtitles.ensureModel();
          await renderModel({ studio, subtitles, modelBox, asked });
        }),
      }));
  }
  // The button is gone once the model is in: keep the keyboard in the box.
  if (focused && !modelBox.contains(document.activeElement)) {
    modelBox.tabIndex = -1;
    modelBox.focus();
  }
}

/**
 * Builds the screen in `root` (by default #tab-settings). studio: the hub; platform: the
 * platform object (workDir, freeBytes); subtitles: only its ensureModel() is used.
 */
export function setupSettings({ studio, platform, subtitles, root = document.getElementById('tab-settings') } = {}) {
  const parts = buildScreen(root);
  // Only the newest reading of each line is shown: a slow one from an earlier opening loses.
  const asked = { free: 0, encoder: 0, model: 0 };
  const render = () => renderControls(studio, parts);

  async function refresh() {
    render();
    parts.folderLine.textContent = String(platform.workDir('')).replace(/[/\\]+$/, '');
    showReading(asked, 'free', parts.freeLine, () => Promise.resolve()
      .then(() => platform.freeBytes())
      .then((bytes) => T.free(Number(bytes)), () => T.cleans));
    showReading(asked, 'encoder', parts.encoderLine, () => Promise.resolve()
      .then(() => studio.encoder())
      .then(encoderText, (err) => String(err?.message || err)));
    await renderModel({ studio, subtitles, modelBox: parts.modelBox, asked });
  }

  return { refresh, render };
}
