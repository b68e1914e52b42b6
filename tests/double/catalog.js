// An app's catalogue: gallery rows, templates and tags.
import { empty, fail, json, readJson } from './http.js';
import { cleanTag, MAX_DESCRIPTION, MAX_TAGS, MAX_TITLE } from './videos.js';

const MODES = ['hidden', 'now', 'schedule'];

function templateFrom(body) {
  const name = typeof body.name === 'string' ? body.name.trim() : '';
  if (!name || name.length > 60) fail(422, 'invalid_name');
  const title = body.title ?? '';
  if (typeof title !== 'string' || title.length > MAX_TITLE) fail(422, 'invalid_title');
  const description = body.description ?? '';
  if (typeof description !== 'string' || description.length > MAX_DESCRIPTION) fail(422, 'invalid_description');
  const tags = body.tags ?? [];
  if (!Array.isArray(tags) || tags.length > MAX_TAGS || tags.some((t) => typeof t !== 'string' || !cleanTag(t))) fail(422, 'invalid_tags');
  const rows = body.galleryRows ?? [];
  if (!Array.isArray(rows) || rows.some((r) => typeof r !== 'string')) fail(422, 'invalid_rows');
  const publishMode = MODES.includes(body.publishMode) ? body.publishMode : 'hidden';
  let schedule = null;
  if (publishMode === 'schedule') {
    const s = body.schedule;
    if (!s || !Number.isInteger(s.weekday) || s.weekday < 0 || s.weekday > 6
      || typeof s.time !== 'string' || !/^([01]\d|2[0-3]):[0-5]\d$/.test(s.time)) fail(422, 'invalid_schedule');
    schedule = { weekday: s.weekday, time: s.time };
  }
  return { name, title: title.trim(), description, tags: tags.map(cleanTag), galleryRows: [...new Set(rows)], publishMode, schedule };
}

export function register({ api }, store) {
  api.add('GET', '/apps/:slug/gallery-rows', (ctx) => {
    const { app } = store.access(ctx);
    if (!app.galleryRows) fail(404, 'no_gallery');
    return json(200, { rows: app.galleryRows.map(({ id, title }) => ({ id, title })) });
  });

  api.add('GET', '/apps/:slug/templates', (ctx) => {
    const { app } = store.access(ctx);
    if (!store.enabled(app, 'templatesEnabled')) fail(403, 'templates_disabled');
    return json(200, { templates: structuredClone(app.templates) });
  });

  api.add('POST', '/apps/:slug/templates', (ctx) => {
    const { app } = store.access(ctx, { write: true });
    if (!store.enabled(app, 'templatesEnabled')) fail(403, 'templates_disabled');
    const data = templateFrom(readJson(ctx.req));
    if (app.templates.length >= store.options.templateLimit) fail(409, 'limit');
    const template = { id: store.nextId('tpl'), ...data };
    app.templates.push(template);
    return json(201, template);
  });

  api.add('PATCH', '/apps/:slug/templates/:tid', (ctx) => {
    const { app } = store.access(ctx, { write: true });
    const template = app.templates.find((t) => t.id === ctx.params.tid) ?? fail(404, 'not_found');
    Object.assign(template, templateFrom(readJson(ctx.req)));
    return json(200, template);
  });

  api.add('DELETE', '/apps/:slug/templates/:tid', (ctx) => {
    const { app } = store.access(ctx, { write: true });
    const index = app.templates.findIndex((t) => t.id === ctx.params.tid);
    if (index < 0) fail(404, 'not_found');
    app.templates.splice(index, 1);
    return empty(204);
  });

  api.add('GET', '/apps/:slug/tags', (ctx) => {
    const { app } = store.access(ctx);
    const counts = new Map();
    for (const video of store.videos.values()) {
      if (video.slug !== app.slug) continue;
      for (const tag of video.tags) {
        const key = tag.toLocaleLowerCase('es');
        const entry = counts.get(key) ?? { tag, count: 0 };
        entry.count += 1;
        counts.set(key, entry);
      }
    }
    const tags = [...counts.values()].sort((a, b) => b.count - a.count || a.tag.localeCompare(b.tag, 'es'));
    return json(200, { tags });
  });
}
