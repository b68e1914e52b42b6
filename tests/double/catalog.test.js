import { test } from 'node:test';
import { createServiceDouble } from './index.js';
import * as catalog from './catalog.js';
import { assertCovered, makeVideo, newState, runTable } from './table.js';

const error = (code) => ({ error: code });
const TEMPLATE = { name: 'Noticiero', title: 'Noticias de la tarde', description: 'Resumen', tags: ['#Noticias', 'Radio'], galleryRows: ['row-2', 'row-2'], publishMode: 'schedule', schedule: { weekday: 5, time: '18:30' } };
const STORED = { id: /^tpl-/, name: 'Noticiero', title: 'Noticias de la tarde', description: 'Resumen', tags: ['Noticias', 'Radio'], galleryRows: ['row-2'], publishMode: 'schedule', schedule: { weekday: 5, time: '18:30' } };
const BARE = { id: /^tpl-/, name: 'Solo nombre', title: '', description: '', tags: [], galleryRows: [], publishMode: 'hidden', schedule: null };

test('catalogue routes (gallery rows, templates, tags): each request answers its status and body shape', async (t) => {
  const double = createServiceDouble({ templateLimit: 2 });
  double.createUser({ email: 'vera@mirelo.test', name: 'Vera', apps: [{ slug: 'radio-sur', role: 'viewer' }] });
  double.createApp({ slug: 'sin-galeria', galleryRows: null, templatesEnabled: false }).grant('ana@mirelo.test', 'owner');
  const state = newState({ token: double.issueToken(), viewer: double.issueToken('vera@mirelo.test') });
  await makeVideo(double, 'radio-sur', { tags: ['Radio', 'Noticias'] });
  await makeVideo(double, 'radio-sur', { tags: ['noticias', 'Ámbar'] });
  await makeVideo(double, 'sin-galeria', { tags: ['Otra'] });
  const tpl = (s, id = s.tid) => `/apps/radio-sur/templates/${id}`;

  const rows = [
    { name: 'gallery rows', req: ['GET', '/apps/radio-sur/gallery-rows'], status: 200, body: { rows: [{ id: 'row-1', title: 'Destacados' }, { id: 'row-2', title: 'Noticias' }] } },
    { name: 'gallery rows of an app without a gallery', req: ['GET', '/apps/sin-galeria/gallery-rows'], status: 404, body: error('no_gallery') },
    { name: 'gallery rows of an unknown app', req: ['GET', '/apps/ajena/gallery-rows'], status: 404, body: error('app_not_found') },
    { name: 'tags, most used first, then by name', req: ['GET', '/apps/radio-sur/tags'], status: 200, body: { tags: [{ tag: 'Noticias', count: 2 }, { tag: 'Ámbar', count: 1 }, { tag: 'Radio', count: 1 }] } },
    { name: 'tags of another app stay apart', req: ['GET', '/apps/sin-galeria/tags'], status: 200, body: { tags: [{ tag: 'Otra', count: 1 }] } },
    { name: 'no templates yet', req: ['GET', '/apps/radio-sur/templates'], status: 200, body: { templates: [] } },
    { name: 'templates where the app has them off', req: ['GET', '/apps/sin-galeria/templates'], status: 403, body: error('templates_disabled') },
    { name: 'create', req: ['POST', '/apps/radio-sur/templates', TEMPLATE], status: 201, body: STORED, then: (r, s) => { s.tid = r.data.id; } },
    { name: 'create with a name only: the defaults', req: ['POST', '/apps/radio-sur/templates', { name: ' Solo nombre ', publishMode: 'later' }], status: 201, body: BARE, then: (r, s) => { s.bare = r.data.id; } },
    { name: 'create beyond the limit', req: ['POST', '/apps/radio-sur/templates', { name: 'Tercera' }], status: 409, body: error('limit') },
    { name: 'create without a name', req: ['POST', '/apps/radio-sur/templates', { name: ' ' }], status: 422, body: error('invalid_name') },
    { name: 'create with a bad schedule', req: ['POST', '/apps/radio-sur/templates', { ...TEMPLATE, schedule: { weekday: 7, time: '18:30' } }], status: 422, body: error('invalid_schedule') },
    { name: 'create with a blank tag', req: ['POST', '/apps/radio-sur/templates', { ...TEMPLATE, tags: ['#'] }], status: 422, body: error('invalid_tags') },
    { name: 'create as a viewer', token: (s) => s.viewer, req: ['POST', '/apps/radio-sur/templates', TEMPLATE], status: 403, body: error('forbidden') },
    { name: 'the list', req: ['GET', '/apps/radio-sur/templates'], status: 200, body: { templates: [STORED, BARE] } },
    { name: 'change one', req: (s) => ['PATCH', tpl(s), { name: 'Matinal', publishMode: 'now' }], status: 200, body: { ...BARE, name: 'Matinal', publishMode: 'now' } },
    { name: 'change one that does not exist', req: (s) => ['PATCH', tpl(s, 'tpl-0'), { name: 'X' }], status: 404, body: error('not_found') },
    { name: 'change with a bad title', req: (s) => ['PATCH', tpl(s), { name: 'X', title: 'x'.repeat(121) }], status: 422, body: error('invalid_title') },
    { name: 'delete one', req: (s) => ['DELETE', tpl(s)], status: 204, body: '' },
    { name: 'delete it again', req: (s) => ['DELETE', tpl(s)], status: 404, body: error('not_found') },
    { name: 'one left', req: ['GET', '/apps/radio-sur/templates'], status: 200, body: { templates: [BARE] } },
  ];
  await runTable(t, double, state, rows);
  assertCovered(catalog, state.hits);
});
