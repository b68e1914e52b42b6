// Sharing: the share data rule, the share panel's paint and copy (with the clipboard refused),
// and the drawer's "Compartir" tab against the double (role, stale replies, retry, the switch).
import { test, beforeEach, afterEach } from 'node:test';
import assert from 'node:assert/strict';

import { shareData } from '../../src/core/library.js';
import { SHARE_TEXTS as T, createSharePanel } from '../../src/screens/library/share-panel.js';
import { DRAWER_TEXTS } from '../../src/screens/library/video-drawer.js';
import { installDom } from '../support/dom.js';
import { settle, setupDrawer } from '../support/video-drawer.js';

let cleanup;
beforeEach(() => {
  cleanup = installDom({ html: '<p id="notice" hidden></p>' });
});
afterEach(() => cleanup());

const RECORD = { enabled: true, available: true, published: true, encrypted: false, url: 'https://mirelo.test/v/1', embedCode: '<iframe src="x"></iframe>', m3u8: 'https://mirelo.test/m/1.m3u8' };
const LIST = { status: 'ready', published: true, encrypted: false, hlsUrl: 'https://mirelo.test/h/1.m3u8' };

test('shareData: the share record wins over the list fields, and only the service\'s addresses are shown', () => {
  const rows = [
    ['list only, published', LIST, { published: true, encrypted: false, enabled: true, complete: false, switchable: false, url: null, embedCode: null, m3u8: LIST.hlsUrl }],
    ['list only, still processing', { ...LIST, status: 'processing' }, { published: false, encrypted: false, enabled: true, complete: false, switchable: false, url: null, embedCode: null, m3u8: null }],
    ['list only, encrypted', { ...LIST, encrypted: true }, { published: true, encrypted: true, enabled: true, complete: false, switchable: false, url: null, embedCode: null, m3u8: null }],
    ['full record', { ...LIST, share: RECORD }, { published: true, encrypted: false, enabled: true, complete: true, switchable: true, url: RECORD.url, embedCode: RECORD.embedCode, m3u8: RECORD.m3u8 }],
    ['record switched off', { ...LIST, share: { ...RECORD, enabled: false } }, { published: true, encrypted: false, enabled: false, complete: true, switchable: true, url: null, embedCode: null, m3u8: RECORD.m3u8 }],
    ['record not available', { ...LIST, share: { ...RECORD, available: false } }, { published: true, encrypted: false, enabled: true, complete: true, switchable: false, url: RECORD.url, embedCode: RECORD.embedCode, m3u8: RECORD.m3u8 }],
    ['record says unpublished', { ...LIST, share: { ...RECORD, published: false } }, { published: false, encrypted: false, enabled: true, complete: true, switchable: true, url: null, embedCode: null, m3u8: null }],
    ['record says encrypted', { ...LIST, share: { ...RECORD, encrypted: true } }, { published: true, encrypted: true, enabled: true, complete: true, switchable: true, url: RECORD.url, embedCode: RECORD.embedCode, m3u8: null }],
    ['record without m3u8 beats hlsUrl', { ...LIST, share: { enabled: true } }, { published: true, encrypted: false, enabled: true, complete: true, switchable: true, url: null, embedCode: null, m3u8: null }],
  ];
  for (const [name, video, expected] of rows) assert.deepEqual(shareData(video), expected, name);
});

function panel() {
  const calls = { toggle: [], open: [], panel: 0 };
  const p = createSharePanel({
    onToggle: (on) => calls.toggle.push(on),
    onOpen: (url) => calls.open.push(url),
    onPanel: () => { calls.panel += 1; },
  });
  document.body.append(p.el);
  const texts = () => [...p.el.querySelectorAll('.share-text')].map((t) => t.textContent);
  const labels = () => [...p.el.querySelectorAll('.share-field .ds-field-label')].map((l) => l.textContent);
  const helps = () => [...p.el.querySelectorAll('.share-field .ds-field-help')].map((l) => l.textContent);
  return { ...p, calls, texts, labels, helps, sw: () => p.el.querySelector('.share-switch') };
}

