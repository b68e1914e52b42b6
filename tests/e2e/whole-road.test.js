// The whole road in the real window of the test build, as a creator walks it, against the
// service double over loopback HTTPS with real ffmpeg, the real whisper-cli on the designed tiny
// model, encryption and original backups on for the app:
// sign in by device code -> a template made on the automation screen (title from the file's
// name, tags, a weekly publication) -> a watched folder chosen in the real dialog, with that
// template, receives an 8 s clip with audio -> it joins the queue with the template's fields and
// goes to "Listo" by itself.
// A watched folder's file is started as soon as it joins (the folder's rule), and trim, cover,
// subtitles and the backup offer are only for a job still under review, so those are made on the
// same clip dropped into the window: the template chosen in the uploads panel, a trim, a frame
// cover, subtitles (consent, model download from the double), a backup of the original, start
// -> the card walks every stage to "Listo" -> the double holds exactly those two videos, ready
// and encrypted, with their segments decrypting, the template's title, tags and publication
// time; the edited one with the engine's words as subtitles, the chosen frame as poster, the
// trimmed length and an original byte-identical to the clip -> the library shows it, the drawer
// opens it, and its statistics tab answers.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import { copyFileSync, mkdirSync, readFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { promisify } from 'node:util';
import { By } from 'selenium-webdriver';
import { createServiceDouble } from '../double/index.js';
import { decrypts } from '../double/uploads.js';
import { DEFAULT_WORDS, tinyModel } from '../support/tiny-model.js';
import { fillTitle, nextOccurrence } from '../../src/core/templates.js';
import { zoneParts } from '../../src/core/schedule.js';
import { parseVtt } from '../../src/core/vtt.js';
import { APP, WORK_PATIENCE_MS, waitFor } from './support/app.js';
import { dropOnWindow, typeOnDialog } from './support/input.js';
import { pageTrouble, watchPage } from './support/page-watch.js';
import { pageHelpers, startSignedIn } from './support/signed-in.js';

const FFMPEG = join(dirname(APP), 'ffmpeg');
const run = promisify(execFile);
const SLUG = 'radio-sur';
const ZONE = 'America/Santiago';
const TITLE_PATTERN = 'Culto · {archivo}';
const TAGS = ['culto', 'domingo'];
const FOLDER_FILE = 'Culto de la mañana.mp4';
const DROPPED_FILE = 'Culto de la tarde.mp4';
const TRIM = { startSec: 1, endSec: 7 };
const COVER_SEC = 4;
const CHIP_ORDER = ['Por revisar', 'En cola', 'Convirtiendo', 'Subiendo', 'Verificando', 'Respaldando', 'Listo'];

// Installed in the page: keeps each change of the card whose file line starts with the name, so
// fast stages are not missed between two looks.
const RECORD = `
const card = [...document.querySelectorAll('#queue > .job')].find((el) => el.querySelector('.file').textContent.startsWith(arguments[0]));
const log = { chips: [], active: [], titles: [] };
const push = (list, value) => { if (value && list[list.length - 1] !== value) list.push(value); };
const look = () => {
  push(log.chips, card.querySelector('.chip').textContent);
  const active = [...card.querySelectorAll('.step[data-state="active"]')];
  push(log.active, active.map((row) => row.dataset.key).join(','));
  for (const row of active) push(log.titles, row.querySelector('.step-title').textContent);
};
look();
new MutationObserver(look).observe(card, { subtree: true, childList: true, attributes: true, characterData: true });
window.__road = log;`;

