// The computer runs on another zone than the app: every result must come from
// the app's clock, never from the computer's.
process.env.TZ = 'Asia/Tokyo';

const { test } = await import('node:test');
const assert = (await import('node:assert/strict')).default;
const {
  DEFAULT_ZONE, dayChoices, dayOption, scheduleIso, scheduleLabel, suggestedTime, toLocalInput, zoneInstant, zoneName, zoneParts,
} = await import('../../../src/core/schedule.js');
const { useFakeClock } = await import('./fake-clock.js');

const SCL = 'America/Santiago';
const iso = (date) => date.toISOString();

test('the computer is on another zone than the app while these run', () => {
  assert.equal(new Date(Date.UTC(2024, 0, 1, 0)).getHours(), 9);
});

test('zoneParts: the clock of Santiago around both daylight-saving changes', () => {
  const cases = [
    // 2024-04-07 00:00 (-03) goes back to 2024-04-06 23:00 (-04): the hour repeats.
    ['2024-04-07T02:59:00Z', { year: 2024, month: 4, day: 6, hour: 23, minute: 59, weekday: 6 }],
    ['2024-04-07T03:00:00Z', { year: 2024, month: 4, day: 6, hour: 23, minute: 0, weekday: 6 }],
    ['2024-04-07T04:00:00Z', { year: 2024, month: 4, day: 7, hour: 0, minute: 0, weekday: 0 }],
    // 2024-09-08 00:00 (-04) jumps to 01:00 (-03).
    ['2024-09-08T03:59:00Z', { year: 2024, month: 9, day: 7, hour: 23, minute: 59, weekday: 6 }],
    ['2024-09-08T04:00:00Z', { year: 2024, month: 9, day: 8, hour: 1, minute: 0, weekday: 0 }],
    // Midnight reads hour 0, from a number and from a Date alike.
    [Date.UTC(2025, 0, 15, 3), { year: 2025, month: 1, day: 15, hour: 0, minute: 0, weekday: 3 }],
    [new Date(Date.UTC(2025, 6, 1, 4, 5)), { year: 2025, month: 7, day: 1, hour: 0, minute: 5, weekday: 2 }],
  ];
  for (const [at, parts] of cases) assert.deepEqual(zoneParts(at, SCL), parts, String(at));
  assert.deepEqual(zoneParts('2024-09-08T04:00:00Z'), zoneParts('2024-09-08T04:00:00Z', SCL), 'the default zone');
});

test('zoneInstant: both passes, the repeated hour and the skipped one', () => {
  const cases = [
    [{ year: 2024, month: 4, day: 6, hour: 22, minute: 30 }, '2024-04-07T01:30:00.000Z'],
    // The repeated hour maps to one instant, the first time the clock shows it.
    [{ year: 2024, month: 4, day: 6, hour: 23, minute: 30 }, '2024-04-07T02:30:00.000Z'],
    [{ year: 2024, month: 4, day: 7, hour: 0, minute: 30 }, '2024-04-07T04:30:00.000Z'],
    [{ year: 2024, month: 9, day: 7, hour: 23, minute: 59 }, '2024-09-08T03:59:00.000Z'],
    // Inside the skipped hour: the first instant after the jump, 01:00.
    [{ year: 2024, month: 9, day: 8, hour: 0, minute: 0 }, '2024-09-08T04:00:00.000Z'],
    [{ year: 2024, month: 9, day: 8, hour: 0, minute: 45 }, '2024-09-08T04:00:00.000Z'],
    [{ year: 2024, month: 9, day: 8, hour: 1, minute: 0 }, '2024-09-08T04:00:00.000Z'],
    [{ year: 2024, month: 9, day: 8, hour: 1, minute: 1 }, '2024-09-08T04:01:00.000Z'],
    // Defaults and a day past the month's end.
    [{ year: 2025, month: 1, day: 15 }, '2025-01-15T03:00:00.000Z'],
    [{ year: 2025, month: 1, day: 32, hour: 10 }, '2025-02-01T13:00:00.000Z'],
  ];
  for (const [fields, want] of cases) assert.equal(iso(zoneInstant(fields, SCL)), want, JSON.stringify(fields));
  assert.equal(iso(zoneInstant({ year: 2025, month: 3, day: 30, hour: 2, minute: 30 }, 'Europe/Berlin')), '2025-03-30T01:00:00.000Z');
  const repeated = zoneInstant({ year: 2024, month: 4, day: 6, hour: 23, minute: 30 }, SCL);
  assert.equal(toLocalInput(repeated, SCL), '2024-04-06T23:30');
});