test('paint: unpublished, encrypted without a record, switched off, and the whole record with the embed code as a value', () => {
  const p = panel();
  p.paint({ ...LIST, published: false, share: { ...RECORD, published: false } });
  assert.deepEqual([p.texts(), p.labels(), p.sw().disabled], [[T.unpublished], [], true]);

  p.paint({ ...LIST, encrypted: true });
  assert.equal(p.sw(), null, 'no switch without a record');
  assert.deepEqual([p.texts(), p.labels()], [[T.encrypted, T.notYet], []]);
  p.el.querySelector('.share-panel-link').click();
  assert.equal(p.calls.panel, 1);

  p.paint({ ...LIST, share: { ...RECORD, enabled: false } });
  assert.deepEqual([p.texts(), p.labels(), p.helps()], [[T.off], ['Enlace m3u8'], [T.m3u8Off]]);
  assert.deepEqual([p.sw().getAttribute('aria-checked'), p.sw().disabled], ['false', false]);
  assert.equal(p.el.querySelector('.ds-switch-help').textContent, T.helpOff);

  const embed = '<iframe src="https://mirelo.test/embed/1"></iframe><script>alert(1)</script>';
  p.paint({ ...LIST, share: { ...RECORD, embedCode: embed } });
  assert.deepEqual([p.texts(), p.labels(), p.helps()], [[], ['Enlace', 'Código para insertar', 'Enlace m3u8'], [T.embedHelp, T.m3u8On]]);
  assert.equal(p.el.querySelector('.ds-switch-help').textContent, T.helpOn);
  const code = p.el.querySelector('textarea.share-value');
  assert.deepEqual([code.value, code.getAttribute('rows'), code.readOnly, code.getAttribute('spellcheck'), code.children.length], [embed, '4', true, 'false', 0]);
  assert.equal(p.el.querySelector('iframe, script'), null, 'the code is text, never markup');
  assert.match(code.id, /^compartir-\d+$/);
  assert.deepEqual([...p.el.querySelectorAll('.share-field button')].map((b) => b.getAttribute('aria-label')),
    ['Copiar enlace', 'Abrir el enlace en el navegador', 'Copiar código para insertar', 'Copiar enlace m3u8']);
  p.el.querySelector('.share-open').click();
  assert.deepEqual(p.calls.open, [RECORD.url]);
  p.sw().click();
  assert.deepEqual(p.calls.toggle, [false]);

  p.message('Cargando…', document.createElement('button'));
  assert.deepEqual([p.sw(), p.texts(), p.el.querySelectorAll('.share-fields button').length], [null, ['Cargando…'], 1]);
});

test('copy: the clipboard first; when it refuses, the text is selected and the web view copies it, or the person is told', async () => {
  const cases = [
    { name: 'clipboard', clipboard: 'ok', exec: null, status: 'Copiado: Enlace.', selected: false },
    { name: 'refused, copy command works', clipboard: 'refuse', exec: true, status: 'Copiado: Enlace.', selected: true },
    { name: 'refused, copy command fails', clipboard: 'refuse', exec: false, status: T.copyFailed, selected: true },
    { name: 'no clipboard at all', clipboard: null, exec: false, status: T.copyFailed, selected: true },
  ];
  for (const c of cases) {
    const written = [];
    const execs = [];
    const clipboard = c.clipboard === null ? undefined : {
      writeText: async (text) => {
        if (c.clipboard === 'refuse') throw new DOMException('Not allowed', 'NotAllowedError');
        written.push(text);
      },
    };
    Object.defineProperty(navigator, 'clipboard', { value: clipboard, configurable: true });
    document.execCommand = (command) => { execs.push(command); return c.exec; };
    const p = panel();
    p.paint({ ...LIST, share: RECORD });
    const input = p.el.querySelector('input.share-value');
    p.el.querySelector('.share-field button').click();
    await settle();
    assert.equal(p.el.querySelector('.share-status').textContent, c.status, c.name);
    assert.deepEqual(written, c.clipboard === 'ok' ? [RECORD.url] : [], c.name);
    assert.deepEqual(execs, c.exec === null ? [] : ['copy'], c.name);
    assert.equal(document.activeElement === input, c.selected, c.name);
    if (c.selected) assert.deepEqual([input.selectionStart, input.selectionEnd], [0, RECORD.url.length], c.name);
    p.el.remove();
  }
});

