import { test, beforeEach, afterEach } from 'node:test';
import assert from 'node:assert/strict';

import { createServiceDouble } from '../double/index.js';
import { newJob } from '../../src/core/queue.js';
import { Studio } from '../../src/core/studio.js';
import { createDetailsPanel } from '../../src/screens/uploads/details-panel.js';
import { createTagInput } from '../../src/widgets/tag-input.js';
import { installDom } from '../support/dom.js';
import { createFakePlatform } from '../support/fake-platform.js';

const SEED = 'ana@mirelo.test';
const SLUG = 'radio-sur';
const PROBE = { durationSec: 12, width: 1280, height: 720, fps: 30, hasAudio: true, videoCodec: 'h264' };
const settle = async () => {
  for (let i = 0; i < 20; i += 1) await new Promise((resolve) => setImmediate(resolve));
};

let cleanup;
beforeEach(() => {
  cleanup = installDom({ html: '<p id="notice" hidden></p>' });
});
afterEach(() => cleanup());

function tagField(start = []) {
  const changes = [];
  const field = createTagInput({ onChange: (list) => changes.push(list) });
  document.body.append(field.el);
  field.set(start);
  const input = field.el.querySelector('input');
  const chips = () => [...field.el.querySelectorAll('li > span')].map((span) => span.textContent);
  const key = (text, name) => {
    input.value = text;
    const event = new KeyboardEvent('keydown', { key: name, bubbles: true, cancelable: true });
    input.dispatchEvent(event);
    return event;
  };
  const type = (text, inputType = 'insertText') => {
    input.value = text;
    input.dispatchEvent(new InputEvent('input', { inputType, bubbles: true }));
  };
  const offered = () => [...field.el.querySelectorAll('datalist option')].map((option) => option.value);
  return { field, input, chips, key, type, changes, offered };
}

test('tag input keys and events', async (t) => {
  const cases = [
    // [name, start, act, chips after, changes, input left]
    ['Enter commits, cancelling the key', ['Culto'], (f) => assert.equal(f.key('  ## en  vivo ', 'Enter').defaultPrevented, true), ['Culto', 'en vivo'], 1, ''],
    ['a comma commits', [], (f) => assert.equal(f.key('Prédica', ',').defaultPrevented, true), ['Prédica'], 1, ''],
    ['the same tag in capitals is no change', ['Prédica'], (f) => f.key('PRÉDICA', 'Enter'), ['Prédica'], 0, ''],
    ['the tag without its accent is another', ['Prédica'], (f) => f.key('Predica', 'Enter'), ['Prédica', 'Predica'], 1, ''],
    ['Backspace in the empty input removes the last', ['a', 'b'], (f) => f.key('', 'Backspace'), ['a'], 1, ''],
    ['Backspace with text removes nothing', ['a', 'b'], (f) => f.key('x', 'Backspace'), ['a', 'b'], 0, 'x'],
    ['a pasted list is split at its commas', [], (f) => f.type('uno, Uno, dos'), ['uno', 'dos'], 1, ''],
    ['a suggestion picked from the list', [], (f) => { f.field.suggest(['radio']); f.type('radio', 'insertReplacementText'); }, ['radio'], 1, ''],
    ['typing a known tag waits for Enter', [], (f) => { f.field.suggest(['radio']); f.type('radio'); }, [], 0, 'radio'],
    ['the change event commits', [], (f) => { f.input.value = 'misa'; f.input.dispatchEvent(new Event('change')); }, ['misa'], 1, ''],
    ['commit takes what stands written', ['a'], (f) => { f.input.value = 'b'; f.field.commit(); }, ['a', 'b'], 1, ''],
    ['the chip button removes its tag', ['a', 'b'], (f) => f.field.el.querySelector('[aria-label="Quitar la etiqueta a"]').click(), ['b'], 1, ''],
  ];
  for (const [name, start, act, after, changeCount, left] of cases) {
    await t.test(name, () => {
      const f = tagField(start);
      act(f);
      assert.deepEqual(f.chips(), after);
      assert.equal(f.changes.length, changeCount);
      if (changeCount) assert.deepEqual(f.changes.at(-1), after);
      assert.deepEqual(f.field.value, after);
      assert.equal(f.input.value, left);
    });
  }
});

test('tag input: ids, placeholders, the limit, suggestions and set', () => {
  const f = tagField();
  const n = Number(/^tags-(\d+)$/.exec(f.input.id)[1]);
  assert.equal(f.input.getAttribute('list'), `tags-${n}-list`);
  assert.equal(f.field.el.querySelector('datalist').id, `tags-${n}-list`);
  assert.equal(f.field.el.querySelector('label').getAttribute('for'), f.input.id);
  assert.equal(f.field.el.querySelector('label').textContent, 'Etiquetas');
  assert.equal(tagField().input.id, `tags-${n + 1}`);
  assert.equal(f.input.maxLength, 31);
  assert.equal(f.input.placeholder, 'Escribe y pulsa Enter');
  f.field.suggest(['Culto', 'radio', 'Misa']);
  f.key('culto', 'Enter');
  assert.equal(f.input.placeholder, 'Otra…');
  assert.deepEqual(f.offered(), ['radio', 'Misa']);
  f.type('t1,t2,t3,t4,t5,t6,t7,t8,t9,t10');
  assert.equal(f.chips().length, 10);
  assert.deepEqual(f.chips().slice(-1), ['t9']);
  assert.equal(f.input.disabled, true);
  assert.equal(f.input.placeholder, 'Máximo 10');
  const shown = f.field.value;
  shown.push('fuera');
  assert.equal(f.field.value.length, 10);
  const changes = f.changes.length;
  f.field.set(['x']);
  f.field.set(['x']);
  assert.deepEqual(f.chips(), ['x']);
  assert.equal(f.input.disabled, false);
  assert.equal(f.changes.length, changes);
});

