// The frame around the screens in the real window of the test build, signed in against the
// service double with a draft in the uploads list: the cover panel opens on a picture and that
// picture is the frame "Usar este cuadro" takes, even after the job repaints; the compact drop
// zone keeps its title on one line beside a selected job; the page toast stands above the tray;
// in the folded bar the focused entry's label and the "Más" list show over the content; "Acerca
// de" is laid out as the kit's dialogs. In both themes, at the usual window (1040 × 760) and the
// smallest (560 × 480). Screenshots for review go to MIRELO_SHOTS (default bench/out/shell-look;
// not compared).
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import { dirname, join } from 'node:path';
import { promisify } from 'node:util';
import { By, Key } from 'selenium-webdriver';
import { APP, waitFor } from './support/app.js';
import { dropOnWindow } from './support/input.js';
import { SIZES, THEMES, windowLook } from './support/look.js';
import { watchPage } from './support/page-watch.js';
import { pageHelpers, startSignedIn } from './support/signed-in.js';

const FFMPEG = join(dirname(APP), 'ffmpeg');
const run = promisify(execFile);
const PANE = '#uploads-side .details:not([hidden])';

// Page source: how far apart two pictures are, as the mean difference of their channels
// (0 to 255) once both are drawn 32 × 18.
const DIFFERENCE = `const [a, b] = [arguments[0], arguments[1]].map((selector) => document.querySelector(selector));
  const pixels = (img) => {
    const canvas = document.createElement('canvas');
    canvas.width = 32;
    canvas.height = 18;
    const c = canvas.getContext('2d');
    c.drawImage(img, 0, 0, 32, 18);
    return c.getImageData(0, 0, 32, 18).data;
  };
  const [p, q] = [pixels(a), pixels(b)];
  let sum = 0;
  for (let i = 0; i < p.length; i += 4) for (let k = 0; k < 3; k += 1) sum += Math.abs(p[i + k] - q[i + k]);
  return sum / (p.length / 4 * 3);`;

// Page source: whether a person sees the element's middle, nothing drawn over it and no box
// cutting it off (hit testing with its pointer events on for the moment).
const SEEN = `const el = document.querySelector(arguments[0]);
  const r = el.getBoundingClientRect();
  const before = el.style.pointerEvents;
  el.style.pointerEvents = 'auto';
  const hit = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
  el.style.pointerEvents = before;
  return r.width > 0 && r.right <= innerWidth && Boolean(hit && el.contains(hit));`;

