// The "Datos del video" part of the selected job's side pane: title, description and tags,
// each edit handed to the hub's autosave at once, and the save status line.

import { MAX_DESCRIPTION, MAX_TITLE } from '../../core/job-fields.js';
import { createTagInput } from '../../widgets/tag-input.js';
import { guard } from '../../widgets/ui.js';
import { h, setText, uid } from '../../ui/dom.js';

const STATUS_TEXT = {
  '': '',
  saving: 'Guardando…',
  saved: 'Guardado ✓',
  pending: 'Guardado aquí; se envía al volver la conexión',
};

export function createDetailsPanel({ studio, id }) {
  const status = h('span', { class: 'save-state', role: 'status' });
  const chip = h('span', { class: 'chip encrypted', title: 'Los segmentos del video se suben cifrados.', hidden: true }, 'Cifrado');
  const title = h('input', { type: 'text', id: uid('campo'), maxlength: MAX_TITLE, required: true });
  const description = h('textarea', { id: uid('campo'), rows: 2, maxlength: MAX_DESCRIPTION });
  const counter = h('span', { class: 'counter muted small' });
  const tags = createTagInput({
    onChange: (list) => guard(() => studio.setDetails(id, { tags: list })),
  });

  const paintCounter = () => setText(counter, `${description.value.length} / ${MAX_DESCRIPTION}`);

  title.addEventListener('input', () => guard(() => studio.setDetails(id, { title: title.value })));
  description.addEventListener('input', () => {
    paintCounter();
    guard(() => studio.setDetails(id, { description: description.value }));
  });

  const el = h('aside', { class: 'details', 'aria-label': 'Datos del video' },
    h('div', { class: 'details-head' }, h('h2', {}, 'Datos del video'), chip, status),
    h('label', { class: 'field-label', for: title.id }, 'Título'),
    title,
    h('label', { class: 'field-label', for: description.id }, 'Descripción'),
    description,
    counter,
    tags.el);

  const focused = (control) => control.ownerDocument?.activeElement === control;

  function fill(control, text) {
    const value = String(text ?? '');
    if (!focused(control) && control.value !== value) control.value = value;
  }

  function updateStatus() {
    const state = studio.detailsStatus(id);
    if (status.dataset.state !== state) status.dataset.state = state;
    setText(status, state === 'error' ? studio.detailsError(id) : STATUS_TEXT[state] ?? '');
  }

  function update(job) {
    fill(title, job.title);
    fill(description, job.description);
    paintCounter();
    const slug = job.appSlug;
    const withTags = studio.tagsEnabled(slug);
    tags.el.hidden = !withTags;
    tags.set(Array.isArray(job.tags) ? job.tags : []);
    if (withTags) {
      const known = studio.tagLists.get(slug);
      if (known) {
        tags.suggest(known);
      } else {
        // One request however often the pane repaints.
        studio.tagLists.set(slug, []);
        studio.loadTags(slug).then((names) => tags.suggest(names), () => {});
      }
    }
    chip.hidden = !(job.encrypted || (job.status !== 'done' && !job.remote && studio.enabled(slug, 'encryptionEnabled')));
    updateStatus();
  }

  return { el, update, updateStatus };
}
