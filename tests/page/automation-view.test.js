import { test, beforeEach, afterEach } from 'node:test';
import assert from 'node:assert/strict';

import { createServiceDouble } from '../double/index.js';
import { CONFIRM_MS, setupAutomation } from '../../src/screens/automation-view.js';
import { Studio } from '../../src/core/studio.js';
import { Folders, WATCH_MESSAGES } from '../../src/core/watch.js';
import { notice } from '../../src/widgets/ui.js';
import { installDom } from '../support/dom.js';
import { createFakePlatform } from '../support/fake-platform.js';

const SEED = 'ana@mirelo.test';
const SLUG = 'radio-sur';
const OTHER = 'tv-norte';
const settle = async () => {
  for (let i = 0; i < 20; i += 1) await new Promise((resolve) => setImmediate(resolve));
};

let cleanup;
beforeEach(() => {
  cleanup = installDom({ html: '<p id="notice" hidden></p><div id="tab-auto"></div>' });
});
afterEach(() => cleanup());

function folderRecord(fields = {}) {
  return {
    id: crypto.randomUUID(), path: '/home/ana/Videos/culto', appSlug: SLUG, templateId: null, paused: false,
    handled: [], error: null, lastFile: null, ...fields,
  };
}

async function setup({ templates = [], folders = [] } = {}) {
  const double = createServiceDouble();
  double.createApp({ slug: OTHER, name: 'TV Norte', role: 'owner' });
  const { platform, host } = createFakePlatform({ double });
  const studio = new Studio({ platform, base: platform.apiBase });
  await studio.load();
  await studio.sendCode(SEED);
  await studio.verifyCode(SEED, double.otpFor(SEED));
  studio.folders = new Folders(studio);
  studio.state.appSlug = SLUG;
  const made = [];
  for (const template of templates) made.push(await studio.saveTemplate(SLUG, template));
  studio.state.folders.push(...folders);
  for (const folder of folders) host.folders.push(folder.path);
  const view = setupAutomation({ studio, platform });
  const root = document.getElementById('tab-auto');
  const card = (name) => root.querySelector(`.${name}-card`);
  const pillOf = (name) => {
    const pill = card(name).querySelector('.ds-card-head .ds-pill');
    return [pill.className.replace('ds-pill ds-pill-', ''), pill.textContent];
  };
  const rows = (name) => [...card(name).querySelectorAll('.auto-row')].map((row) => [...row.querySelector('.auto-row-text').children].map((node) => node.textContent));
  const buttonNamed = (scope, text) => [...scope.querySelectorAll('button')].find((b) => b.textContent === text);
  await view.render();
  double.clearRequests();
  return { double, host, studio, view, root, card, pillOf, rows, buttonNamed, templates: made };
}

test('layout, the folder pill and rows for each mix of folders', async () => {
  const cases = [
    // [folders, pill, rows]
    [[], ['neutral', 'Sin carpetas'], []],
    [[folderRecord()], ['ok', 'Activa'], [['/home/ana/Videos/culto', 'Sube a Radio Sur · Vigilando']]],
    [[folderRecord({ lastFile: 'misa.mp4', error: WATCH_MESSAGES.unreadable }), folderRecord({ path: '/b', appSlug: OTHER, paused: true })],
      ['ok', '1 de 2 activas'],
      [['/home/ana/Videos/culto', 'Sube a Radio Sur · Vigilando · último: misa.mp4', WATCH_MESSAGES.unreadable], ['/b', 'Sube a TV Norte · En pausa']]],
    [[folderRecord({ paused: true, appSlug: 'ajena' })], ['neutral', 'Pausada'], [['/home/ana/Videos/culto', 'Sube a ajena · En pausa']]],
  ];
  for (const [folders, pill, rows] of cases) {
    const s = await setup({ folders });
    assert.equal(s.root.querySelector('.auto-head h1').textContent, 'Automático');
    assert.deepEqual([...s.root.querySelectorAll('.auto-cols > section')].map((el) => el.className),
      ['ds-card ds-elev-1 auto-card folders-card', 'ds-card ds-elev-1 auto-card templates-card']);
    assert.deepEqual(s.pillOf('folders'), pill);
    assert.deepEqual(s.rows('folders'), rows);
    // A folder of an app with templates has the pick list; one of an unknown app (null) has none.
    const picks = [...s.card('folders').querySelectorAll('.auto-row')].map((row) => Boolean(row.querySelector('[aria-label="Plantilla de la carpeta"]')));
    assert.deepEqual(picks, folders.map((folder) => folder.appSlug !== 'ajena'));
    await cleanup();
    cleanup = installDom({ html: '<p id="notice" hidden></p><div id="tab-auto"></div>' });
  }
});

