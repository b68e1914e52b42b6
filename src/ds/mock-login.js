// The sign-in screen as the application draws it: its own section of
// index.html inside the window frame, with the application's sheets, one step
// box at a time. Sample texts stand where the screen writes its own.
import { h } from '../ui/dom.js';
import { segmented } from '../ui/segmented.js';
import { applyTheme } from '../widgets/theme.js';

/** Sheets the screen needs besides the gallery's; the gallery drops them on other routes. */
export const LOGIN_SHEETS = ['styles.css', 'shell.css', 'screens.css'];

export const LOGIN_STEPS = [
  { value: 'start', label: 'Inicio' },
  { value: 'browser', label: 'Navegador' },
  { value: 'code', label: 'Código' },
  { value: 'mfa', label: 'Dos pasos' },
  { value: 'device', label: 'Dispositivo' },
];

const SAMPLE = { 'sent-to': 'marta.soto@ejemplo.cl', 'user-code': 'BXQT-MKRW', resend: 'Reenviar código (24 s)' };

// The step shown survives re-renders, not a reload.
let step = 'start';

function showStep(section) {
  for (const box of section.querySelectorAll('.login-box')) box.hidden = box.id !== `login-${step}`;
}

async function loadSection(url) {
  const page = await fetch(url);
  if (!page.ok) throw new Error(`No se pudo leer ${url}`);
  const doc = new DOMParser().parseFromString(await page.text(), 'text/html');
  const section = doc.getElementById('view-login');
  if (!section) throw new Error('La página no tiene la pantalla de inicio de sesión');
  return document.importNode(section, true);
}

/** The mock-up; its section arrives from the page file, then `data-ready` is set on it. */
export function mockLogin({ pageUrl = new URL('index.html', location.href).href } = {}) {
  const main = h('main', {});
  const frame = h('div', { class: 'login-mock' },
    h('div', { class: 'ds login-mock-bar' },
      segmented({
        label: 'Paso',
        options: LOGIN_STEPS,
        value: step,
        onChange: (next) => {
          step = next;
          const section = main.querySelector('#view-login');
          if (section) showStep(section);
        },
      })),
    h('div', { id: 'shell-body' },
      h('div', { id: 'shell-content' },
        h('div', { id: 'shell-scroll' }, main))));
  loadSection(pageUrl).then(
    (section) => {
      section.hidden = false;
      for (const [id, text] of Object.entries(SAMPLE)) {
        const el = section.querySelector(`#${id}`);
        if (el) el.textContent = text;
      }
      section.querySelector('#resend')?.setAttribute('disabled', '');
      showStep(section);
      main.replaceChildren(section);
      // The logos follow the gallery's theme choice, as the page's own pictures do.
      applyTheme(document.documentElement.dataset.theme ?? 'system');
      frame.dataset.ready = 'true';
    },
    (err) => {
      main.replaceChildren(h('p', { class: 'error' }, err.message));
      frame.dataset.ready = 'true';
    },
  );
  return frame;
}
