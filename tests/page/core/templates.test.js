// The computer's own clock is Santiago's for "{fecha}".
process.env.TZ = 'America/Santiago';

import { test } from 'node:test';
import assert from 'node:assert/strict';

import {
  WEEKDAYS, fillTitle, nextOccurrence, templateFields, templatePayload, templateProblem,
} from '../../../src/core/templates.js';

const NO_NAME = 'Ponle un nombre a la plantilla (hasta 60 caracteres)';
const NO_SCHEDULE = 'Elige el día y la hora de publicación';
const iso = (date) => new Date(date).toISOString().replace(/\.\d{3}Z$/, 'Z');

test('WEEKDAYS: Sunday first', () => {
  assert.deepEqual(WEEKDAYS, ['domingo', 'lunes', 'martes', 'miércoles', 'jueves', 'viernes', 'sábado']);
});

test('fillTitle: date on this computer\'s clock, base title, trimmed and cut', () => {
  const lateNight = Date.UTC(2025, 0, 15, 2); // 23:00 of the 14th in Santiago
  const cases = [
    ['Culto {fecha}', 'culto_domingo.mp4', lateNight, 'Culto 14 de enero de 2025'],
    ['{archivo}', 'culto__de_domingo.mov', lateNight, 'culto de domingo'],
    ['  {archivo} · {fecha}  ', 'a.mp4', new Date(Date.UTC(2025, 6, 1, 16)), 'a · 1 de julio de 2025'],
    ['', 'clip.mp4', lateNight, ''],
    [undefined, 'clip.mp4', lateNight, ''],
    ['Sin marcas', 'clip.mp4', lateNight, 'Sin marcas'],
    ['x'.repeat(100) + ' {archivo}', 'y'.repeat(40) + '.mp4', lateNight, `${'x'.repeat(100)} ${'y'.repeat(19)}`],
  ];
  for (const [pattern, fileName, date, title] of cases) {
    assert.equal(fillTitle(pattern, { fileName, date }), title, String(pattern));
  }
});

test('nextOccurrence: the next weekday and time on the app clock, over a minute ahead', () => {
  const cases = [
    // [now, schedule, zone, expected]
    ['2025-01-15T12:00:30Z', { weekday: 3, time: '09:01' }, undefined, '2025-01-22T12:01:00Z'],
    ['2025-01-15T12:00:30Z', { weekday: 3, time: '09:02' }, undefined, '2025-01-15T12:02:00Z'],
    ['2025-01-15T12:00:00Z', { weekday: 3, time: '09:00' }, undefined, '2025-01-22T12:00:00Z'],
    ['2025-01-29T12:00:00Z', { weekday: 1, time: '10:00' }, undefined, '2025-02-03T13:00:00Z'],
    // Summer time ends on 6 April 2025: a week that crosses it.
    ['2025-04-02T12:00:00Z', { weekday: 3, time: '08:00' }, undefined, '2025-04-09T12:00:00Z'],
    ['2025-04-05T12:00:00Z', { weekday: 1, time: '10:00' }, undefined, '2025-04-07T14:00:00Z'],
    // Summer time starts on 7 September 2025: 00:30 does not exist that night.
    ['2025-09-05T15:00:00Z', { weekday: 0, time: '00:30' }, undefined, '2025-09-07T04:00:00Z'],
    ['2025-09-05T15:00:00Z', { weekday: 1, time: '10:00' }, undefined, '2025-09-08T13:00:00Z'],
    ['2025-01-15T12:00:00Z', { weekday: 3, time: '09:00' }, 'Europe/Madrid', '2025-01-22T08:00:00Z'],
    ['2025-01-15T07:00:00Z', { weekday: 3, time: '09:00' }, 'Europe/Madrid', '2025-01-15T08:00:00Z'],
  ];
  for (const [now, schedule, zone, expected] of cases) {
    assert.equal(iso(nextOccurrence(schedule, Date.parse(now), zone)), expected, `${now} ${JSON.stringify(schedule)} ${zone}`);
  }
});

test('templatePayload: the record sent, every field but id', () => {
  const payload = templatePayload({
    id: 'tpl-1',
    name: '  Culto  ',
    title: '  {archivo} ',
    description: ' Con espacios ',
    tags: ['Culto', 'CULTO', '## en  vivo', 'Prédica', 'Predica'],
    galleryRows: ['row-2', 'row-1', 'row-2'],
    publishMode: 'schedule',
    schedule: { weekday: '0', time: '10:30', extra: 1 },
  });
  assert.deepEqual(payload, {
    name: 'Culto',
    title: '{archivo}',
    description: ' Con espacios ',
    tags: ['Culto', 'en vivo', 'Prédica', 'Predica'],
    galleryRows: ['row-2', 'row-1'],
    publishMode: 'schedule',
    schedule: { weekday: 0, time: '10:30' },
  });
  assert.deepEqual(Object.keys(payload), ['name', 'title', 'description', 'tags', 'galleryRows', 'publishMode', 'schedule']);
  const plain = templatePayload({ name: 'x'.repeat(60), publishMode: 'later', schedule: { weekday: 1, time: '10:00' }, title: 't'.repeat(130), description: 'd'.repeat(2001) });
  assert.equal(plain.publishMode, 'hidden');
  assert.equal(plain.schedule, null);
  assert.equal(plain.title.length, 120);
  assert.equal(plain.description.length, 2000);
  assert.deepEqual([plain.tags, plain.galleryRows], [[], []]);
  assert.equal(templatePayload({ name: 'n', tags: Array.from({ length: 12 }, (_, i) => `t${i}`) }).tags.length, 10);
});

