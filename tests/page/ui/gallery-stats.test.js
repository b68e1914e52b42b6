// The gallery's statistics mock-ups: the screen's own content on sample figures, inside the frame.
import { test, beforeEach, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import { installDom } from '../../support/dom.js';
import { render, ROUTES } from '../../../src/ds/gallery.js';
import { mockStats, mockStatsFallback, sampleReport } from '../../../src/ds/mock-stats.js';
import { TURNED_OFF } from '../../../src/screens/stats-view.js';

let cleanup;
beforeEach(() => { cleanup = installDom(); });
afterEach(() => cleanup());

test('the sample report is a month ending on a fixed day, with two days without views', () => {
  const report = sampleReport();
  assert.equal(report.series.length, 30);
  assert.deepEqual([report.series[0].day, report.series.at(-1).day], ['2026-02-28', '2026-03-29']);
  assert.equal(report.series.filter((p) => p.views === 0).length, 2);
  assert.equal(report.totals.views, report.series.reduce((n, p) => n + p.views, 0));
  assert.equal(sampleReport(7).series.length, 7);
});

test('the statistics mock-up marks its entry and changes its period in place', () => {
  const el = mockStats();
  document.body.append(el);
  assert.equal(el.querySelector('.ds-side-item[aria-current="page"]').dataset.tab, 'stats');
  assert.equal(el.querySelector('.stats-panel legend').textContent, 'Toda la app · últimos 30 días');
  assert.equal(el.querySelectorAll('.views-chart path.column').length, 28);
  assert.equal(el.querySelectorAll('.top-card tbody tr').length, 3);
  assert.equal(el.querySelector('.bandwidth-card .ds-usage-label').textContent, 'Usado este mes');
  el.querySelector('.stats-period [data-value="7"]').click();
  assert.equal(el.querySelector('.stats-panel legend').textContent, 'Toda la app · últimos 7 días');
  assert.equal(document.activeElement, el.querySelector('.stats-period [data-value="7"]'));
});

test('the fallback mock-up shows the usage figures and the note', () => {
  const el = mockStatsFallback();
  document.body.append(el);
  assert.deepEqual([...el.querySelectorAll('.ds-card-title')].map((t) => t.textContent),
    ['Minutos vistos', 'Videos', 'Ancho de banda del mes', 'Por video']);
  assert.ok([...el.querySelectorAll('.ds-field-help')].some((p) => p.textContent === TURNED_OFF));
  assert.equal(el.querySelector('.bandwidth-card .ds-usage-label').textContent, 'Usado de tu pack');
});

test('both mock-ups have their routes and are drawn with the app\'s sheets', () => {
  for (const route of ['estadisticas', 'estadisticas-uso']) {
    assert.ok(ROUTES.some(([id]) => id === route), route);
    location.hash = `#/ds/${route}`;
    render();
    assert.ok(document.querySelector('.stats-mock'), route);
    assert.equal(document.body.classList.contains('ds'), false, route);
    assert.deepEqual([...document.querySelectorAll('link[data-app-sheet]')].map((l) => l.dataset.appSheet),
      ['styles.css', 'shell.css', 'screens.css'], route);
  }
});
