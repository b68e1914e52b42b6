// The publishing control, its time picker and the gallery row picker in the DOM.
// The computer's zone differs from the app's: what shows must follow the app.
process.env.TZ = 'Asia/Tokyo';

const { test, beforeEach, afterEach } = await import('node:test');
const assert = (await import('node:assert/strict')).default;
const { installDom } = await import('../../support/dom.js');
const { createTimeSelect } = await import('../../../src/widgets/time-select.js');
const { createPublishControl } = await import('../../../src/widgets/publish-control.js');
const { createGalleryPicker } = await import('../../../src/widgets/gallery-picker.js');

let cleanup;
beforeEach(() => { cleanup = installDom({ html: '<p id="notice" hidden></p>' }); });
afterEach(() => cleanup());

const flush = () => new Promise((resolve) => setImmediate(resolve));
const notice = () => document.getElementById('notice');
const change = (select, value) => {
  select.value = value;
  select.dispatchEvent(new Event('change', { bubbles: true }));
};

function control() {
  const calls = [];
  const made = createPublishControl({ onChange: (plan) => { calls.push(plan); } });
  document.body.append(made.el);
  const q = (selector) => made.el.querySelector(selector);
  return {
    ...made,
    calls,
    days: q('[aria-label="Día de publicación"]'),
    hour: q('[aria-label="Hora de publicación"]'),
    minute: q('[aria-label="Minutos"]'),
    when: q('.when'),
    note: q('.publish-note'),
    option: (mode) => q(`[data-value="${mode}"]`),
  };
}

test('time picker: 24 hours, minutes in steps of 5, defaults and a minute from elsewhere', () => {
  let changes = 0;
  const picker = createTimeSelect({ onChange: () => { changes += 1; } });
  document.body.append(picker.el);
  const [hour, minute] = picker.el.querySelectorAll('select');
  assert.equal(picker.el.className, 'time-select');
  assert.equal(hour.getAttribute('aria-label'), 'Hora');
  assert.equal(minute.getAttribute('aria-label'), 'Minutos');
  assert.equal(hour.options.length, 24);
  assert.deepEqual([...minute.options].map((o) => o.value), ['00', '05', '10', '15', '20', '25', '30', '35', '40', '45', '50', '55']);
  const cases = [['23:55', '23:55'], ['', '10:00'], [':30', '10:30'], ['08', '08:00'], ['07:07', '07:07']];
  for (const [text, want] of cases) {
    picker.value = text;
    assert.equal(picker.value, want, text);
  }
  assert.equal(minute.options[minute.options.length - 1].value, '07', 'the odd minute is added at the end');
  picker.value = '07:07';
  assert.equal(minute.options.length, 13, 'and only once');
  assert.equal(picker.focused(), false);
  hour.focus();
  assert.equal(picker.focused(), true);
  change(minute, '30');
  assert.equal(changes, 1);
});

test('set paints the plan, the note and which modes are offered', (t) => {
  t.mock.timers.enable({ apis: ['Date'], now: Date.parse('2025-01-15T12:00:00Z') });
  const c = control();
  assert.equal(c.el.querySelector('legend').textContent, 'Publicación');
  assert.deepEqual([...c.el.querySelectorAll('[role="radio"]')].map((b) => b.textContent), ['Oculto', 'Ahora', 'Programar']);
  const at = '2025-09-18T23:30:00Z';
  const cases = [
    [{ mode: 'schedule', at, pending: true },
      'Programado · jue 18 sept 2025, 20:30 · hora de Chile (Santiago). Se envía al subir el video.', false],
    [{ mode: 'schedule', at, timeZone: 'America/Argentina/Buenos_Aires' },
      'Programado · jue 18 sept 2025, 20:30 · hora de Buenos Aires.', false],
    [{ mode: 'now', pending: true }, 'Se publicará apenas termine.', false],
    [{ mode: 'now', hint: 'Se publica con el botón.' }, 'Se publica con el botón.', false],
    [{ mode: 'schedule', at, error: 'No tienes permiso para hacer eso en esta app.' }, 'No tienes permiso para hacer eso en esta app.', true],
    [{}, '', false],
  ];
  for (const [data, text, error] of cases) {
    c.set(data);
    assert.equal(c.note.textContent, text, JSON.stringify(data));
    assert.equal(c.note.classList.contains('error'), error);
    assert.equal(c.el.querySelector('[aria-checked="true"]').dataset.value, data.mode ?? 'hidden');
    assert.equal(c.when.hidden, data.mode !== 'schedule');
  }
  c.set({ mode: 'schedule', at });
  assert.deepEqual([c.days.value, c.hour.value, c.minute.value], ['2025-09-18', '20', '30']);
  assert.equal(c.days.selectedOptions[0].textContent, 'jue 18-09-2025');
  c.set({ mode: 'hidden', canSchedule: false, locked: ['now'] });
  assert.deepEqual([c.option('schedule').hidden, c.option('now').disabled, c.option('hidden').disabled], [true, true, false]);
  c.set({ mode: 'hidden' });
  assert.deepEqual([c.option('schedule').hidden, c.option('now').disabled], [false, false]);
  assert.deepEqual(c.calls, [], 'painting never reports a choice');
});

