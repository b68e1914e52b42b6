// The video drawer's "Compartir" tab: the sharing switch and the share links that the service
// sends (a video's page, its embed code and the HLS address). The panel only paints; the drawer
// asks the service and hands over each answer.

import { shareData } from '../../core/library.js';
import { button } from '../../ui/button.js';
import { h, uid } from '../../ui/dom.js';
import { toggle } from '../../ui/switch.js';

export const SHARE_TEXTS = {
  switchLabel: 'Permitir compartir e insertar',
  helpOn: 'Cualquiera con el enlace puede verlo. Se ve con el nombre y los colores de tu radio.',
  helpOff: 'Apagado: el enlace y el código para insertar dejan de funcionar.',
  unpublished: 'Publica el video para compartirlo.',
  encrypted: 'Este video está cifrado: compártelo con el enlace o el código para insertar.',
  m3u8: 'Enlace m3u8',
  m3u8On: 'Para reproductores que aceptan HLS (VLC, televisores, OBS). Es el mismo que usan tus apps.',
  m3u8Off: 'Sigue funcionando aunque compartir esté apagado: es el mismo que usan las apps de tu radio.',
  notYet: 'El enlace para compartir y el código para insertar todavía no llegan a Studio: cópialos en el panel.',
  toPanel: 'Abrir este video en el panel',
  off: 'Compartir está apagado para este video.',
  link: 'Enlace',
  embed: 'Código para insertar',
  embedHelp: 'Pégalo en tu sitio web.',
  copy: 'Copiar',
  open: 'Abrir',
  openLabel: 'Abrir el enlace en el navegador',
  copied: (label) => `Copiado: ${label}.`,
  copyFailed: 'No se pudo copiar. El texto quedó seleccionado: cópialo con el teclado.',
};
const T = SHARE_TEXTS;

// The clipboard of the web view; refused when the page has no permission or no focus.
async function clipboardWrite(text) {
  const clip = globalThis.navigator?.clipboard;
  if (!clip || typeof clip.writeText !== 'function') throw new Error('Sin portapapeles');
  await clip.writeText(text);
}

// The web view's own copy command on the selected text; false when it did nothing.
function copySelection() {
  try {
    return typeof document.execCommand === 'function' && document.execCommand('copy') === true;
  } catch {
    return false;
  }
}

export function createSharePanel({ onToggle, onOpen, onPanel } = {}) {
  const switchBox = h('div', { class: 'share-switch-box', hidden: true });
  const fields = h('div', { class: 'share-fields' });
  const status = h('p', { class: 'share-status muted small', role: 'status' });
  const el = h('div', { class: 'share-panel' }, switchBox, fields, status);

  const text = (content, extra = '') => h('p', { class: `share-text muted small${extra}` }, content);

  async function copy(control, label) {
    status.textContent = '';
    try {
      await clipboardWrite(control.value);
      status.textContent = T.copied(label);
      return;
    } catch {
      // Falls through to the selection and the web view's copy command.
    }
    control.focus();
    control.select();
    status.textContent = copySelection() ? T.copied(label) : T.copyFailed;
  }

  function copyField({ label, value, lines = 1, help, link = false }) {
    const id = uid('compartir');
    const control = lines > 1
      ? h('textarea', { id, class: 'ds-input ds-textarea ds-mono share-value', rows: lines, readonly: true, spellcheck: 'false' })
      : h('input', { id, type: 'text', class: 'ds-input ds-mono share-value', readonly: true, spellcheck: 'false' });
    // Set as the value, never parsed: the embed code is markup of the service's.
    control.value = value;
    control.addEventListener('focus', () => control.select());
    const actions = h('div', { class: 'share-actions' },
      button({
        label: T.copy, size: 'sm', iconName: 'copy', 'aria-label': `${T.copy} ${label.toLocaleLowerCase('es')}`,
        onClick: () => copy(control, label),
      }),
      link ? button({
        label: T.open, size: 'sm', class: 'share-open', 'aria-label': T.openLabel,
        onClick: () => onOpen?.(value),
      }) : null);
    return h('div', { class: 'ds-field share-field' },
      h('label', { class: 'ds-field-label', for: id }, label),
      h('div', { class: lines > 1 ? 'share-row is-code' : 'share-row' }, control, actions),
      help ? h('p', { class: 'ds-field-help' }, help) : null);
  }

  // The kit's switch takes its state and help at creation: a new one for every paint.
  function paintSwitch(data) {
    switchBox.hidden = !data.switchable;
    if (!data.switchable) {
      switchBox.replaceChildren();
      return;
    }
    const hadFocus = switchBox.contains(document.activeElement);
    switchBox.replaceChildren(toggle({
      label: T.switchLabel,
      help: data.enabled ? T.helpOn : T.helpOff,
      checked: data.enabled,
      disabled: !data.published,
      class: 'share-switch',
      onChange: (on) => onToggle?.(on),
    }));
    if (hadFocus) switchBox.querySelector('.share-switch')?.focus();
  }

  function streamPart(data) {
    if (data.encrypted) return [text(T.encrypted)];
    if (!data.m3u8) return [];
    return [copyField({ label: T.m3u8, value: data.m3u8, help: data.enabled ? T.m3u8On : T.m3u8Off })];
  }

  function paint(video) {
    const data = shareData(video);
    paintSwitch(data);
    status.textContent = '';
    if (!data.published) {
      fields.replaceChildren(text(T.unpublished));
      return;
    }
    if (!data.complete) {
      fields.replaceChildren(...streamPart(data), text(T.notYet),
        button({ label: T.toPanel, size: 'sm', class: 'share-panel-link', onClick: () => onPanel?.() }));
      return;
    }
    fields.replaceChildren(...[
      data.enabled ? null : text(T.off),
      data.url ? copyField({ label: T.link, value: data.url, link: true }) : null,
      data.embedCode ? copyField({ label: T.embed, value: data.embedCode, lines: 4, help: T.embedHelp }) : null,
      ...streamPart(data),
    ].filter(Boolean));
  }

  function message(content, extra) {
    switchBox.hidden = true;
    switchBox.replaceChildren();
    status.textContent = '';
    fields.replaceChildren(...[text(content), extra].filter(Boolean));
  }

  return { el, paint, message };
}
