// TEMPORARY start-up, until the composition root is written: makes the platform object and
// uncovers the page. Replace this whole file.
import { createPlatform } from './platform/native.js';

await createPlatform();
const splash = document.getElementById('splash');
if (splash) {
  splash.classList.add('gone');
  setTimeout(() => {
    splash.hidden = true;
  }, 450);
}