test('the share tab asks the detail at every showing; a reply of an older request is dropped even when it comes last', async () => {
  const s = await setupDrawer({ videos: [{ title: 'Visible', published: true }] });
  const GET = 'GET /apps/:slug/videos/:id';
  await s.openOn();
  s.double.clearRequests();
  let calls = 0;
  const gate = s.double.faults.gate(GET, { match: () => { calls += 1; return calls === 1; } });
  s.tab('Compartir').click();
  await gate.waitForHeld(1);
  assert.equal(s.q('.share-panel .share-text').textContent, DRAWER_TEXTS.shareLoading);
  s.double.video(s.ids[0]).shareEnabled = false;
  s.tab('Detalles').click();
  s.tab('Compartir').click();
  await settle();
  assert.equal(s.q('.share-switch').getAttribute('aria-checked'), 'false');
  // The older request's reply now says "on": it must not paint over the newer one.
  s.double.video(s.ids[0]).shareEnabled = true;
  const reports = s.changes.length;
  gate.release();
  await settle();
  assert.equal(s.double.requestsFor(GET).length, 2);
  assert.equal(s.q('.share-switch').getAttribute('aria-checked'), 'false');
  assert.equal(s.changes.length, reports, 'nor reach the list');
});

test('a failed share request offers "Reintentar", which asks again', async () => {
  const s = await setupDrawer({ videos: [{ title: 'Visible', published: true }] });
  await s.openOn();
  s.double.faults.script('GET /apps/:slug/videos/:id', [{ status: 500 }]);
  s.tab('Compartir').click();
  await settle();
  assert.equal(s.q('.share-panel .share-text').textContent, DRAWER_TEXTS.shareFailed);
  assert.equal(s.el.open, true);
  assert.equal(s.errorLine().hidden, true);
  const retry = s.q('.share-panel .share-fields button');
  assert.equal(retry.textContent, 'Reintentar');
  retry.click();
  await settle();
  assert.equal(s.q('.share-switch').getAttribute('aria-checked'), 'true');
  assert.equal(s.q('.share-panel label').textContent, 'Enlace');
});

test('a viewer is told who can share and nothing is asked', async () => {
  const s = await setupDrawer({ videos: [{ title: 'Visible', published: true }] });
  s.studio.state.apps.find((app) => app.slug === 'radio-sur').role = 'viewer';
  await s.openOn();
  s.double.clearRequests();
  s.tab('Compartir').click();
  await settle();
  assert.equal(s.q('.share-panel .share-text').textContent, DRAWER_TEXTS.shareRole);
  assert.equal(s.q('.share-switch'), null);
  assert.deepEqual(s.double.requests, []);
});

test('the switch sends the new state, reloads and rebuilds itself; a refused change paints the real state back', async () => {
  const s = await setupDrawer({ videos: [{ title: 'Visible', published: true }] });
  await s.openOn();
  s.tab('Compartir').click();
  await settle();
  const first = s.q('.share-switch');
  first.click();
  await settle();
  assert.deepEqual(s.patches(), [{ share: false }]);
  assert.equal(s.double.video(s.ids[0]).shareEnabled, false);
  const second = s.q('.share-switch');
  assert.notEqual(second, first, 'a new switch');
  assert.deepEqual([second.getAttribute('aria-checked'), second.disabled], ['false', false]);
  assert.equal(s.q('.ds-switch-help').textContent, T.helpOff);
  assert.equal(s.el.querySelector('.share-panel label')?.textContent, 'Enlace m3u8');

  s.double.faults.script('PATCH /apps/:slug/videos/:id', [{ status: 500, message: 'Falla' }]);
  second.click();
  await settle();
  assert.equal(s.q('.share-switch').getAttribute('aria-checked'), 'false');
  assert.equal(s.errorLine().textContent, 'Falla');
  assert.equal(s.double.video(s.ids[0]).shareEnabled, false);
});
