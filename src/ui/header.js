import { h } from './dom.js';
import { button } from './button.js';
import { icon } from './icons.js';
import { iconButton } from './icon-button.js';
import { menu } from './menu.js';

/** Up to two letters: the first character of each of the first two words. */
export function initials(name) {
  return String(name ?? '')
    .split(/\s+/)
    .filter(Boolean)
    .slice(0, 2)
    // Whole code points, so a name that starts with an emoji or an astral
    // letter keeps it instead of half of a surrogate pair.
    .map((word) => String.fromCodePoint(word.codePointAt(0)).toLocaleUpperCase('es-CL'))
    .join('');
}

function brand() {
  return h('div', { class: 'ds-brand' },
    h('img', { class: 'ds-logo-light', src: 'assets/brand/logo-petroleo.png', alt: 'Mirelo' }),
    h('img', { class: 'ds-logo-dark', src: 'assets/brand/logo-blanco-lima.png', alt: 'Mirelo' }),
    h('span', { class: 'ds-brand-word' }, 'Studio'));
}

function appChooser(apps, app, onApp) {
  const current = apps.find((a) => a.value === app);
  if (!current) return null;
  // Named by its content, so the name holds the visible app name (voice control says what it
  // sees): "App: <name>. Cambiar", the initials left out.
  const trigger = h('button', { type: 'button', class: 'ds-app-picker' },
    h('span', { class: 'ds-avatar ds-avatar-app', 'aria-hidden': 'true' }, initials(current.label)),
    h('span', { class: 'ds-visually-hidden' }, 'App: '),
    h('span', { class: 'ds-app-name' }, current.label),
    h('span', { class: 'ds-visually-hidden' }, '. Cambiar'),
    icon({ name: 'down', size: 16 }));
  return menu({
    trigger,
    label: 'Cambiar de app',
    align: 'start',
    items: apps.map((a) => {
      const isCurrent = a.value === app;
      return {
        label: a.label,
        iconName: isCurrent ? 'check' : 'film',
        current: isCurrent,
        onSelect: isCurrent ? undefined : () => onApp?.(a.value),
      };
    }),
  });
}

/** The window header: brand, app chooser, notices and the account menu. */
export function header({
  apps = [], app, user, notifications = 0, onApp, onSettings, onAbout, onLogout,
} = {}) {
  if (!user) {
    return h('header', { class: 'ds-header' },
      brand(),
      h('div', { class: 'ds-header-end' },
        button({ label: 'Acerca de', variant: 'ghost', onClick: () => onAbout?.() })));
  }
  const list = apps.map((a) => (typeof a === 'object' && a !== null
    ? { value: a.value, label: a.label ?? String(a.value) }
    : { value: a, label: String(a) }));
  let bell = null;
  if (notifications !== null) {
    const count = Number(notifications) || 0;
    bell = iconButton({
      iconName: 'bell',
      label: count > 0 ? `Avisos: ${count} sin leer` : 'Avisos',
      class: count > 0 ? 'has-dot' : '',
    });
  }
  const accountTrigger = h('button', { type: 'button', class: 'ds-account', title: user },
    h('span', { class: 'ds-avatar', 'aria-hidden': 'true' }, initials(user)),
    h('span', {}, 'Cuenta'),
    icon({ name: 'down', size: 16 }));
  const account = menu({
    trigger: accountTrigger,
    label: 'Cuenta',
    align: 'end',
    items: [
      { label: 'Ajustes', iconName: 'settings', onSelect: () => onSettings?.() },
      { label: 'Acerca de', iconName: 'info', onSelect: () => onAbout?.() },
      '-',
      { label: 'Salir', iconName: 'close', onSelect: () => onLogout?.() },
    ],
  });
  return h('header', { class: 'ds-header' },
    brand(),
    appChooser(list, app, onApp),
    h('div', { class: 'ds-header-end' }, bell, account));
}
