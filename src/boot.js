// The page's start: the application, or the development component gallery when the address
// asks for it ("#/ds") and this is a development setting (a plain browser, or a host that
// says so). No static import: the first script runs as soon as this file is in, without a
// second round of module fetches behind the first frame's work; the native adapter is loaded only
// for the gallery's check (main.js brings it in for the application).

// The sheets of the interface, in their cascade order after the tokens and the splash. The first
// frame does not wait for them (the splash covers the page meanwhile); the interface starts once
// they are all in, so nothing is ever shown or measured unstyled.
const SHEETS = ['styles.css', 'ui/components.css', 'shell.css', 'views.css', 'screens.css'];

function loadSheets(names) {
  return Promise.all(names.map((href) => new Promise((resolve) => {
    const link = document.createElement('link');
    link.rel = 'stylesheet';
    link.href = href;
    // A sheet that fails leaves the page as it is; the start goes on without it.
    link.addEventListener('load', resolve, { once: true });
    link.addEventListener('error', resolve, { once: true });
    document.head.append(link);
  })));
}

const sheets = loadSheets(SHEETS);

async function isDevelopment() {
  const { readConfig, shellApi } = await import('./platform/native.js');
  if (!shellApi()) return true;
  const config = await readConfig();
  return config.dev === true;
}

await sheets;
if (location.hash.startsWith('#/ds') && (await isDevelopment())) {
  const { openGallery } = await import('./ds/gallery.js');
  await openGallery();
} else {
  await import('./main.js');
}
