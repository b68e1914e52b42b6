import { test, beforeEach, afterEach } from 'node:test';
import assert from 'node:assert/strict';

import { createServiceDouble } from '../double/index.js';
import { newJob } from '../../src/core/queue.js';
import { Studio } from '../../src/core/studio.js';
import { CREDITS, MORE, SECTIONS, setupShell, trayState } from '../../src/widgets/shell.js';
import { NAVIGATION, MORE as SAMPLE_MORE, CREDITS as SAMPLE_CREDITS } from '../../src/ds/sample.js';
import { menu } from '../../src/ui/menu.js';
import { installDom } from '../support/dom.js';
import { PAGE_BODY } from '../support/page-body.js';
import { createFakePlatform } from '../support/fake-platform.js';


const SLUG = 'radio-sur';
const APPS = [
  { slug: SLUG, name: 'Radio Sur', role: 'owner' },
  { slug: 'tv-norte', name: 'TV Norte', role: 'editor' },
];
const PROBE = { durationSec: 12, width: 1280, height: 720, fps: 30, hasAudio: true, videoCodec: 'h264' };

let cleanup;
let double;
beforeEach(() => {
  cleanup = installDom({ html: PAGE_BODY, width: 1280, height: 800 });
  double = createServiceDouble();
});
afterEach(async () => {
  await double.close();
  await cleanup();
});

let jobCount = 0;
function job(status, original) {
  jobCount += 1;
  const made = newJob({
    id: `job-${jobCount}`, appSlug: SLUG, path: `/videos/v${jobCount}.mp4`, stat: { size: 1000, mtimeMs: 1 }, probe: PROBE,
  });
  made.status = status;
  if (original) made.original = { status: original };
  return made;
}

function hub({ user = { email: 'ana@mirelo.test', name: 'Ana Rojas' }, appSlug = SLUG, jobs = [] } = {}) {
  const { platform, host } = createFakePlatform({ double });
  const studio = new Studio({ platform, base: platform.apiBase });
  studio.host = host;
  Object.assign(studio.state, { user, apps: APPS, appSlug, jobs });
  return studio;
}

function mount(studio, calls = []) {
  const shell = setupShell({
    studio,
    onSection: (id) => calls.push(['section', id]),
    onApp: (slug) => calls.push(['app', slug]),
    onAbout: () => calls.push(['about']),
    onLogout: () => calls.push(['logout']),
  });
  studio.onChange = () => shell.render();
  shell.render();
  return shell;
}

const $ = (selector) => document.querySelector(selector);
const side = (tab) => $(`#shell-side button[data-tab="${tab}"]`);
const marked = () => [...document.querySelectorAll('#shell-side [aria-current="page"]')].map((b) => b.dataset.tab);
const trayText = () => $('#shell-tray .ds-tray-text').textContent;
const settle = async () => {
  for (let i = 0; i < 10; i += 1) await new Promise((resolve) => setImmediate(resolve));
};

test('trayState: the first rule that applies, with singular only for one', () => {
  const cases = [
    // [name, jobs, expected summary (PCT: the hub's summary percent), value expected]
    ['two converting and one in error', () => [job('converting'), job('queued'), job('error')], '2 videos en cola · PCT %', true],
    ['one finalizing', () => [job('finalizing'), job('draft')], '1 video en cola · PCT %', true],
    ['one done saving its original', () => [job('done', 'uploading'), job('error')], 'Guardando 1 original', false],
    ['two originals waiting and pending', () => [job('done', 'pending'), job('done', 'waiting'), job('done', 'done')], 'Guardando 2 originales', false],
    ['an original saving for a job not done does not count', () => [job('cancelled', 'uploading')], null, false],
    ['only one in error', () => [job('error'), job('draft')], '1 video con error', false],
    ['three in error', () => [job('error'), job('error'), job('error')], '3 videos con error', false],
    ['drafts only', () => [job('draft'), job('draft')], '2 videos por revisar', false],
    ['one draft', () => [job('draft'), job('done')], '1 video por revisar', false],
    ['nothing pending', () => [job('done'), job('cancelled')], null, false],
    ['no jobs', () => [], null, false],
  ];
  for (const [name, jobs, expected, hasValue] of cases) {
    const studio = hub({ jobs: jobs() });
    const percent = studio.summary().percent;
    const state = trayState(studio);
    if (expected === null) {
      assert.equal(state, null, name);
      continue;
    }
    assert.equal(state.summary, expected.replace('PCT', String(percent)), name);
    assert.equal('value' in state, hasValue, name);
    if (hasValue) {
      assert.ok(Number.isInteger(percent) && percent >= 0 && percent <= 100, name);
      assert.equal(state.value, percent, name);
    }
  }
});