test('templates card: pill, rows with their publishing, hidden when templates are off', async () => {
  const s = await setup({
    templates: [
      { name: 'Culto', title: 'Culto del {fecha}', publishMode: 'schedule', schedule: { weekday: 0, time: '10:30' } },
      { name: 'Noticias', publishMode: 'now' },
    ],
  });
  assert.deepEqual(s.pillOf('templates'), ['ok', '2 listas']);
  assert.equal(s.card('templates').querySelector('.auto-intro').hidden, true);
  assert.deepEqual(s.rows('templates'), [
    ['Culto', 'Culto del {fecha} · Se publica el domingo a las 10:30 · hora de Chile (Santiago)'],
    ['Noticias', 'Se publica al terminar'],
  ]);
  await s.studio.deleteTemplate(SLUG, s.templates[1].id);
  await s.view.render();
  assert.deepEqual(s.pillOf('templates'), ['ok', '1 lista']);
  await s.studio.deleteTemplate(SLUG, s.templates[0].id);
  await s.view.render();
  assert.deepEqual(s.pillOf('templates'), ['neutral', 'Sin plantillas']);
  assert.equal(s.card('templates').querySelector('.auto-intro').hidden, false);
  s.studio.state.apps.find((app) => app.slug === SLUG).templatesEnabled = false;
  await s.view.render();
  assert.equal(s.card('templates').hidden, true);
});

test('a template the service keeps over the limits says so in its row, naming it', async () => {
  const s = await setup({ templates: [{ name: 'Culto', publishMode: 'hidden' }, { name: 'Noticias', publishMode: 'now' }] });
  s.double.seedApp.templates[0].title = 't'.repeat(10_000);
  await s.studio.templates(SLUG, { fresh: true });
  await s.view.render();
  const [culto, noticias] = s.rows('templates');
  assert.deepEqual([culto[0], culto.at(-1)], ['Culto', 'La plantilla «Culto» no se puede usar: su título pasa de 120 caracteres. Corrígela en Automático.']);
  assert.deepEqual(noticias, ['Noticias', 'Se publica al terminar']);
  assert.equal(document.getElementById('notice').textContent, '');
});

test('repaints only when what it shows changes; a repaint leaves the alert line alone', async () => {
  const folder = folderRecord();
  const s = await setup({ folders: [folder] });
  const row = s.card('folders').querySelector('.auto-row');
  folder.handled.push('a.mp4|1|2');
  await s.view.render();
  assert.equal(s.card('folders').querySelector('.auto-row'), row, 'a taken file alone rebuilds nothing');
  notice('No se pudo cargar la biblioteca');
  folder.lastFile = 'a.mp4';
  await s.view.render();
  assert.notEqual(s.card('folders').querySelector('.auto-row'), row);
  assert.match(s.rows('folders')[0][1], /último: a\.mp4$/);
  const line = document.getElementById('notice');
  assert.deepEqual([line.hidden, line.textContent], [false, 'No se pudo cargar la biblioteca']);
  // Its own failure goes to the line instead of escaping.
  s.studio.folders = { get list() { throw new Error('Lista dañada'); } };
  await s.view.render();
  assert.deepEqual([line.hidden, line.textContent], [false, 'Lista dañada']);
  // Nothing is painted while the screen is hidden.
  s.studio.folders = new Folders(s.studio);
  s.root.hidden = true;
  folder.lastFile = 'b.mp4';
  await s.view.render();
  assert.match(s.rows('folders')[0][1], /último: a\.mp4$/);
});

test('two-click confirmation: the label asks, reverts after 4 s, and two clicks remove', async (t) => {
  const folder = folderRecord();
  const s = await setup({ folders: [folder] });
  t.mock.timers.enable({ apis: ['setTimeout'] });
  const stop = () => s.card('folders').querySelector('.auto-row .ds-btn-ghost');
  stop().click();
  await settle();
  assert.equal(stop().textContent, '¿Dejar de vigilar? Pulsa otra vez');
  assert.equal(s.studio.state.folders.length, 1);
  t.mock.timers.tick(CONFIRM_MS);
  assert.equal(stop().textContent, 'Dejar de vigilar');
  stop().click();
  await settle();
  t.mock.timers.tick(CONFIRM_MS - 1);
  stop().click();
  await settle();
  await s.view.render();
  assert.deepEqual(s.studio.state.folders, []);
  assert.deepEqual(s.host.folders, []);
  assert.deepEqual(s.pillOf('folders'), ['neutral', 'Sin carpetas']);
});

test('pause, the folder template pick list and the folder button', async () => {
  const folder = folderRecord({ templateId: 'vieja', error: WATCH_MESSAGES.templateGone });
  const s = await setup({ folders: [folder], templates: [{ name: 'Culto' }] });
  const pick = () => s.card('folders').querySelector('[aria-label="Plantilla de la carpeta"]');
  assert.deepEqual([...pick().options].map((option) => option.textContent), ['Sin plantilla (queda oculto)', 'Culto']);
  pick().value = s.templates[0].id;
  pick().dispatchEvent(new Event('change'));
  await settle();
  assert.equal(folder.templateId, s.templates[0].id);
  assert.equal(folder.error, null);
  await s.view.render();
  assert.equal(pick().value, s.templates[0].id);
  s.buttonNamed(s.card('folders'), 'Pausar').click();
  await settle();
  await s.view.render();
  assert.equal(folder.paused, true);
  assert.ok(s.buttonNamed(s.card('folders'), 'Seguir'));
  // The chooser is cancelled: nothing is added; a folder already watched for the app: the alert line.
  s.buttonNamed(s.card('folders'), 'Vigilar una carpeta').click();
  await settle();
  assert.equal(s.studio.state.folders.length, 1);
  s.host.pickReply = folder.path;
  s.buttonNamed(s.card('folders'), 'Vigilar una carpeta').click();
  await settle();
  assert.equal(document.getElementById('notice').textContent, WATCH_MESSAGES.duplicate);
});