test('the day list is rebuilt only when the date changes on the app clock', (t) => {
  // 20:00 on 15 Jan in Santiago, already 16 Jan on the computer (Tokyo).
  t.mock.timers.enable({ apis: ['Date'], now: Date.parse('2025-01-15T23:00:00Z') });
  const c = control();
  c.set({ mode: 'schedule', at: '2025-01-20T13:00:00Z' });
  assert.equal(c.days.options.length, 366);
  assert.equal(c.days.options[0].value, '2025-01-15');
  const first = c.days.options[0];
  t.mock.timers.setTime(Date.parse('2025-01-16T02:59:00Z')); // 23:59 in Santiago
  c.set({ mode: 'schedule', at: '2025-01-20T13:00:00Z' });
  assert.equal(c.days.options[0], first, 'same day: the options are kept');
  t.mock.timers.setTime(Date.parse('2025-01-16T03:01:00Z')); // 00:01 on the 16th
  c.set({ mode: 'schedule', at: '2025-01-20T13:00:00Z' });
  assert.notEqual(c.days.options[0], first);
  assert.equal(c.days.options[0].value, '2025-01-16');
  assert.equal(c.days.value, '2025-01-20', 'the choice stays when still offered');
  // A stored schedule whose day has left the list is offered first.
  c.set({ mode: 'schedule', at: '2025-01-14T13:00:00Z' });
  assert.deepEqual([c.days.options.length, c.days.options[0].value, c.days.value], [367, '2025-01-14', '2025-01-14']);
});

test('choices call onChange with the plan; a bad time shows in the alert line and sends nothing', async (t) => {
  t.mock.timers.enable({ apis: ['Date'], now: Date.parse('2025-01-15T12:00:00Z') }); // 09:00 in Santiago
  const c = control();
  c.set({ mode: 'hidden' });
  c.option('schedule').click();
  await flush();
  assert.equal(c.when.hidden, false);
  assert.deepEqual(c.calls, [{ mode: 'schedule', at: '2025-01-16T13:00:00Z' }], 'tomorrow 10:00 on the app clock');
  change(c.hour, '18');
  await flush();
  assert.deepEqual(c.calls.at(-1), { mode: 'schedule', at: '2025-01-16T21:00:00Z' });
  change(c.days, '2025-01-15');
  await flush();
  assert.deepEqual(c.calls.at(-1), { mode: 'schedule', at: '2025-01-15T21:00:00Z' });
  change(c.hour, '08');
  await flush();
  assert.equal(notice().textContent, 'Elige una hora que todavía no haya pasado');
  assert.equal(notice().hidden, false);
  assert.equal(c.calls.length, 3);
  c.option('now').click();
  await flush();
  assert.deepEqual(c.calls.at(-1), { mode: 'now', at: null });
  assert.equal(c.when.hidden, true);
  assert.equal(notice().hidden, true);
});

test('a repaint never overwrites the day or time being chosen', (t) => {
  t.mock.timers.enable({ apis: ['Date'], now: Date.parse('2025-01-15T12:00:00Z') });
  const c = control();
  c.set({ mode: 'schedule', at: '2025-01-20T13:00:00Z' });
  c.days.focus();
  c.days.value = '2025-01-22';
  c.set({ mode: 'schedule', at: '2025-01-25T13:00:00Z' });
  assert.equal(c.days.value, '2025-01-22');
  c.hour.focus();
  c.hour.value = '15';
  c.set({ mode: 'schedule', at: '2025-01-25T13:00:00Z' });
  assert.equal(c.hour.value, '15');
  c.hour.blur();
  c.set({ mode: 'schedule', at: '2025-01-25T13:00:00Z' });
  assert.deepEqual([c.days.value, c.hour.value], ['2025-01-25', '10']);
});

test('gallery picker: hidden without rows, kept on equal data, a failed press undone', async () => {
  const calls = [];
  let fail = null;
  let release;
  const picker = createGalleryPicker({
    onToggle: async (id, on) => {
      calls.push([id, on]);
      if (fail) throw new Error(fail);
      await new Promise((resolve) => { release = resolve; });
    },
  });
  document.body.append(picker.el);
  assert.equal(picker.el.querySelector('legend').textContent, 'Fila de la Galería TV');
  for (const rows of [null, []]) {
    picker.set(rows);
    assert.equal(picker.el.hidden, true);
  }
  const rows = [{ id: 'row-1', title: 'Destacados' }, { id: 'row-2', title: 'Noticias' }];
  picker.set(rows, ['row-2']);
  const chips = () => [...picker.el.querySelectorAll('.ds-chips button')];
  assert.equal(picker.el.hidden, false);
  assert.deepEqual(chips().map((b) => [b.dataset.row, b.textContent, b.getAttribute('aria-pressed')]),
    [['row-1', 'Destacados', 'false'], ['row-2', 'Noticias', 'true']]);
  const [one] = chips();
  picker.set([...rows], ['row-2']);
  assert.equal(chips()[0], one, 'equal rows and selection: no rebuild');

  one.click();
  await flush();
  assert.deepEqual([calls, one.getAttribute('aria-pressed'), one.disabled], [[['row-1', true]], 'true', true]);
  release();
  await flush();
  assert.equal(one.disabled, false);

  fail = 'Esa fila ya está llena. Quita un video en el panel.';
  chips()[1].click();
  await flush();
  assert.equal(chips()[1].getAttribute('aria-pressed'), 'true', 'the press is undone');
  assert.equal(notice().textContent, fail);

  chips()[1].focus();
  picker.set(rows, ['row-1', 'row-2']);
  assert.notEqual(chips()[0], one, 'new selection: rebuilt');
  assert.equal(document.activeElement, chips()[1], 'the focused row keeps the focus');
});