describe('the look of the window frame', () => {
  let session;
  let page;
  const win = windowLook('shell-look');
  const { script, resize, shot, painted } = win;
  // The theme through the app's own switch, which also turns the logo pictures.
  const setTheme = (theme) => win.app.driver.executeAsyncScript(`const done = arguments[arguments.length - 1];
    import('./widgets/theme.js').then(({ applyTheme }) => done(applyTheme(arguments[0])), (err) => done(String(err)));`, theme);

  const coverValue = () => script(`return Number(document.querySelector('${PANE} .cover-panel input[type=range]').value)`);
  const coverSrc = () => script(`const img = document.querySelector('${PANE} .cover-panel img.cover-frame');
    return img && !img.hidden && img.complete && img.naturalWidth > 0 ? img.src : null;`);

  async function openUploads() {
    if (!(await page.shown('#uploads'))) await page.click('#shell-tray .ds-tray-toggle');
    await waitFor('the uploads panel', () => page.shown('#queue > .job'));
    if (!(await page.shown(`${PANE} .cover-panel`))) await page.click('#queue > .job .job-select');
    await waitFor('the side pane', () => page.shown(`${PANE} .cover-panel summary`));
  }
  const closeUploads = async () => {
    if (await page.shown('#uploads')) await page.click('#uploads-head button[aria-label="Cerrar las subidas"]');
  };

  before(async () => {
    session = await startSignedIn({ prefix: 'mirelo-shell-' });
    win.app = session.app;
    page = pageHelpers(win.app);
    await resize(SIZES[0]);
    await watchPage(win.app);
    // Eight seconds whose colour turns 60 degrees a second: each moment has a picture of its own.
    const clip = join(session.home, 'vuelta de color.mp4');
    await run(FFMPEG, ['-v', 'error', '-f', 'lavfi', '-i', 'color=c=red:s=320x180:r=25:d=8', '-vf', 'hue=h=60*t',
      '-c:v', 'libx264', '-preset', 'ultrafast', '-pix_fmt', 'yuv420p', '-y', clip]);
    await dropOnWindow(win.app, [clip]);
    await waitFor('the draft', () => script("return document.querySelectorAll('#queue > .job').length === 1"));
  });
  after(async () => {
    await session?.close();
  });

  it('"Elegir portada" opens on a picture, and it is the frame "Usar este cuadro" takes after a repaint', async () => {
    await resize(SIZES[0]);
    await openUploads();
    assert.equal(await page.text(`${PANE} .cover-panel summary`), 'Elegir portada');
    await win.app.driver.findElement(By.css(`${PANE} .cover-panel summary`)).click();
    const first = await waitFor('the first picture', coverSrc);

    // Dragged to 4.5 s: the picture follows.
    await script(`const slider = document.querySelector('${PANE} .cover-panel input[type=range]');
      slider.value = '4.5';
      slider.dispatchEvent(new Event('input', { bubbles: true }));
      slider.dispatchEvent(new Event('change', { bubbles: true }));`);
    await waitFor('the picture at 4.5 s', async () => ((await coverSrc()) ?? first) !== first);
    // The job repaints meanwhile (its clip now ends at 7 s): the slider and the picture stay.
    await script(`const end = document.querySelector('${PANE} input[aria-label="Final del recorte"]');
      end.value = '7';
      end.dispatchEvent(new Event('input', { bubbles: true }));
      end.dispatchEvent(new Event('change', { bubbles: true }));`);
    await waitFor('the trimmed clip', async () => (await page.text(`${PANE} .trim-panel summary`))?.endsWith('se subirá 0:07,0'));
    assert.equal(await coverValue(), 4.5);

    await win.app.driver.findElement(By.xpath(`//*[@id="uploads-side"]//details[contains(@class,"cover-panel")]//button[.="Usar este cuadro"]`)).click();
    await waitFor('the chosen cover', async () => (await page.text(`${PANE} .cover-panel summary`)) === 'Portada elegida'
      && page.shown(`${PANE} .cover-panel .device.tv img`));
    await waitFor('the pictures loaded', () => script(`return [...document.querySelectorAll('${PANE} .cover-panel img')]
      .filter((img) => !img.hidden).every((img) => img.complete && img.naturalWidth > 0)`));
    const shown = `${PANE} .cover-panel img.cover-frame`;
    const made = `${PANE} .cover-panel .device.tv img`;
    const apart = await script(DIFFERENCE, shown, made);
    assert.ok(apart < 12, `the picture shown is the cover made (${apart.toFixed(1)} apart)`);
    assert.equal(await coverValue(), 4.5);
    assert.equal(await page.text(`${PANE} .cover-panel .media-body > p`), '0:04,5');

    // The same measure tells two moments 1.5 s apart.
    await script(`const slider = document.querySelector('${PANE} .cover-panel input[type=range]');
      slider.value = '3';
      slider.dispatchEvent(new Event('input', { bubbles: true }));`);
    const chosen = await coverSrc();
    await waitFor('the picture at 3 s', async () => ((await coverSrc()) ?? chosen) !== chosen);
    const other = await script(DIFFERENCE, shown, made);
    assert.ok(other > 40, `another moment reads as another picture (${other.toFixed(1)} apart)`);
  });

  it('the compact drop zone keeps its title on one line beside a selected job at 1040 px', async () => {
    await resize(SIZES[0]);
    await openUploads();
    const title = await script(`const el = document.querySelector('#drop .drop-title');
      return { compact: document.getElementById('drop').classList.contains('compact'),
        lines: Math.round(el.getBoundingClientRect().height / parseFloat(getComputedStyle(el).lineHeight)),
        side: document.getElementById('uploads-cols').classList.contains('has-side') };`);
    assert.deepEqual(title, { compact: true, lines: 1, side: true });
  });

  for (const size of SIZES) {
    it(`${size.name}: the page toast stands above the tray`, async () => {
      await resize(size);
      await closeUploads();
      await script("import('./widgets/effects.js').then(({ toast }) => toast('Portada guardada'))");
      await waitFor('the toast', () => script("return getComputedStyle(document.getElementById('toast')).opacity === '1'"));
      for (const theme of THEMES) {
        await setTheme(theme);
        await shot(`${theme}-${size.name}-toast`);
      }
      const gap = await script(`const toast = document.getElementById('toast').getBoundingClientRect();
        return Math.round(document.getElementById('shell-tray').getBoundingClientRect().top - toast.bottom);`);
      assert.ok(gap >= 8, `${gap} px between the toast and the tray`);
    });
  }

  it('folded below 900 px, the focused entry shows its label and "Más" its list over the content', async () => {
    await resize(SIZES[1]);
    await closeUploads();
    await waitFor('the folded bar', () => script("return document.getElementById('shell-side').classList.contains('is-collapsed')"));
    await script("document.querySelector('#shell-side button[data-tab=\"home\"]').focus()");
    await win.app.driver.switchTo().activeElement().sendKeys(Key.TAB);
    assert.equal(await script('return document.activeElement.dataset.tab'), 'library');
    for (const theme of THEMES) {
      await setTheme(theme);
      await shot(`${theme}-${SIZES[1].name}-plegada`);
    }
    assert.equal(await script(SEEN, '#shell-side button[data-tab="library"] .ds-side-label'), true, 'the label of the focused entry is seen');
    await win.app.driver.findElement(By.css('#shell-side button[data-tab="more"]')).click();
    await waitFor('the "Más" list', () => page.shown('#shell-side [role=menu]'));
    await shot(`dark-${SIZES[1].name}-plegada-mas`);
    assert.equal(await script(SEEN, '#shell-side [role=menuitem][data-tab="usage"]'), true, 'the "Más" list is seen');
    await win.app.driver.switchTo().activeElement().sendKeys(Key.ESCAPE);
  });

  for (const size of SIZES) {
    it(`${size.name}: "Acerca de" is laid out as the kit's dialogs`, async () => {
      await resize(size);
      await page.click('.ds-header-end .ds-account');
      await waitFor('the account menu', () => page.shown('.ds-header-end [role=menuitem]'));
      await page.clickText('.ds-header-end [role=menuitem]', 'Acerca de');
      await waitFor('the dialog', () => script("return document.getElementById('about').open"));
      await script("document.getElementById('licenses').open = true");
      // Each licence is the page's own file, read from the executable.
      const LICENCES = { '#license-text': 'SIL OPEN FONT LICENSE', '#license-entities': 'Felix Böhm', '#license-whisper': 'MIT License' };
      for (const [box, words] of Object.entries(LICENCES)) {
        await waitFor(`the licence text of ${box}`, async () => ((await page.text(box)) ?? '').includes(words));
      }
      const box = await script(`const about = document.getElementById('about');
        const r = about.getBoundingClientRect();
        const licences = document.getElementById('licenses').getBoundingClientRect();
        const actions = about.querySelector('.ds-modal-actions').getBoundingClientRect();
        return {
          kit: about.classList.contains('ds') && about.classList.contains('ds-modal'),
          inside: r.left >= 0 && r.top >= 0 && r.right <= innerWidth && r.bottom <= innerHeight,
          whole: about.scrollHeight <= about.clientHeight + 1,
          room: Math.round(actions.top - licences.bottom),
          primary: document.getElementById('about-close').classList.contains('ds-btn-primary'),
          focus: document.activeElement.id,
        };`);
      assert.equal(box.kit, true, 'a kit dialog');
      assert.equal(box.inside, true, 'inside the window');
      assert.equal(box.whole, true, 'the licences scroll in their pane, the dialog stays whole');
      assert.ok(box.room >= 16, `${box.room} px between "Licencias" and the buttons`);
      assert.equal(box.primary, true);
      for (const theme of THEMES) {
        await setTheme(theme);
        await script("document.querySelector('#licenses .licenses-texts').scrollTop = 0");
        await shot(`${theme}-${size.name}-acerca`);
        // The pane scrolled on to each of the other licences' credit line.
        for (const box of ['license-entities', 'license-whisper']) {
          await script(`const pane = document.querySelector('#licenses .licenses-texts');
            pane.scrollTop = document.getElementById(arguments[0]).previousElementSibling.offsetTop - pane.firstElementChild.offsetTop;`, box);
          await shot(`${theme}-${size.name}-acerca-${box}`);
        }
      }
      await page.click('#about-close');
      assert.equal(await script("return document.getElementById('about').open"), false);
    });
  }

  for (const size of SIZES) {
    it(`${size.name}: the uploads panel with the cover panel open, in both themes`, async () => {
      await resize(size);
      await openUploads();
      await script(`document.querySelector('${PANE} .cover-panel').scrollIntoView({ block: 'start' })`);
      for (const theme of THEMES) {
        await setTheme(theme);
        await painted();
        await shot(`${theme}-${size.name}-subidas`);
      }
      assert.deepEqual(await win.trouble(), []);
    });
  }
});