async function panelSetup({ tagsEnabled = true, encryptionEnabled = false, remote = null } = {}) {
  const double = createServiceDouble();
  const { platform } = createFakePlatform({ double });
  const studio = new Studio({ platform, base: platform.apiBase, detailsMs: 10 });
  await studio.load();
  await studio.sendCode(SEED);
  await studio.verifyCode(SEED, double.otpFor(SEED));
  Object.assign(studio.state.apps.find((app) => app.slug === SLUG), { tagsEnabled, encryptionEnabled });
  const job = newJob({ id: 'j1', appSlug: SLUG, path: '/videos/clip.mp4', stat: { size: 1000, mtimeMs: 5 }, probe: PROBE });
  job.remote = remote;
  studio.state.jobs.push(job);
  const panel = createDetailsPanel({ studio, id: 'j1' });
  document.body.append(panel.el);
  const [title, description] = panel.el.querySelectorAll('input[type="text"], textarea');
  return { double, studio, job, panel, title, description, status: panel.el.querySelector('.save-state') };
}

test('details pane: built in order, edits go to the hub, a focused field is never overwritten', async () => {
  const { studio, job, panel, title, description, status, double } = await panelSetup();
  assert.equal(panel.el.tagName, 'ASIDE');
  assert.equal(panel.el.getAttribute('aria-label'), 'Datos del video');
  assert.equal(panel.el.querySelector('.details-head h2').textContent, 'Datos del video');
  assert.equal(status.getAttribute('role'), 'status');
  assert.equal(title.maxLength, 120);
  assert.equal(title.required, true);
  assert.equal(description.maxLength, 2000);
  assert.equal(description.getAttribute('rows'), '2');
  panel.update(job);
  assert.equal(title.value, 'clip');
  assert.equal(panel.el.querySelector('.counter').textContent, '0 / 2000');
  title.focus();
  title.value = 'Nuevo título';
  title.dispatchEvent(new InputEvent('input', { bubbles: true }));
  description.value = 'Hola';
  description.dispatchEvent(new InputEvent('input', { bubbles: true }));
  await settle();
  assert.equal(panel.el.querySelector('.counter').textContent, '4 / 2000');
  assert.deepEqual([job.title, job.description, job.detailsRev], ['Nuevo título', 'Hola', 2]);
  job.title = 'Desde otro lado';
  job.description = 'Otra';
  panel.update(job);
  assert.equal(title.value, 'Nuevo título');
  assert.equal(description.value, 'Otra');
  title.blur();
  panel.update(job);
  assert.equal(title.value, 'Desde otro lado');
  // Tag suggestions are asked for once, however often the pane repaints.
  panel.update(job);
  await settle();
  assert.equal(double.requestsFor('GET /apps/:slug/tags').length, 1);
  assert.deepEqual(studio.tagLists.get(SLUG), []);
});

test('details pane: the status line by status', async () => {
  const { studio, job, panel, status } = await panelSetup({ remote: { id: 'vid-x', maxBytes: 0 } });
  const cases = [
    [() => {}, '', ''],
    [() => { job.detailsRev = 2; job.sentRev = 2; }, 'saved', 'Guardado ✓'],
    [() => { job.detailsRev = 3; }, 'pending', 'Guardado aquí; se envía al volver la conexión'],
    [() => studio.details.set('j1', { timer: 1, sending: null, error: null }), 'saving', 'Guardando…'],
    [() => { job.title = ' '; }, 'error', 'Escribe un título'],
  ];
  for (const [arrange, state, text] of cases) {
    arrange();
    panel.updateStatus();
    assert.equal(status.dataset.state, state);
    assert.equal(status.textContent, text);
  }
  studio.details.delete('j1');
});

test('details pane: tag field and the chip "Cifrado"', async (t) => {
  const cases = [
    { name: 'tags off hide the field', tagsEnabled: false, tagsHidden: true, chip: false },
    { name: 'encryption on for a job not yet created', encryptionEnabled: true, tagsHidden: false, chip: true },
    { name: 'encryption on but the video exists plain', encryptionEnabled: true, remote: { id: 'v', maxBytes: 0 }, chip: false, tagsHidden: false },
    { name: 'uploaded encrypted', job: { encrypted: true, status: 'done' }, chip: true, tagsHidden: false },
  ];
  for (const c of cases) {
    await t.test(c.name, async () => {
      const { job, panel } = await panelSetup(c);
      Object.assign(job, c.job ?? {}, { tags: ['culto'] });
      panel.update(job);
      assert.equal(panel.el.querySelector('.tags-field').hidden, c.tagsHidden);
      assert.equal(panel.el.querySelector('.chip.encrypted').hidden, !c.chip);
      assert.equal(panel.el.querySelector('.chip.encrypted').title, 'Los segmentos del video se suben cifrados.');
      assert.deepEqual([...panel.el.querySelectorAll('.tags-field li > span')].map((s) => s.textContent), ['culto']);
      await settle();
    });
  }
});

test('details pane: a failed edit shows in the alert line', async () => {
  const { studio, title } = await panelSetup();
  studio.state.jobs = [];
  title.value = 'x';
  title.dispatchEvent(new InputEvent('input', { bubbles: true }));
  await settle();
  assert.equal(document.getElementById('notice').textContent, 'Video no encontrado en la cola');
});
