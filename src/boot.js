// The page's start: the application, or the development component gallery when the address
// asks for it ("#/ds") and this is a development setting (a plain browser, or a host that
// says so).
import { readConfig, shellApi } from './platform/native.js';

async function isDevelopment() {
  if (!shellApi()) return true;
  const config = await readConfig();
  return config.dev === true;
}

if (location.hash.startsWith('#/ds') && (await isDevelopment())) {
  const { openGallery } = await import('./ds/gallery.js');
  await openGallery();
} else {
  await import('./main.js');
}
