// The video drawer in the real window of the test build, signed in against the service double
// over loopback HTTPS: a finished video of the library opened in the drawer, its title changed
// and saved (the double holds it), and Escape closing the drawer with the focus back on its
// card; in its "Subtítulos" tab a .vtt file made with another program imported through the real
// file dialog, one cue fixed and saved, and the service holding the file with only that change;
// the delete confirmation, asked over the drawer, keeps Tab inside itself and leaves the focus on
// "Subir videos" once the video is gone. Screenshots of every tab in both themes, at the usual
// window and at the smallest one,
// are written to build/e2e-artifacts/video-drawer for review, with measured checks that
// nothing reaches past the drawer's edge.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdirSync, writeFileSync } from 'node:fs';
import { join, resolve } from 'node:path';
import { Key } from 'selenium-webdriver';
import { createServiceDouble } from '../double/index.js';
import { waitFor } from './support/app.js';
import { shiftTab, typeOnDialog } from './support/input.js';
import { pageHelpers, startSignedIn } from './support/signed-in.js';

const SHOTS = resolve('build/e2e-artifacts/video-drawer');
const SIZES = [
  { name: '1040x760', width: 1040, height: 760 },
  { name: '560x480', width: 560, height: 480 },
];
const TABS = ['Detalles', 'Publicación', 'Subtítulos', 'Estadísticas', 'Compartir'];
// A poster made at test time: a 320 × 180 gradient as a JPEG.
const poster = () => execFileSync('ffmpeg', ['-hide_banner', '-v', 'error', '-f', 'lavfi', '-i', 'gradients=s=320x180:c0=0x2f6f8f:c1=0xe0a040',
  '-frames:v', '1', '-f', 'mjpeg', 'pipe:1'], { maxBuffer: 4 * 1024 * 1024 });