// The media playlist's length in seconds.
const playlistSeconds = (text) => [...text.matchAll(/#EXTINF:([\d.]+)/g)].reduce((sum, m) => sum + Number(m[1]), 0);

// Every segment of every rendition decrypts with the video's key (IV: the media sequence).
function checkSegments(video) {
  let count = 0;
  for (const [path, file] of video.files) {
    if (!path.endsWith('/index.m3u8')) continue;
    const text = file.bytes.toString('utf8');
    const first = Number(/#EXT-X-MEDIA-SEQUENCE:(\d+)/.exec(text)?.[1] ?? 0);
    const segments = text.split('\n').filter((line) => line && !line.startsWith('#'));
    segments.forEach((name, i) => {
      const segment = `${path.slice(0, path.lastIndexOf('/'))}/${name}`;
      assert.ok(decrypts(video.files.get(segment).bytes, video.key, first + i, name.endsWith('.ts')), `${segment} decrypts`);
      count += 1;
    });
  }
  assert.ok(count > 0, 'segments to decrypt');
}

describe('the whole road in the real window', () => {
  let session;
  let app;
  let page;
  const script = (code, ...args) => app.driver.executeScript(code, ...args);
  const pane = '#uploads-side .details:not([hidden])';
  // A control changed as the person would, with the events its page listens to.
  const setValue = (selector, value) => script(`const el = document.querySelector(arguments[0]);
    el.value = arguments[1];
    el.dispatchEvent(new Event('input', { bubbles: true }));
    el.dispatchEvent(new Event('change', { bubbles: true }));`, selector, String(value));
  const cardText = (fileName, part) => script(`const card = [...document.querySelectorAll('#queue > .job')]
      .find((el) => el.querySelector('.file').textContent.startsWith(arguments[0]));
    return card?.querySelector(arguments[1])?.textContent ?? null;`, fileName, part);

  before(async () => {
    const double = createServiceDouble({ model: tinyModel(), partSize: 64 * 1024 });
    Object.assign(double.seedApp.flags, { encryptionEnabled: true, originalsEnabled: true });
    session = await startSignedIn({
      double,
      prefix: 'mirelo-whole-',
      env: { OMP_WAIT_POLICY: 'passive', GGML_NO_BACKTRACE: '1' },
    });
    app = session.app;
    page = pageHelpers(app);
    await watchPage(app);
  });
  after(async () => {
    await session?.close();
  });

  it('a clip goes from a watched folder and from the uploads panel to the service, the library and the drawer', async () => {
    const { shown, text, click, clickText } = page;
    const { double } = session;
    const started = Date.now();
    const figures = {};
    const clip = join(session.home, 'clip.mp4');
    await run(FFMPEG, ['-v', 'error', '-f', 'lavfi', '-i', 'testsrc=size=320x240:rate=25', '-f', 'lavfi', '-i', 'sine=frequency=440',
      '-t', '8', '-c:v', 'libx264', '-pix_fmt', 'yuv420p', '-c:a', 'aac', '-shortest', '-y', clip]);
    const clipBytes = readFileSync(clip);

    // ---- The template, through the automation screen's form ----
    // Three days ahead of today in the app's zone: the next occurrence cannot move while the test runs.
    const weekday = (zoneParts(Date.now(), ZONE).weekday + 3) % 7;
    const schedule = { weekday, time: '18:30' };
    await click('[data-tab="more"]');
    await clickText('[role="menuitem"]', 'Automático');
    await waitFor('the automation screen', () => shown('#tab-auto .templates-card'));
    await clickText('#tab-auto button', 'Nueva plantilla');
    await waitFor('the template form', () => shown('#tab-auto .auto-form'));
    const form = await app.driver.findElement(By.css('#tab-auto .auto-form'));
    const typeInto = async (label, keys) => {
      const id = await script(`const form = document.querySelector('#tab-auto .auto-form');
        const label = [...form.querySelectorAll('label')].find((el) => el.textContent.trim() === arguments[0]);
        return label.htmlFor || label.querySelector('input, textarea')?.id || null;`, label);
      const field = id ? await form.findElement(By.id(id)) : null;
      assert.ok(field, `the field ${label}`);
      await field.sendKeys(...keys);
    };
    await typeInto('Nombre de la plantilla', ['Cultos']);
    await typeInto('Título del video · usa {fecha} y {archivo}', [TITLE_PATTERN]);
    await typeInto('Etiquetas', [TAGS[0], '\uE007', TAGS[1], '\uE007']);
    await setValue('#tab-auto .auto-form select:not([aria-label])', 'schedule');
    await waitFor('the day and time', () => shown('#tab-auto .auto-when'));
    await setValue('#tab-auto .auto-form select[aria-label="Día de publicación"]', weekday);
    await setValue('#tab-auto .auto-form select[aria-label="Hora de publicación"]', '18');
    await setValue('#tab-auto .auto-form select[aria-label="Minutos"]', '30');
    await clickText('#tab-auto .auto-form button', 'Guardar plantilla');
    await waitFor('the saved template', async () => (await text('#tab-auto .templates-card .auto-list'))?.includes('Cultos'));
    assert.match(await text('#tab-auto .templates-card .auto-list'), /Se publica el \S+ a las 18:30/);
    const template = await waitFor('the template on the service', async () => {
      const reply = await double.handle({
        method: 'GET', url: `/api/studio/v1/apps/${SLUG}/templates`,
        headers: { authorization: `Bearer ${double.issueToken()}` },
      });
      return JSON.parse(reply.body).templates?.[0] ?? null;
    });
    assert.equal(template.name, 'Cultos');
    assert.equal(template.title, TITLE_PATTERN);
    assert.deepEqual(template.tags, TAGS);
    assert.equal(template.publishMode, 'schedule');
    assert.deepEqual(template.schedule, schedule);

    // ---- The watched folder, chosen in the real dialog, with the template ----
    const folder = join(session.home, 'Cultos grabados');
    mkdirSync(folder, { recursive: true });
    await clickText('#tab-auto button', 'Vigilar una carpeta');
    let listed = false;
    for (let attempt = 0; attempt < 5 && !listed; attempt += 1) {
      // Keys typed as the dialog appears can be lost: the location is typed again, bounded.
      await typeOnDialog(['<ctrl>l', '<ctrl>a', folder, '<Return>']).catch(() => {});
      listed = await waitFor('the folder in the list', async () => (await text('#tab-auto .folders-card'))?.includes('Cultos grabados'), {
        timeout: 4000,
      }).catch(() => false);
    }
    assert.ok(listed, 'the chosen folder is listed');
    await waitFor('the folder\'s template list', () => shown('#tab-auto select[aria-label="Plantilla de la carpeta"]'));
    await setValue('#tab-auto select[aria-label="Plantilla de la carpeta"]', template.id);
    await waitFor('the folder saved with its template', () => {
      const state = JSON.parse(readFileSync(join(app.dataDir, 'state.json'), 'utf8'));
      return state.folders?.length === 1 && state.folders[0].templateId === template.id;
    });

    // The clip arrives; it is taken once it has stayed the same for 30 s, meanwhile the person
    // works on the same clip dropped into the window.
    copyFileSync(clip, join(folder, FOLDER_FILE));
    const arrived = Date.now();
    const dropped = join(session.home, DROPPED_FILE);
    copyFileSync(clip, dropped);
    const expectedAt = nextOccurrence(schedule, Date.now(), ZONE).toISOString().replace(/\.\d{3}Z$/, 'Z');

    // ---- The uploads panel: the dropped clip, reviewed before it starts ----
    await dropOnWindow(app, [dropped]);
    await waitFor('the dropped card', async () => (await cardText(DROPPED_FILE, '.chip')) === 'Por revisar');
    assert.equal(await shown('#uploads'), true, 'the uploads panel opened');
    await script(RECORD, DROPPED_FILE);
    const editedTitle = fillTitle(TITLE_PATTERN, { fileName: DROPPED_FILE });
    const folderTitle = fillTitle(TITLE_PATTERN, { fileName: FOLDER_FILE });
    assert.equal(editedTitle, 'Culto · Culto de la tarde');

    await waitFor('the template pick list', () => shown(`${pane} .template-pick select`));
    await setValue(`${pane} .template-pick select`, template.id);
    await waitFor('the template\'s title on the card', async () => (await cardText(DROPPED_FILE, '.job-name')) === editedTitle);

    // A trim: from 1 s to 7 s.
    await click(`${pane} .trim-panel summary`);
    await setValue(`${pane} input[aria-label="Inicio del recorte"]`, TRIM.startSec);
    await waitFor('the trim start', async () => (await text(`${pane} .trim-panel summary`))?.includes('se subirá 0:07,0'));
    await setValue(`${pane} input[aria-label="Final del recorte"]`, TRIM.endSec);
    await waitFor('the trim', async () => (await text(`${pane} .trim-panel summary`)) === 'Recortar inicio y final · se subirá 0:06,0');

    // A frame cover at 4 s, shown on the TV and phone previews once made.
    await click(`${pane} .cover-panel summary`);
    await setValue(`${pane} input[aria-label="Momento del video para la portada"]`, COVER_SEC);
    await clickText(`${pane} .cover-panel button`, 'Usar este cuadro');
    await waitFor('the chosen cover', async () => (await text(`${pane} .cover-panel summary`)) === 'Portada elegida'
      && !(await script(`return document.querySelector(arguments[0]).hidden`, `${pane} .previews`)));
    // The picture the previews show is the edit folder's cover, kept with the saved job.
    const saved = await waitFor('the reviewed job saved', () => {
      const state = JSON.parse(readFileSync(join(app.dataDir, 'state.json'), 'utf8'));
      const job = state.jobs.find((item) => item.fileName === DROPPED_FILE);
      return job?.cover ? job : null;
    });
    assert.deepEqual(saved.trim, TRIM);
    assert.deepEqual(saved.cover, { type: 'frame', atSec: COVER_SEC });
    const coverShown = readFileSync(join(app.dataDir, 'work', `${saved.id}-edit`, 'cover.jpg'));
    assert.ok(coverShown.length > 1000, 'the cover preview holds a picture');

    // Subtitles: the consent dialog, the model from the double, then the box stays marked.
    await waitFor('the subtitles box', () => shown(`${pane} .subs-want input`));
    await app.driver.findElement(By.css(`${pane} .subs-want input`)).click();
    await waitFor('the consent dialog', () => script("return document.getElementById('model-consent').open"));
    assert.equal(await text('#model-consent h2'), 'Subtítulos automáticos');
    const modelAsked = Date.now();
    await clickText('#model-consent button', 'Descargar 148 MB');
    await waitFor('the model download', () => script(`return !document.getElementById('model-consent').open
      && document.querySelector(arguments[0]).checked`, `${pane} .subs-want input`), { timeout: WORK_PATIENCE_MS });
    figures.modelMs = Date.now() - modelAsked;
    assert.ok(double.requests.some((r) => r.path === double.model.path && r.status === 200), 'the model came from the double');

    // A backup of the original.
    await waitFor('the backup offer', () => shown(`${pane} .keep input[type="checkbox"]`));
    await app.driver.findElement(By.css(`${pane} .keep input[type="checkbox"]`)).click();
    await waitFor('the backup marked', () => script('return document.querySelector(arguments[0]).checked', `${pane} .keep input[type="checkbox"]`));

    const start = await app.driver.findElement(By.css(`${pane} .job-actions .start`));
    assert.equal(await start.getText(), 'Convertir y subir');
    await start.click();
    const startedJob = Date.now();

    // ---- Both jobs to "Listo": the edited one and the folder's, which started by itself ----
    await waitFor('the edited job at "Listo"', async () => (await cardText(DROPPED_FILE, '.chip')) === 'Listo', { timeout: WORK_PATIENCE_MS, interval: 200 });
    figures.editedJobMs = Date.now() - startedJob;
    await waitFor('the folder\'s clip in the queue', async () => (await cardText(FOLDER_FILE, '.job-name')) !== null,
      { timeout: WORK_PATIENCE_MS, interval: 250 });
    // The job joins under its file's name; the template's fields follow at once.
    await waitFor('the template\'s title on the folder\'s job', async () => (await cardText(FOLDER_FILE, '.job-name')) === folderTitle);
    assert.ok(Date.now() - arrived >= 30000, 'the folder waited for the clip to settle');
    await waitFor('the folder\'s job at "Listo"', async () => (await cardText(FOLDER_FILE, '.chip')) === 'Listo', { timeout: WORK_PATIENCE_MS, interval: 200 });
    figures.folderDoneAfterArrivalMs = Date.now() - arrived;

    const log = await script('return window.__road');
    const chips = log.chips.map((chip) => CHIP_ORDER.indexOf(chip));
    assert.ok(!chips.includes(-1), `known chips: ${log.chips.join(' → ')}`);
    assert.deepEqual(chips, [...chips].sort((a, b) => a - b), `chips in order: ${log.chips.join(' → ')}`);
    for (const chip of ['Por revisar', 'Convirtiendo', 'Subiendo', 'Listo']) assert.ok(log.chips.includes(chip), `chip ${chip}: ${log.chips.join(' → ')}`);
    for (const key of ['convert', 'upload']) assert.ok(log.active.some((keys) => keys.split(',').includes(key)), `${key} was active: ${log.active.join(' → ')}`);
    assert.ok(log.titles.includes('Subtítulos'), `the subtitles step was shown: ${log.titles.join(' → ')}`);
    const ready = await script(`const card = [...document.querySelectorAll('#queue > .job')]
        .find((el) => el.querySelector('.file').textContent.startsWith(arguments[0]));
      const row = card.querySelector('.step[data-key="ready"]');
      return { title: row.querySelector('.step-title').textContent, message: row.querySelector('.step-msg').textContent };`, DROPPED_FILE);
    assert.equal(ready.title, 'En Mirelo · 0:06');
    assert.match(ready.message, /^¡Listo! Se publicará solo: .+\.$/);

    // ---- What the service holds ----
    const videos = double.videos(SLUG);
    assert.deepEqual(videos.map((video) => video.title).sort(), [editedTitle, folderTitle].sort(), 'exactly the two videos, once each');
    for (const video of videos) {
      assert.equal(video.status, 'ready', `${video.title}: ${video.reason ?? ''}`);
      assert.equal(video.encrypted, true, `${video.title} is encrypted`);
      assert.deepEqual(video.tags, TAGS);
      assert.equal(video.published, false);
      assert.equal(video.publishAt, expectedAt, `${video.title} is scheduled as the template says`);
      checkSegments(video);
    }
    const edited = videos.find((video) => video.title === editedTitle);
    const vtt = edited.files.get('subtitles/es.vtt')?.bytes.toString('utf8');
    assert.ok(vtt, 'the subtitles went with the video');
    assert.deepEqual(parseVtt(vtt).map((cue) => cue.text), [DEFAULT_WORDS.join(' ')]);
    assert.ok(Buffer.from(double.originalBytes(edited.id) ?? []).equals(clipBytes), 'the original is byte-identical to the clip');
    assert.ok(edited.files.get('poster.jpg').bytes.equals(coverShown), 'the poster is the frame the person chose');
    const seconds = playlistSeconds(edited.files.get('360p/index.m3u8').bytes.toString('utf8'));
    assert.ok(Math.abs(seconds - (TRIM.endSec - TRIM.startSec)) < 0.6, `the trimmed length: ${seconds} s`);
    const plain = videos.find((video) => video.title === folderTitle);
    assert.equal(plain.files.has('subtitles/es.vtt'), false, 'the folder\'s video was not asked for subtitles');
    assert.equal(double.originalBytes(plain.id), null, 'nor for a backup');
    const whole = playlistSeconds(plain.files.get('360p/index.m3u8').bytes.toString('utf8'));
    assert.ok(Math.abs(whole - 8) < 0.6, `the folder's video is whole: ${whole} s`);

    // ---- The library shows it, the drawer opens it, its statistics answer ----
    double.recordViews({ videoId: edited.id, views: 17, minutes: 42, device: 'tv' });
    await click('button[data-tab="library"]');
    await waitFor('the video in the library', () => shown(`#videos .ds-video[data-id="${edited.id}"]`))
      .catch(async (error) => {
        const seen = await script(`return [document.querySelector('#tab-library')?.hidden, document.getElementById('notice')?.textContent,
          [...document.querySelectorAll('#videos .ds-video')].map((el) => el.dataset.id + ' ' + el.textContent).join(' | '),
          document.querySelector('#tab-library')?.textContent.slice(0, 400)]`);
        throw new Error(`${error.message}; the library: ${JSON.stringify(seen)}; ids ${edited.id} ${plain.id}`);
      });
    assert.equal(await shown(`#videos .ds-video[data-id="${plain.id}"]`), true, 'the folder\'s video is listed too');
    await app.driver.findElement(By.css(`#videos .ds-video[data-id="${edited.id}"]`)).click();
    await waitFor('the drawer', () => script("return Boolean(document.querySelector('dialog.video-drawer')?.open)"));
    assert.equal(await script("return document.querySelector('dialog.video-drawer .drawer-form input[type=\"text\"]').value"), editedTitle);
    await clickText('dialog.video-drawer [role="tab"]', 'Estadísticas');
    const tiles = await waitFor('the statistics', () => script(`const tiles = [...document.querySelectorAll('dialog.video-drawer .drawer-stats .stat')];
      return tiles.length ? tiles.map((tile) => tile.textContent) : null;`));
    assert.deepEqual(tiles, ['17vistas', '42minutos vistos']);

    assert.deepEqual(await pageTrouble(app), []);
    figures.totalMs = Date.now() - started;
    console.log(`whole road: ${JSON.stringify(figures)}`);
  });
});
