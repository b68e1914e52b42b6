// The theme switch: "light" or "dark" force a palette, anything else follows
// the system.

const DARK_LOGO_MEDIA = {
  dark: 'all',
  light: 'not all',
};

export function applyTheme(theme) {
  const root = document.documentElement;
  const forced = theme === 'light' || theme === 'dark';
  if (forced) root.setAttribute('data-theme', theme);
  else root.removeAttribute('data-theme');
  // Picture sources choose the dark-background logo by media query; rewrite
  // them so the logos follow a forced theme and not only the system.
  const media = forced ? DARK_LOGO_MEDIA[theme] : '(prefers-color-scheme: dark)';
  for (const source of document.querySelectorAll('picture source[media]')) {
    source.setAttribute('media', media);
  }
}