test('the tray counts every job but done and cancelled, and reads "Nada en cola" without a summary', () => {
  const studio = hub({ jobs: [job('done'), job('cancelled'), job('draft'), job('error')] });
  mount(studio);
  assert.equal($('#shell-tray .ds-tray-badge').textContent, '2');
  assert.equal(trayText(), '1 video con error');
  studio.state.jobs = [job('done'), job('cancelled')];
  mount(studio).progress();
  assert.equal(trayText(), 'Nada en cola');
  assert.equal($('#shell-tray .ds-tray-badge').hidden, true);
  assert.equal($('#shell-tray .ds-progress').hidden, true);
});

test('the gallery takes its navigation from the shell', () => {
  assert.equal(NAVIGATION, SECTIONS);
  assert.equal(SAMPLE_MORE, MORE);
  assert.equal(SAMPLE_CREDITS, CREDITS);
  assert.deepEqual(SECTIONS.map((s) => s.label), ['Inicio', 'Biblioteca', 'Video en directo', 'Radio en directo', 'Estadísticas']);
  assert.deepEqual(MORE.map((s) => [s.id, s.label]), [['auto', 'Automático'], ['usage', 'Uso y saldo']]);
});

test('signed out only the header shows; signed in with an app the sidebar and tray appear', () => {
  const studio = hub({ user: null, appSlug: null });
  const calls = [];
  mount(studio, calls);
  assert.equal($('#shell-side').hidden, true);
  assert.equal($('#shell-tray').hidden, true);
  const aboutButton = [...document.querySelectorAll('#shell-header button')].find((b) => b.textContent === 'Acerca de');
  aboutButton.click();
  assert.deepEqual(calls, [['about']]);

  // Signed in, no app chosen: still only the header.
  studio.state.user = { email: 'ana@mirelo.test', name: 'Ana Rojas' };
  studio.changed();
  assert.equal($('#shell-side').hidden, true);
  assert.ok($('#shell-header .ds-account'));

  studio.state.appSlug = SLUG;
  studio.changed();
  assert.equal($('#shell-side').hidden, false);
  assert.equal($('#shell-tray').hidden, false);
  assert.equal($('#shell-header .ds-app-name').textContent, 'Radio Sur');
  assert.deepEqual(marked(), ['home']);
});

test('an account with neither e-mail nor name still gets the signed-in header', () => {
  const studio = hub({ user: null, appSlug: null });
  studio.state.apps = [];
  mount(studio);
  assert.equal($('#shell-header .ds-account'), null);
  studio.state.user = {};
  studio.changed();
  const account = $('#shell-header .ds-account');
  assert.ok(account, 'the account menu shows');
  assert.equal(account.title, 'Cuenta');
});

test('an unchanged repaint keeps an open menu and the focus; account menu choices reach the callbacks', () => {
  const studio = hub();
  const calls = [];
  const shell = mount(studio, calls);
  const trigger = $('#shell-header .ds-account');
  trigger.click();
  const list = $(`#${trigger.getAttribute('aria-controls')}`);
  assert.equal(list.hidden, false);
  assert.equal(document.activeElement.textContent, 'Ajustes');
  for (let i = 0; i < 5; i += 1) {
    shell.render();
    shell.progress();
  }
  assert.equal($('#shell-header .ds-account'), trigger, 'the header was not rebuilt');
  assert.equal(list.hidden, false, 'the menu is still open');
  assert.equal(document.activeElement.textContent, 'Ajustes');
  document.activeElement.click();
  const salir = [...list.querySelectorAll('button')].find((b) => b.textContent === 'Salir');
  salir.click();
  assert.deepEqual(calls, [['section', 'settings'], ['logout']]);

  // The app chooser reports another app.
  $('#shell-header .ds-app-picker').click();
  const other = [...document.querySelectorAll('#shell-header [role="menuitem"]')].find((b) => b.textContent === 'TV Norte');
  other.click();
  assert.deepEqual(calls.at(-1), ['app', 'tv-norte']);
});

test('a rebuilt sidebar gives the focus back to the same entry, or to "Más" for an entry inside it', () => {
  const studio = hub();
  const shell = mount(studio);
  side('library').focus();
  shell.balance(SLUG, 'Saldo: $1.000');
  assert.equal($('#shell-side .ds-side-cta .ds-side-note').textContent, 'Saldo: $1.000');
  assert.equal(document.activeElement.dataset.tab, 'library');
  assert.ok(document.activeElement.isConnected);

  side('more').click();
  const usage = $('#shell-side [role="menuitem"][data-tab="usage"]');
  assert.equal(usage.closest('[role="menu"]').hidden, false);
  usage.focus();
  shell.balance(SLUG, 'Saldo: $2.000');
  assert.equal(document.activeElement, side('more'));

  // Nothing visible changed: no rebuild, the same element keeps the focus.
  const before = side('more');
  shell.balance(SLUG, 'Saldo: $2.000');
  shell.balance('tv-norte', 'Saldo: $9');
  assert.equal(side('more'), before);

  // A null balance shows the credits entry without a note.
  shell.balance(SLUG, null);
  assert.equal($('#shell-side .ds-side-cta .ds-side-note'), null);
});

