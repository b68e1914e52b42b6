import { test, beforeEach, afterEach, mock } from 'node:test';
import assert from 'node:assert/strict';
import { installDom } from '../../support/dom.js';
import { button } from '../../../src/ui/button.js';
import { ICONS } from '../../../src/ui/icons.js';
import { clock, player } from '../../../src/ui/player.js';
import { trimmer } from '../../../src/ui/trimmer.js';
import { videoList } from '../../../src/ui/video-list.js';
import { STATUSES, statusPill } from '../../../src/ui/status-pill.js';
import { showToast } from '../../../src/ui/toast.js';
import { table } from '../../../src/ui/table.js';
import { thumbnail } from '../../../src/ui/thumbnail.js';
import { fileDrop } from '../../../src/ui/file-drop.js';

let cleanup;
beforeEach(() => { cleanup = installDom(); });
afterEach(() => cleanup());

const pathOf = (el) => el.querySelector('svg path')?.getAttribute('d') ?? null;

test('button: loading shows a spinner instead of its icon, disables it and marks it busy', () => {
  const calls = [];
  const busy = button({ label: 'Subir', iconName: 'upload', size: 'sm', loading: true, onClick: () => calls.push(1) });
  assert.ok(busy.querySelector('.ds-spinner'));
  assert.equal(busy.querySelector('svg'), null);
  assert.equal(busy.disabled, true);
  assert.equal(busy.getAttribute('aria-busy'), 'true');
  for (const [size, px] of [['sm', '16'], ['md', '20'], ['lg', '20']]) {
    const el = button({ label: 'Subir', iconName: 'upload', size, variant: 'primary', class: 'extra', 'data-x': 'y' });
    assert.equal(el.className, `ds-btn ds-btn-primary ds-btn-${size} extra`);
    assert.equal(el.type, 'button');
    assert.equal(el.querySelector('svg').getAttribute('width'), px);
    assert.equal(el.dataset.x, 'y');
    assert.equal(el.disabled, false);
    assert.equal(el.hasAttribute('aria-busy'), false);
  }
});

for (const [sec, text] of [[3725, '1:02:05'], [754, '12:34'], [59.9, '0:59'], [3600, '1:00:00'], [-3, '0:00'], [0, '0:00']]) {
  test(`clock(${sec}) is ${text}`, () => assert.equal(clock(sec), text));
}

test('player: the slider rewrites the time and its value text', () => {
  const el = player({ duration: 3725, position: 754, playing: true });
  const slider = el.querySelector('input[type="range"]');
  assert.equal(el.querySelector('.ds-player-time').textContent, '12:34 / 1:02:05');
  assert.equal(el.querySelector('.ds-player-bar button').getAttribute('aria-label'), 'Pausar');
  slider.value = '61';
  slider.dispatchEvent(new Event('input'));
  assert.equal(el.querySelector('.ds-player-time').textContent, '1:01 / 1:02:05');
  assert.equal(slider.getAttribute('aria-valuetext'), '1:01');
  for (const options of [{ error: 'Mal' }, { loading: true }, { duration: 0 }]) {
    assert.equal(player({ duration: 60, ...options }).querySelector('input').disabled, true);
  }
});

test('player: a live signal shows no position slider and no time', () => {
  const el = player({ live: true, playing: true, badge: document.createElement('span') });
  assert.equal(el.querySelector('input'), null);
  assert.equal(el.querySelector('.ds-player-time'), null);
  assert.equal(el.querySelector('.ds-player-bar button').getAttribute('aria-label'), 'Pausar');
  assert.ok(el.querySelector('.ds-player-badge'));
});

test('trimmer: the start dragged past the end stops one second before it', () => {
  const el = trimmer({ duration: 2700, start: 60, end: 2640 });
  const [from, to] = el.querySelectorAll('input');
  assert.equal(el.querySelector('output').textContent, '1:00 – 44:00 · quedan 43:00');
  from.value = '2700';
  from.dispatchEvent(new Event('input'));
  assert.equal(from.value, '2639');
  assert.equal(from.getAttribute('aria-valuetext'), '43:59');
  assert.equal(el.querySelector('output').textContent, '43:59 – 44:00 · quedan 0:01');
  to.value = '0';
  to.dispatchEvent(new Event('input'));
  assert.equal(to.value, '2640');
});

for (const [view, kinds] of [['grid', ['video', 'line']], ['list', ['block', 'block']]]) {
  test(`videoList loading in ${view} view shows ${kinds.join(' and ')} placeholders`, () => {
    const el = videoList({ loading: true, view });
    assert.equal(el.getAttribute('role'), 'status');
    assert.equal(el.getAttribute('aria-label'), 'Cargando videos…');
    assert.deepEqual([...el.children].map((c) => c.className), kinds.map((k) => `ds-skeleton-${k}`));
  });
}