describe('the video drawer in the real window', () => {
  let session;
  let app;
  let ids;
  let h;
  const script = (source, ...args) => app.driver.executeScript(source, ...args);
  const painted = () => app.driver.executeAsyncScript(`const done = arguments[arguments.length - 1];
    requestAnimationFrame(() => requestAnimationFrame(() => done(true)));`);
  const drawerOpen = () => script("return Boolean(document.querySelector('dialog.video-drawer')?.open)");

  async function resize({ width, height }) {
    await app.driver.manage().window().setRect({ width, height });
    await waitFor(`a ${width} × ${height} window`, () =>
      script('return innerWidth === arguments[0] && innerHeight === arguments[1]', width, height));
  }

  async function openCard(id) {
    await waitFor('the video\'s card', () => h.shown(`#videos .ds-video[data-id="${id}"]`));
    await app.driver.findElement({ css: `#videos .ds-video[data-id="${id}"]` }).click();
    await waitFor('the drawer', drawerOpen);
  }

  // Elements of the drawer that reach past its right edge or the window's.
  const overflow = () => script(`
    const drawer = document.querySelector('dialog.video-drawer');
    const edge = Math.min(drawer.getBoundingClientRect().right, innerWidth) + 0.5;
    const out = [];
    for (const e of drawer.querySelectorAll('*')) {
      const r = e.getBoundingClientRect();
      if (!r.width || !r.height || e.closest('[hidden]')) continue;
      if (r.right > edge) out.push(e.tagName.toLowerCase() + '.' + String(e.className) + ' ends at ' + Math.round(r.right));
    }
    const body = drawer.querySelector('.ds-drawer-body');
    if (body.scrollWidth > body.clientWidth + 1) out.push('the drawer scrolls sideways');
    return out;`);

  before(async () => {
    mkdirSync(SHOTS, { recursive: true });
    const double = createServiceDouble();
    ids = double.seedVideos('radio-sur', [
      { title: 'Culto del domingo', published: true, tags: ['culto'], poster: poster(), durationSec: 3605, description: 'La prédica completa.', galleryRows: ['row-1'] },
      { title: 'Ensayo del coro', publishAt: '2031-03-20T22:00:00Z' },
      { title: 'Aviso parroquial', published: true, durationSec: 42 },
    ]);
    // Two weeks of views, so the statistics tab draws its chart.
    for (let day = 1; day <= 14; day += 1) {
      const date = new Date(Date.now() - day * 86_400_000).toISOString().slice(0, 10);
      double.recordViews({ videoId: ids[0], day: date, views: (day * 7) % 23, minutes: day * 3, device: ['tv', 'phone', 'web'][day % 3] });
    }
    session = await startSignedIn({ double, prefix: 'mirelo-drawer-' });
    app = session.app;
    h = pageHelpers(app);
    await resize(SIZES[0]);
    await h.click('button[data-tab="library"]');
  });
  after(async () => {
    await session?.close();
  });

  it('saves a new title on the service and Escape gives the focus back to the card', async () => {
    await openCard(ids[0]);
    assert.equal(await h.text('dialog.video-drawer .ds-drawer-title'), 'Culto del domingo');
    const title = await app.driver.findElement({ css: 'dialog.video-drawer .drawer-form input[type="text"]' });
    await title.clear();
    await title.sendKeys('Culto del domingo (editado)');
    await app.driver.findElement({ css: 'dialog.video-drawer .drawer-form button[type="submit"]' }).click();
    await waitFor('the saved status', async () => (await h.text('.drawer-save-status')) === 'Cambios guardados.');
    assert.equal(session.double.video(ids[0]).title, 'Culto del domingo (editado)');
    assert.equal(await h.text('dialog.video-drawer .ds-drawer-title'), 'Culto del domingo (editado)');
    // The list behind shows the new title at once.
    assert.equal(await h.text(`#videos .ds-video[data-id="${ids[0]}"] .ds-video-title`), 'Culto del domingo (editado)');

    await app.driver.actions().sendKeys(Key.ESCAPE).perform();
    await waitFor('the drawer to close', async () => !(await drawerOpen()));
    await waitFor('the focus on the card', () =>
      script('return document.activeElement?.closest?.(".ds-video")?.dataset.id === arguments[0]', ids[0]));
  });

  it('imports a .vtt file, fixes one cue and saves: the service holds the file with only that change', async () => {
    const made = [
      'WEBVTT - hecho en otro programa',
      'STYLE\n::cue(v[voice="Ana"]) { color: yellow }',
      'NOTE revisado por Ana',
      'saludo\n00:00:01.000 --> 00:00:02.500 position:20% align:start\n<v Ana>Hola a tdos</v>',
      'cierre\n00:00:03.000 --> 00:00:04.000 line:0\n<i>Hasta el <b>domingo</b></i>',
    ].join('\r\n\r\n') + '\r\n';
    const path = join(session.home, 'propios.vtt');
    writeFileSync(path, made);
    const editor = 'dialog.video-drawer .subs-editor';
    const note = () => h.text(`${editor} p.muted.small`);
    // A keyboard press: the button takes the focus, Return runs it.
    const press = async (label) => {
      await waitFor(`"${label}"`, () => script(`return [...document.querySelectorAll(arguments[0] + ' button')]
        .some((b) => b.textContent === arguments[1] && !b.hidden && !b.disabled)`, editor, label));
      await script(`[...document.querySelectorAll(arguments[0] + ' button')].find((b) => b.textContent === arguments[1]).focus()`, editor, label);
      await app.driver.actions().sendKeys(Key.RETURN).perform();
    };
    const focusedLabel = () => script('return document.activeElement?.textContent');

    // Imports, fixes and saves; the drawer is closed however that ends.
    const importAndFix = async () => {
      await h.clickText('dialog.video-drawer [role="tab"]', 'Subtítulos');
      await press('Importar .vtt');
      // As with every file dialog: keys typed as it appears can be lost, so each attempt types the
      // whole location again (bounded); the note that says it was saved ends the attempts. The
      // import itself, once the dialog answered, has the usual patience.
      const imported = async () => (await note()) === 'Importado y guardado en Mirelo.';
      for (let attempt = 0; attempt < 5 && !(await imported()); attempt += 1) {
        const typed = await typeOnDialog(['<ctrl>l', '<ctrl>a', path, '<Return>']).then(() => true, () => false);
        await waitFor('the import', imported, { timeout: typed ? 3000 : 15000 }).catch(() => {});
      }
      await waitFor('the import', imported);
      assert.equal(session.double.video(ids[0]).subtitles.text, made);
      assert.equal(await focusedLabel(), 'Importar .vtt', 'the focus stays on the button that ran');

      const area = await app.driver.findElement({ css: `${editor} ol.cues textarea` });
      assert.equal(await area.getAttribute('value'), 'Hola a tdos');
      await area.clear();
      await area.sendKeys('Hola a todos');
      await press('Guardar subtítulos');
      await waitFor('the save', async () => (await note()) === 'Guardado en Mirelo.');
      assert.equal(await h.text(`${editor} p.error`), '');
      assert.equal(session.double.video(ids[0]).subtitles.text, made.replace('Hola a tdos', 'Hola a todos'));
      assert.equal(await focusedLabel(), 'Guardar subtítulos', 'the focus stays on the button that ran');
    };
    await openCard(ids[0]);
    try {
      await importAndFix();
    } finally {
      await script("document.querySelector('dialog.video-drawer').close()");
    }
  });

  for (const size of SIZES) {
    for (const theme of ['light', 'dark']) {
      it(`shows every tab whole, ${theme}, ${size.width} × ${size.height}`, async () => {
        await resize(size);
        await script('document.documentElement.dataset.theme = arguments[0]', theme);
        await openCard(ids[0]);
        for (const [i, tab] of TABS.entries()) {
          await h.clickText('dialog.video-drawer [role="tab"]', tab);
          if (tab === 'Compartir') await waitFor('the share links', () => h.shown('dialog.video-drawer .share-switch'));
          if (tab === 'Estadísticas') await waitFor('the statistics', async () => !(await h.text('.drawer-stats'))?.includes('Cargando'));
          await painted();
          writeFileSync(`${SHOTS}/${theme}-${size.name}-${i + 1}-${tab.normalize('NFD').replace(/[^a-zA-Z]/g, '').toLowerCase()}.png`, await app.screenshot());
          assert.deepEqual(await overflow(), [], `${tab}, ${theme}, ${size.name}`);
        }
        await script("document.querySelector('dialog.video-drawer').close()");
      });
    }
  }

  // A modal over a modal: the engine would let Tab out of the confirmation into the drawer
  // beneath, whose close button then left the confirmation alone over the list.
  it('the delete confirmation keeps Tab inside itself, and after "Eliminar" the focus is on "Subir videos"', async () => {
    const keys = (...sequence) => app.driver.actions().sendKeys(...sequence).perform();
    const confirmOpen = () => script("return Boolean(document.querySelector('dialog.drawer-confirm')?.open)");
    const stop = () => script(`const el = document.activeElement;
      return (el?.closest('dialog.drawer-confirm') ? 'confirm: ' : el?.closest('dialog.video-drawer') ? 'drawer: ' : 'page: ')
        + (el?.getAttribute('aria-label') || el?.textContent.trim() || el?.tagName);`);
    await resize(SIZES[0]);
    await openCard(ids[2]);
    await script("document.querySelector('dialog.video-drawer .drawer-delete button').focus()");
    await keys(Key.ENTER);
    await waitFor('the confirmation', confirmOpen);
    const stops = [await stop()];
    for (let i = 0; i < 5; i += 1) {
      await keys(Key.TAB);
      stops.push(await stop());
    }
    for (let i = 0; i < 3; i += 1) {
      await shiftTab(app);
      stops.push(await stop());
    }
    assert.deepEqual([...new Set(stops)].sort(), ['confirm: Cancelar', 'confirm: Eliminar'], stops.join(' | '));
    for (const size of SIZES) {
      await resize(size);
      for (const theme of ['light', 'dark']) {
        await script('document.documentElement.dataset.theme = arguments[0]', theme);
        await painted();
        writeFileSync(`${SHOTS}/${theme}-${size.name}-delete-confirm.png`, await app.screenshot());
      }
    }
    await resize(SIZES[0]);
    await script("document.documentElement.dataset.theme = 'light'");
    // "Eliminar" by keyboard.
    for (let i = 0; i < 2 && (await stop()) !== 'confirm: Eliminar'; i += 1) await keys(Key.TAB);
    assert.equal(await stop(), 'confirm: Eliminar');
    await keys(Key.ENTER);
    await waitFor('the drawer to close', async () => !(await drawerOpen()));
    await waitFor('the card to leave', async () => !(await h.shown(`#videos .ds-video[data-id="${ids[2]}"]`)));
    assert.equal(session.double.video(ids[2]), null);
    assert.equal(await confirmOpen(), false);
    await waitFor('the focus on "Subir videos"', () => script("return document.activeElement?.id === 'library-upload'"));
    await painted();
    assert.equal(await script('return document.activeElement?.id || document.activeElement?.tagName'), 'library-upload');
    writeFileSync(`${SHOTS}/light-1040x760-deleted-focus.png`, await app.screenshot());
  });

  // The engine's own order: the dialog's close event comes after the list began its reload,
  // and the reply drops the card the focus went back to.
  it('a video the service no longer has: the drawer closes and the focus lands on "Subir videos"', async () => {
    await resize(SIZES[0]);
    await openCard(ids[1]);
    session.double.removeVideo(ids[1]);
    await app.driver.findElement({ css: 'dialog.video-drawer .drawer-form button[type="submit"]' }).click();
    await waitFor('the drawer to close', async () => !(await drawerOpen()));
    await waitFor('the gone message', async () => (await h.text('#notice')) === 'Ese video ya no existe en Mirelo.');
    await waitFor('the card to leave', async () => !(await h.shown(`#videos .ds-video[data-id="${ids[1]}"]`)));
    await painted();
    assert.equal(await script('return document.activeElement?.id || document.activeElement?.tagName'), 'library-upload');
    for (const theme of ['light', 'dark']) {
      await script('document.documentElement.dataset.theme = arguments[0]', theme);
      await painted();
      writeFileSync(`${SHOTS}/${theme}-gone-focus.png`, await app.screenshot());
    }
  });
});