test('the uploads panel: opened and closed in one place, no section marked while open', () => {
  const studio = hub();
  const shell = mount(studio);
  const panel = $('#uploads');
  const scroll = $('#shell-scroll');
  const toggle = $('#shell-tray .ds-tray-toggle');
  assert.equal(toggle.getAttribute('aria-controls'), 'uploads');
  shell.select('stats');
  assert.deepEqual(marked(), ['stats']);

  toggle.click();
  assert.equal(panel.hidden, false);
  assert.equal(scroll.hasAttribute('inert'), true);
  assert.equal(toggle.getAttribute('aria-expanded'), 'true');
  assert.equal(document.activeElement, $('#uploads-title'));
  assert.deepEqual(marked(), []);

  // Opening an open panel moves no focus.
  toggle.focus();
  shell.openUploads();
  assert.equal(document.activeElement, toggle);

  $('#uploads-head button[aria-label="Cerrar las subidas"]').click();
  assert.equal(panel.hidden, true);
  assert.equal(scroll.hasAttribute('inert'), false);
  assert.equal(toggle.getAttribute('aria-expanded'), 'false');
  assert.equal(document.activeElement, toggle);
  assert.deepEqual(marked(), ['stats']);

  // select while open closes it without moving the focus to the tray.
  shell.openUploads();
  shell.select('library');
  assert.equal(panel.hidden, true);
  assert.equal(document.activeElement, $('#uploads-title'));
  assert.deepEqual(marked(), ['library']);

  // Signing out closes the panel and hides the frame.
  shell.openUploads();
  studio.state.user = null;
  studio.changed();
  assert.equal(panel.hidden, true);
  assert.equal(scroll.hasAttribute('inert'), false);
  assert.equal($('#shell-side').hidden, true);
  assert.equal($('#shell-tray').hidden, true);
});

test('Escape inside an open menu in the panel closes only the menu; a second Escape closes the panel', () => {
  const studio = hub();
  const shell = mount(studio);
  const trigger = document.createElement('button');
  trigger.textContent = 'Opciones';
  $('#uploads-list').append(menu({ trigger, label: 'Opciones', items: [{ label: 'Quitar', onSelect() {} }] }));
  shell.openUploads();
  trigger.click();
  const item = document.activeElement;
  assert.equal(item.textContent, 'Quitar');
  item.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true, cancelable: true }));
  assert.equal(item.closest('[role="menu"]').hidden, true, 'the menu closed');
  assert.equal($('#uploads').hidden, false, 'the panel stays open');
  assert.equal(document.activeElement, trigger);

  trigger.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true, cancelable: true }));
  assert.equal($('#uploads').hidden, true);
  assert.equal(document.activeElement, $('#shell-tray .ds-tray-toggle'));
});

test('a narrow window folds the bar without the collapse button and keeps the stored setting', async () => {
  const studio = hub();
  mount(studio);
  const box = $('#shell-side');
  assert.equal(box.classList.contains('is-collapsed'), false);
  assert.equal(side('collapse').getAttribute('aria-label'), 'Plegar la barra');

  cleanup.window.happyDOM.setWindowSize({ width: 899 });
  await settle();
  assert.equal(box.classList.contains('is-collapsed'), true);
  assert.equal(side('collapse'), null);
  assert.equal(studio.settings.sidebarCollapsed, false);

  cleanup.window.happyDOM.setWindowSize({ width: 900 });
  await settle();
  assert.equal(box.classList.contains('is-collapsed'), false);
  assert.ok(side('collapse'));
});

test('the collapse button stores the setting, and the repaint applies it', async () => {
  const studio = hub();
  mount(studio);
  side('collapse').click();
  await settle();
  assert.equal(studio.settings.sidebarCollapsed, true);
  assert.equal(JSON.parse(studio.host.saves.at(-1)).settings.sidebarCollapsed, true);
  const button = side('collapse');
  assert.equal(button.getAttribute('aria-label'), 'Ampliar la barra');
  assert.equal(button.title, 'Ampliar la barra');
  assert.equal(button.textContent, '');
  assert.equal($('#shell-side').classList.contains('is-collapsed'), true);
  assert.equal($('#shell-side .ds-sidebar').classList.contains('is-collapsed'), true);

  button.click();
  await settle();
  assert.equal(studio.settings.sidebarCollapsed, false);
  assert.equal(side('collapse').textContent, 'Plegar');
  assert.equal($('#shell-side').classList.contains('is-collapsed'), false);
});

test('every sidebar choice reports its section id', () => {
  const studio = hub();
  const calls = [];
  mount(studio, calls);
  for (const { id } of [...SECTIONS, CREDITS]) side(id).click();
  side('more').click();
  $('#shell-side [role="menuitem"][data-tab="auto"]').click();
  assert.deepEqual(calls.map(([, id]) => id), ['home', 'library', 'live', 'radio', 'stats', 'credits', 'auto']);
});
