import { test, beforeEach, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import { installDom } from '../../support/dom.js';
import { progress } from '../../../src/ui/progress.js';
import { usageMeter, vuMeter } from '../../../src/ui/meter.js';
import { sparkline } from '../../../src/ui/sparkline.js';

let cleanup;
beforeEach(() => { cleanup = installDom(); });
afterEach(() => cleanup());

const PROGRESS = [
  // [value, detail text, aria-valuenow, fill width, indeterminate]
  [null, '', null, '35%', true],
  [undefined, '', null, '35%', true],
  [142, '100 %', '100', '100%', false],
  [42.4, '42 %', '42', '42%', false],
  [-3, '0 %', '0', '0%', false],
  [0, '0 %', '0', '0%', false],
];
for (const [value, detail, now, width, unknown] of PROGRESS) {
  test(`progress with ${value}`, () => {
    const el = progress({ label: 'Convirtiendo', value });
    const track = el.querySelector('[role="progressbar"]');
    assert.equal(el.querySelector('.ds-progress-detail').textContent, detail);
    assert.equal(track.getAttribute('aria-valuenow'), now);
    assert.equal(track.classList.contains('is-indeterminate'), unknown);
    assert.equal(el.querySelector('.ds-progress-fill').style.width, width);
    assert.equal(track.getAttribute('aria-labelledby'), el.querySelector('.ds-progress-label').id);
  });
}

test('progress update changes state, detail and label in place', () => {
  const el = progress({ label: 'Subiendo', value: 10, compact: true });
  const label = el.querySelector('.ds-progress-label');
  assert.equal(el.className, 'ds-progress is-running is-compact');
  const text = label.firstChild;
  el.update({ label: 'Subiendo', value: 50, state: 'paused', detail: '2 de 6' });
  assert.equal(label.firstChild, text, 'an unchanged label is not rewritten');
  assert.equal(el.className, 'ds-progress is-paused is-compact');
  assert.equal(el.querySelector('.ds-progress-detail').textContent, '2 de 6');
  el.update({ label: 'Falló', value: null, state: 'error' });
  assert.equal(label.textContent, 'Falló');
  assert.equal(el.querySelector('[role="progressbar"]').hasAttribute('aria-valuenow'), false);
  const hidden = progress({ label: 'Cola', value: 5, hideLabel: true });
  assert.ok(hidden.querySelector('.ds-progress-label').classList.contains('ds-visually-hidden'));
  assert.equal(hidden.querySelector('.ds-progress-detail'), null);
});

const USAGE = [
  // [used, total, unit, tone, text, fill, note, valuetext]
  [135, 1000, 'min', 'ok', '135 de 1.000 min', '14%', null, '135 de 1.000 min'],
  [172, 200, 'GB', 'warn', '172 de 200 GB', '86%', 'Queda poco', '172 de 200 GB, queda poco'],
  [5, 5, 'GB', 'error', '5 de 5 GB', '100%', 'Sin espacio', '5 de 5 GB, sin espacio'],
  [7, 5, 'GB', 'error', '7 de 5 GB', '100%', 'Sin espacio', '7 de 5 GB, sin espacio'],
  [3, 0, 'GB', 'ok', '3 de 0 GB', '0%', null, '3 de 0 GB'],
  [12.4, 200, 'GB', 'ok', '12,4 de 200 GB', '6%', null, '12,4 de 200 GB'],
];
for (const [used, total, unit, tone, text, fill, note, valueText] of USAGE) {
  test(`usageMeter ${used} of ${total}`, () => {
    const el = usageMeter({ label: 'Almacenamiento', used, total, unit });
    const track = el.querySelector('[role="meter"]');
    assert.equal(el.className, `ds-usage is-${tone}`);
    assert.equal(el.querySelector('.ds-usage-text').textContent, text);
    assert.equal(el.querySelector('.ds-usage-fill').style.width, fill);
    assert.equal(el.querySelector('.ds-usage-note')?.textContent ?? null, note);
    assert.equal(track.getAttribute('aria-valuetext'), valueText);
    assert.equal(track.getAttribute('aria-valuemax'), String(total));
    assert.equal(track.getAttribute('aria-valuenow'), String(used));
    assert.match(el.querySelector('.ds-usage-label').id, /^medidor-\d+$/);
  });
}

test('usageMeter with its own word for a full quota', () => {
  const el = usageMeter({ label: 'Saldo', used: 10, total: 10, unit: 'min', over: 'Sin Saldo' });
  assert.equal(el.querySelector('[role="meter"]').getAttribute('aria-valuetext'), '10 de 10 min, sin saldo');
  assert.equal(el.querySelector('.ds-usage-note').textContent, 'Sin Saldo');
});

const VU = [
  // [levels, off, lit per channel, values]
  [[1, 0.5], false, [14, 7], ['100', '50']],
  [[1, 1], true, [0, 0], ['0', '0']],
  [[0.04, 0.9, 0.3], false, [1, 13, 4], ['4', '90', '30']],
];
for (const [levels, off, lit, values] of VU) {
  test(`vuMeter ${JSON.stringify(levels)} off=${off}`, () => {
    const el = vuMeter({ levels, off });
    const bars = [...el.querySelectorAll('[role="meter"]')];
    assert.deepEqual(bars.map((b) => b.querySelectorAll('.is-lit').length), lit);
    assert.deepEqual(bars.map((b) => b.getAttribute('aria-valuenow')), values);
    assert.deepEqual(bars.map((b) => b.getAttribute('aria-label')), ['Canal L', 'Canal R', 'Canal 3'].slice(0, levels.length));
    assert.equal(el.classList.contains('is-off'), off);
    const segs = [...bars[0].children];
    assert.equal(segs.length, 14);
    assert.deepEqual(segs.map((s, i) => [i, s.classList.contains('is-high'), s.classList.contains('is-peak')])
      .filter(([, hi, pk]) => hi || pk).map(([i]) => i), [9, 10, 11, 12, 13]);
  });
}

test('sparkline of zeros is flat at the bottom; others span the box', () => {
  const flat = sparkline({ values: [0, 0, 0], label: 'Vistas', value: '0' });
  const svg = flat.querySelector('svg');
  assert.equal(svg.getAttribute('aria-label'), 'Vistas: 3 días, entre 0 y 0');
  assert.equal(svg.querySelector('polyline').getAttribute('points'), '4,28 60,28 116,28');
  assert.equal(svg.querySelector('path').getAttribute('d'), 'M116 28h.01');
  const rising = sparkline({ values: [2, 10, 6], label: 'Minutos', value: '18' });
  assert.equal(rising.querySelector('polyline').getAttribute('points'), '4,23.2 60,4 116,13.6');
  assert.equal(rising.querySelector('svg').getAttribute('aria-label'), 'Minutos: 3 días, entre 2 y 10');
  const one = sparkline({ values: [5], label: 'x', value: '5' });
  assert.equal(one.querySelector('polyline').getAttribute('points'), '4,4');
});