test('videoList: empty state, then items that report their id', () => {
  assert.equal(videoList({}).querySelector('h2').textContent, 'Todavía no hay videos');
  const opened = [];
  const videos = [
    { id: 'a', title: 'Culto', meta: '1:00 · hoy', duration: '1:00', status: 'ready', tone: 0 },
    { id: 'b', title: 'Estudio', meta: '2:00 · ayer', duration: '2:00', status: 'processing', tone: 1 },
  ];
  const el = videoList({ videos, view: 'grid', selected: 'b', onOpen: (id) => opened.push(id) });
  assert.equal(el.className, 'ds-videos is-grid');
  assert.equal(el.getAttribute('aria-label'), 'Videos');
  const items = [...el.querySelectorAll('.ds-video')];
  assert.deepEqual(items.map((b) => [b.dataset.id, b.getAttribute('aria-current')]), [['a', null], ['b', 'true']]);
  items[1].click();
  assert.deepEqual(opened, ['b']);
});

const SIGNS = {
  ready: ['ok', 'Listo', ICONS.check], published: ['ok', 'Publicado', ICONS.check],
  processing: ['info', 'Procesando', 'spinner'], scheduled: ['warn', 'Programado', ICONS.bell],
  hidden: ['neutral', 'Oculto', ICONS.pause], error: ['error', 'Con error', ICONS.alert], live: ['live', 'EN VIVO', 'dot'],
};
test('statusPill: every status carries its tone, word and sign', () => {
  assert.deepEqual(Object.keys(STATUSES), Object.keys(SIGNS));
  for (const [status, [tone, word, sign]] of Object.entries(SIGNS)) {
    const el = statusPill({ status });
    assert.equal(el.className, `ds-pill ds-pill-${tone}`);
    assert.equal(el.textContent, word);
    if (sign === 'spinner') assert.ok(el.querySelector('.ds-spinner'));
    else if (sign === 'dot') assert.ok(el.querySelector('.ds-dot'));
    else assert.equal(pathOf(el), sign);
  }
  assert.equal(statusPill({ status: 'live', detail: '01:12:44' }).querySelector('.ds-pill-detail').textContent, '01:12:44');
});

test('showToast removes its box after 6 s, except an error, which stays until closed', () => {
  mock.timers.enable({ apis: ['setTimeout'] });
  try {
    const host = document.createElement('div');
    const closed = [];
    const ok = showToast({ host, tone: 'ok', message: 'Listo' });
    const error = showToast({ host, tone: 'error', message: 'Falló', onClose: () => closed.push('error') });
    assert.equal(ok.getAttribute('role'), 'status');
    assert.equal(error.getAttribute('role'), 'alert');
    mock.timers.tick(5999);
    assert.equal(host.children.length, 2);
    mock.timers.tick(1);
    assert.deepEqual([...host.children], [error]);
    error.querySelector('button[aria-label="Cerrar aviso"]').click();
    assert.equal(host.children.length, 0);
    assert.deepEqual(closed, ['error']);
  } finally {
    mock.timers.reset();
  }
});

test('table: row headers, numeric columns and the empty row', () => {
  const columns = [{ label: 'Video' }, { label: 'Vistas', numeric: true }];
  const full = table({ caption: 'Más vistos', columns, rows: [['Culto', '1.240']] });
  assert.equal(full.querySelector('caption').textContent, 'Más vistos');
  assert.deepEqual([...full.querySelectorAll('thead th')].map((th) => [th.getAttribute('scope'), th.className]), [['col', ''], ['col', 'is-num']]);
  const cells = full.querySelector('tbody tr').children;
  assert.deepEqual([cells[0].localName, cells[0].getAttribute('scope'), cells[1].localName, cells[1].className], ['th', 'row', 'td', 'is-num']);
  const none = table({ caption: 'Países', columns, rows: [] });
  const cell = none.querySelector('tbody td');
  assert.deepEqual([cell.className, cell.getAttribute('colspan'), cell.textContent], ['ds-table-empty', '2', 'Sin datos todavía']);
});

test('thumbnail: a failed image becomes the film sign', () => {
  const el = thumbnail({ src: 'portada.jpg', duration: '4:05', tone: 4, loading: true });
  assert.equal(el.className, 'ds-thumb tone-1 is-loading');
  const img = el.querySelector('img');
  assert.deepEqual([img.getAttribute('loading'), img.getAttribute('referrerpolicy'), img.getAttribute('alt')], ['lazy', 'no-referrer', '']);
  img.dispatchEvent(new Event('error'));
  assert.equal(el.querySelector('img'), null);
  assert.equal(pathOf(el), ICONS.film);
  assert.equal(el.querySelector('.ds-thumb-time').textContent, '4:05');
});

for (const disabled of [false, true]) {
  test(`fileDrop ${disabled ? 'disabled ignores' : 'takes'} dropped files and always cancels the default`, () => {
    const got = [];
    const el = fileDrop({ disabled, onFiles: (files) => got.push(files) });
    const over = new Event('dragover', { cancelable: true });
    el.dispatchEvent(over);
    assert.equal(over.defaultPrevented, true);
    assert.equal(el.classList.contains('is-over'), !disabled);
    const drop = new Event('drop', { cancelable: true });
    drop.dataTransfer = { files: ['a.mp4'] };
    el.dispatchEvent(drop);
    assert.equal(drop.defaultPrevented, true);
    assert.equal(el.classList.contains('is-over'), false);
    assert.deepEqual(got, disabled ? [] : [['a.mp4']]);
    assert.equal(el.getAttribute('aria-disabled'), disabled ? 'true' : null);
  });
}