test('templatePayload: what cannot be saved', () => {
  const schedule = (value) => ({ name: 'Culto', publishMode: 'schedule', schedule: value });
  const cases = [
    [{}, NO_NAME],
    [{ name: '   ' }, NO_NAME],
    [{ name: ` ${'n'.repeat(61)} ` }, NO_NAME],
    [null, NO_NAME],
    [schedule(null), NO_SCHEDULE],
    [schedule({ weekday: 1, time: '24:00' }), NO_SCHEDULE],
    [schedule({ weekday: 1, time: '9:00' }), NO_SCHEDULE],
    [schedule({ weekday: 1, time: '10:60' }), NO_SCHEDULE],
    [schedule({ weekday: 7, time: '10:00' }), NO_SCHEDULE],
    [schedule({ weekday: -1, time: '10:00' }), NO_SCHEDULE],
    [schedule({ weekday: 1.5, time: '10:00' }), NO_SCHEDULE],
    [schedule({ weekday: '', time: '10:00' }), NO_SCHEDULE],
    [schedule({ time: '10:00' }), NO_SCHEDULE],
    [schedule({ weekday: 2 }), NO_SCHEDULE],
  ];
  for (const [data, message] of cases) assert.throws(() => templatePayload(data), { message }, JSON.stringify(data));
  assert.equal(templatePayload(schedule({ weekday: 6, time: '23:59' })).schedule.weekday, 6);
});

test('templateFields: the job with a template, or with none', () => {
  const now = Date.parse('2025-01-15T12:00:00Z');
  const options = { fileName: 'culto_domingo.mp4', date: Date.UTC(2025, 0, 12, 15), now };
  const template = {
    id: 'tpl-1', title: '{archivo} {fecha}', description: 'Desc', tags: ['culto'], galleryRows: ['row-1'],
    publishMode: 'schedule', schedule: { weekday: 0, time: '10:00' },
  };
  const cases = [
    [null, {}, { title: 'culto domingo', description: '', tags: [], wantedRows: [], publishPlan: { mode: 'hidden', at: null } }],
    [template, {}, { title: 'culto domingo 12 de enero de 2025', description: 'Desc', tags: ['culto'], wantedRows: ['row-1'], publishPlan: { mode: 'schedule', at: '2025-01-19T13:00:00Z' } }],
    [template, { canSchedule: false }, { title: 'culto domingo 12 de enero de 2025', description: 'Desc', tags: ['culto'], wantedRows: ['row-1'], publishPlan: { mode: 'hidden', at: null } }],
    [{ ...template, schedule: null }, {}, { title: 'culto domingo 12 de enero de 2025', description: 'Desc', tags: ['culto'], wantedRows: ['row-1'], publishPlan: { mode: 'hidden', at: null } }],
    [{ id: 't', title: '  ', publishMode: 'now' }, {}, { title: 'culto domingo', description: '', tags: [], wantedRows: [], publishPlan: { mode: 'now', at: null } }],
  ];
  for (const [given, extra, fields] of cases) {
    const out = templateFields(given, { ...options, ...extra });
    assert.deepEqual(out, fields);
    if (given?.tags) assert.notEqual(out.tags, given.tags);
  }
});

test('templateProblem: a template from the service within the limits of typed details, or why not, naming it', () => {
  const faulty = (why) => `La plantilla «Culto» no se puede usar: ${why}. Corrígela en Automático.`;
  const TITLE = faulty('su título pasa de 120 caracteres');
  const DESCRIPTION = faulty('su descripción pasa de 2000 caracteres');
  const TITLE_NOT_TEXT = faulty('su título no es un texto');
  const DESCRIPTION_NOT_TEXT = faulty('su descripción no es un texto');
  const TAGS = faulty('sus etiquetas no son una lista');
  const TAG_COUNT = faulty('tiene más de 10 etiquetas');
  const TAG = faulty('una de sus etiquetas está vacía o pasa de 30 caracteres');
  const tags = (n, tag = (i) => `t${i}`) => Array.from({ length: n }, (_, i) => tag(i));
  const cases = [
    // [fields beside the name, problem]
    [{}, null],
    [{ title: null, description: null, tags: null }, null],
    [{ title: 't'.repeat(120), description: 'd'.repeat(2000), tags: tags(10, (i) => `${'e'.repeat(29)}${i}`) }, null],
    [{ title: '{archivo} · {fecha}', tags: ['#culto', ' prédica '] }, null],
    [{ title: 't'.repeat(121) }, TITLE],
    [{ title: 't'.repeat(10_000) }, TITLE],
    // A number where a text goes is named as such, whatever its digits.
    [{ title: 42 }, TITLE_NOT_TEXT],
    [{ title: 10 ** 200 }, TITLE_NOT_TEXT],
    [{ title: false }, TITLE_NOT_TEXT],
    [{ description: 'd'.repeat(2001) }, DESCRIPTION],
    [{ description: ['d'] }, DESCRIPTION_NOT_TEXT],
    [{ description: 7 }, DESCRIPTION_NOT_TEXT],
    [{ tags: 'culto' }, TAGS],
    [{ tags: tags(11) }, TAG_COUNT],
    [{ tags: tags(500) }, TAG_COUNT],
    [{ tags: ['culto', 'e'.repeat(31)] }, TAG],
    [{ tags: ['culto', '  '] }, TAG],
    [{ tags: ['#'] }, TAG],
    [{ tags: ['culto', 7] }, TAG],
    // The first field over its limit is the one named.
    [{ title: 't'.repeat(121), tags: tags(11) }, TITLE],
  ];
  for (const [fields, problem] of cases) {
    assert.equal(templateProblem({ id: 'tpl-1', name: 'Culto', ...fields }), problem, JSON.stringify(fields).slice(0, 80));
  }
  assert.equal(templateProblem(null), null, 'no template is no problem');
});