test('an unknown zone reads as the default one instead of failing', () => {
  assert.deepEqual(zoneParts('2024-09-08T04:00:00Z', 'Marte/Olympus'), zoneParts('2024-09-08T04:00:00Z', SCL));
  assert.equal(scheduleLabel('2025-03-01T12:05:00Z', 'Marte/Olympus'), 'sáb 1 mar 2025, 09:05');
  assert.equal(zoneName('Marte/Olympus'), 'hora de Chile (Santiago)');
  assert.equal(iso(zoneInstant({ year: 2025, month: 1, day: 15 }, '')), '2025-01-15T03:00:00.000Z');
});

test('zoneName, toLocalInput, dayOption and scheduleLabel', () => {
  const names = [
    [DEFAULT_ZONE, 'hora de Chile (Santiago)'],
    ['America/Argentina/Buenos_Aires', 'hora de Buenos Aires'],
    ['America/Punta_Arenas', 'hora de Punta Arenas'],
    ['Europe/Madrid', 'hora de Madrid'],
    ['UTC', 'hora de UTC'],
  ];
  for (const [zone, want] of names) assert.equal(zoneName(zone), want);
  const inputs = [
    ['2024-09-08T04:00:00Z', SCL, '2024-09-08T01:00'],
    [Date.UTC(2025, 0, 1, 2, 59), SCL, '2024-12-31T23:59'],
    ['2025-01-01T02:59:00Z', 'Asia/Tokyo', '2025-01-01T11:59'],
  ];
  for (const [at, zone, want] of inputs) assert.equal(toLocalInput(at, zone), want);
  const days = [
    ['2024-09-08', 'dom 08-09-2024'],
    ['2025-03-01', 'sáb 01-03-2025'],
    ['2025-12-31', 'mié 31-12-2025'],
  ];
  for (const [value, want] of days) assert.equal(dayOption(value), want);
  const labels = [
    ['2025-03-01T12:05:00Z', 'sáb 1 mar 2025, 09:05'],
    ['2025-09-18T23:30:00Z', 'jue 18 sept 2025, 20:30'],
    ['2024-09-08T04:00:00Z', 'dom 8 sept 2024, 01:00'],
    ['2025-01-01T02:59:00Z', 'mar 31 dic 2024, 23:59'],
  ];
  for (const [at, want] of labels) assert.equal(scheduleLabel(at, SCL), want);
});

test('scheduleIso: the form, the least and the longest lead', (t) => {
  const clock = useFakeClock(t, Date.parse('2025-01-15T12:00:30Z'));
  assert.equal(clock.elapsed(), 0);
  // 09:00:30 in Santiago (-03) now.
  const cases = [
    ['', 'Elige la fecha y la hora'],
    ['2025-01-15 09:05', 'Elige la fecha y la hora'],
    ['2025-1-15T09:05', 'Elige la fecha y la hora'],
    [null, 'Elige la fecha y la hora'],
    ['2025-01-15T09:01', 'Elige una hora que todavía no haya pasado'], // 30 s ahead
    ['2025-01-15T08:00', 'Elige una hora que todavía no haya pasado'],
    ['2025-01-15T09:02', '2025-01-15T12:02:00Z'], // 90 s ahead
    ['2026-01-15T09:00', '2026-01-15T12:00:00Z'], // 365 days less 30 s
    ['2026-01-15T09:01', 'Se puede programar hasta con un año de anticipación'],
    ['2026-01-16T09:00', 'Se puede programar hasta con un año de anticipación'],
  ];
  for (const [value, want] of cases) {
    let got;
    try {
      got = scheduleIso(value, undefined, SCL);
    } catch (err) {
      got = err.message;
    }
    assert.equal(got, want, String(value));
  }
  // 59 s and 61 s ahead of an explicit now.
  const now = Date.parse('2025-01-15T12:00:01Z');
  assert.throws(() => scheduleIso('2025-01-15T09:01', now, SCL), { message: 'Elige una hora que todavía no haya pasado' });
  assert.equal(scheduleIso('2025-01-15T09:01', now - 2000, SCL), '2025-01-15T12:01:00Z');
});

test('suggestedTime and dayChoices follow the app clock, not the computer', () => {
  // 23:30 on 31 Dec in Santiago is already 1 Jan in Tokyo.
  const now = Date.parse('2025-01-01T02:30:00Z');
  assert.equal(iso(suggestedTime(now, SCL)), '2025-01-01T13:00:00.000Z');
  const days = dayChoices(now, SCL);
  assert.equal(days.length, 366);
  assert.deepEqual(days.slice(0, 3), ['2024-12-31', '2025-01-01', '2025-01-02']);
  assert.equal(days.at(-1), '2025-12-31');
  // Tomorrow 10:00 across the September jump keeps the wall clock.
  assert.equal(iso(suggestedTime(Date.parse('2024-09-07T15:00:00Z'), SCL)), '2024-09-08T13:00:00.000Z');
});