test('the template form: opens empty or filled, saves, reports errors and stays open', async () => {
  const s = await setup({ templates: [{ name: 'Culto', description: 'Desde la radio', tags: ['misa'], galleryRows: ['row-2'], publishMode: 'schedule', schedule: { weekday: 3, time: '19:05' } }] });
  const form = s.card('templates').querySelector('form');
  const newButton = s.buttonNamed(s.card('templates'), 'Nueva plantilla');
  const input = (label) => {
    const tag = [...form.querySelectorAll('label')].find((item) => item.textContent === label);
    return form.querySelector(`#${tag.getAttribute('for')}`);
  };
  assert.equal(form.hidden, true);
  newButton.click();
  await settle();
  assert.equal(form.hidden, false);
  assert.equal(newButton.hidden, true);
  assert.equal(document.activeElement, input('Nombre de la plantilla'));
  assert.deepEqual([...form.querySelectorAll('.gallery-picker .ds-chip-toggle')].map((chip) => [chip.textContent, chip.getAttribute('aria-pressed')]),
    [['Destacados', 'false'], ['Noticias', 'false']]);
  assert.equal(form.querySelector('.auto-when').hidden, true);
  assert.deepEqual([...form.querySelector('[aria-label="Día de publicación"]').options].map((o) => o.textContent)[0], 'El próximo domingo');

  // An empty name: the alert line, and the form stays open.
  form.dispatchEvent(new Event('submit', { cancelable: true }));
  await settle();
  assert.equal(document.getElementById('notice').textContent, 'Ponle un nombre a la plantilla (hasta 60 caracteres)');
  assert.equal(form.hidden, false);

  input('Nombre de la plantilla').value = 'Noticias';
  input('Título del video · usa {fecha} y {archivo}').value = 'Noticias del {fecha}';
  const publish = input('Publicación');
  publish.value = 'now';
  publish.dispatchEvent(new Event('change'));
  form.querySelector('.gallery-picker .ds-chip-toggle').click();
  form.querySelector('.tags-field input').value = 'prensa';
  form.dispatchEvent(new Event('submit', { cancelable: true }));
  await settle();
  await s.view.render();
  const sent = JSON.parse(s.double.requestsFor('POST /apps/:slug/templates')[0].bodyText);
  assert.deepEqual([sent.name, sent.title, sent.tags, sent.galleryRows, sent.publishMode, sent.schedule],
    ['Noticias', 'Noticias del {fecha}', ['prensa'], ['row-1'], 'now', null]);
  assert.equal(form.hidden, true);
  assert.equal(newButton.hidden, false);
  assert.deepEqual(s.rows('templates').map((row) => row[0]), ['Culto', 'Noticias']);

  // Editing fills the form from the template; scheduling off hides "Programar".
  s.studio.state.apps.find((app) => app.slug === SLUG).scheduleEnabled = false;
  s.buttonNamed(s.card('templates').querySelector('.auto-row'), 'Editar').click();
  await settle();
  assert.equal(input('Nombre de la plantilla').value, 'Culto');
  assert.equal(input('Descripción').value, 'Desde la radio');
  assert.deepEqual([...form.querySelectorAll('.tag-chips li span')].map((span) => span.textContent), ['misa']);
  assert.deepEqual([...form.querySelectorAll('.gallery-picker .ds-chip-toggle')].map((chip) => chip.getAttribute('aria-pressed')), ['false', 'true']);
  assert.equal(form.querySelector('[aria-label="Día de publicación"]').value, '3');
  assert.equal(form.querySelector('[aria-label="Hora de publicación"]').value, '19');
  const programar = publish.querySelector('option[value="schedule"]');
  assert.deepEqual([programar.hidden, programar.disabled], [true, true]);
  input('Nombre de la plantilla').value = 'Culto dominical';
  s.studio.state.apps.find((app) => app.slug === SLUG).scheduleEnabled = true;
  form.dispatchEvent(new Event('submit', { cancelable: true }));
  await settle();
  assert.equal(s.double.requestsFor('PATCH /apps/:slug/templates/:tid').length, 1);
  assert.equal(form.hidden, true);

  // Choosing another app closes an open form.
  newButton.click();
  await settle();
  s.studio.state.appSlug = OTHER;
  await s.view.render();
  assert.equal(form.hidden, true);
  // "Cancelar" closes it too.
  s.studio.state.appSlug = SLUG;
  await s.view.render();
  newButton.click();
  await settle();
  s.buttonNamed(form, 'Cancelar').click();
  assert.equal(form.hidden, true);
});
