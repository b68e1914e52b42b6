// Shared DOM for page tests: a happy-dom Window installed on globalThis.
//
//   const cleanup = installDom({ html: '<p id="notice" hidden></p>' });
//   ...
//   await cleanup();
//
// The window is also reachable as `cleanup.window`.

import { Window } from 'happy-dom';

const GLOBALS = [
  'window', 'document', 'navigator', 'location', 'customElements',
  'Node', 'Element', 'HTMLElement', 'SVGElement', 'Text', 'DocumentFragment',
  'HTMLTemplateElement', 'HTMLInputElement', 'HTMLButtonElement', 'HTMLDialogElement',
  'Event', 'CustomEvent', 'KeyboardEvent', 'MouseEvent', 'PointerEvent', 'FocusEvent',
  'InputEvent', 'DOMException', 'MutationObserver', 'ResizeObserver',
  'getComputedStyle', 'matchMedia', 'requestAnimationFrame', 'cancelAnimationFrame',
];

/**
 * Creates a Window (optional `html` body markup, `url`, `settings` for
 * happy-dom such as `{ device: { prefersColorScheme: 'dark' } }`) and installs
 * it on globalThis. Returns an async cleanup that restores the globals.
 */
export function installDom({ html = '', url = 'http://localhost/', width = 1280, height = 800, settings = {} } = {}) {
  const window = new Window({ url, width, height, settings });
  if (html) window.document.body.innerHTML = html;
  const saved = new Map();
  for (const name of GLOBALS) {
    if (!(name in window)) continue;
    saved.set(name, Object.getOwnPropertyDescriptor(globalThis, name));
    let value = window[name];
    if (typeof value === 'function' && /^[a-z]/.test(name)) value = value.bind(window);
    Object.defineProperty(globalThis, name, { value, configurable: true, writable: true });
  }
  const cleanup = async () => {
    for (const [name, descriptor] of saved) {
      if (descriptor) Object.defineProperty(globalThis, name, descriptor);
      else delete globalThis[name];
    }
    await window.happyDOM.close();
  };
  cleanup.window = window;
  return cleanup;
}

// Counts object addresses while installed: made (with the bytes each carries) and released.
// `restore()` puts the real functions back.
export function recordObjectUrls() {
  const real = { create: URL.createObjectURL, revoke: URL.revokeObjectURL };
  const urls = {
    made: [],
    revoked: [],
    blobs: new Map(),
    restore() {
      URL.createObjectURL = real.create;
      URL.revokeObjectURL = real.revoke;
    },
  };
  URL.createObjectURL = (blob) => {
    const url = `blob:test/${urls.made.length + 1}`;
    urls.made.push(url);
    urls.blobs.set(url, blob);
    return url;
  };
  URL.revokeObjectURL = (url) => urls.revoked.push(url);
  return urls;
}
