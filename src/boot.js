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

// A start that fails (a module missing from the page, or an error while the interface is put
// together) says so on the splash, with its cause, instead of leaving the splash up for ever.
// Built here with the first frame's sheets only: whatever failed may be the rest of the page.
function showStartFailure(error) {
  const splash = document.getElementById('splash');
  if (!splash) return;
  const cause = String(error?.message ?? error).trim() || 'sin detalle';
  const message = document.createElement('div');
  message.className = 'splash-failure';
  message.setAttribute('role', 'alert');
  const title = document.createElement('p');
  title.className = 'splash-failure-title';
  title.textContent = 'Mirelo Studio no pudo abrir su página.';
  const detail = document.createElement('p');
  detail.className = 'splash-failure-cause';
  detail.textContent = `Causa: ${cause}`;
  message.append(title, detail);
  splash.querySelector('.splash-skeleton')?.setAttribute('hidden', '');
  splash.classList.remove('gone');
  splash.classList.add('failed');
  splash.hidden = false;
  splash.setAttribute('aria-label', 'Mirelo Studio no pudo abrir su página');
  splash.append(message);
}

async function start() {
  await sheets;
  if (location.hash.startsWith('#/ds') && (await isDevelopment())) {
    const { openGallery } = await import('./ds/gallery.js');
    await openGallery();
  } else {
    await import('./main.js');
  }
}

try {
  await start();
} catch (error) {
  showStartFailure(error);
  // Still the page's error, for whoever watches them.
  throw error;
}
