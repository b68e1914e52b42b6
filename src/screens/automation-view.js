// The "Automático" screen: the watched folders of every app and the chosen
// app's data templates, with the template form. It is rebuilt only when what
// it shows changes, so an open pick list or a half-filled form survives the
// repaints that every state event asks for.

import { MAX_DESCRIPTION, MAX_TITLE } from '../core/job-fields.js';
import { zoneName } from '../core/schedule.js';
import { MAX_TEMPLATE_NAME, WEEKDAYS, templateProblem } from '../core/templates.js';
import { createTagInput } from '../widgets/tag-input.js';
import { templateOptions } from '../widgets/template-options.js';
import { createTimeSelect } from '../widgets/time-select.js';
import { errorText, guard, notice } from '../widgets/ui.js';
import { button } from '../ui/button.js';
import { card } from '../ui/card.js';
import { h, uid } from '../ui/dom.js';
import { field } from '../ui/field.js';
import { selectBox } from '../ui/select.js';
import { statusPill } from '../ui/status-pill.js';
import { chipToggle } from '../ui/tag-chips.js';

// The template pick list is shared with the uploads panel; it is offered from this screen too.
export { templateOptions } from '../widgets/template-options.js';

export const CONFIRM_MS = 4000;
const NO_TEMPLATE = 'Sin plantilla (queda oculto)';
const PUBLISH_CHOICES = [
  ['hidden', 'Dejar oculto'],
  ['now', 'Publicar al terminar'],
  ['schedule', 'Programar'],
];

// A status pill that says the card's own word.
function pill(status, word) {
  const made = statusPill({ status });
  const label = [...made.children].find((child) => child.tagName === 'SPAN');
  if (label) label.textContent = word;
  return made;
}

// A ghost button that asks for a second click within CONFIRM_MS before it acts.
function confirmButton(label, action) {
  let timer = null;
  const made = button({
    label,
    variant: 'ghost',
    size: 'sm',
    onClick: () => guard(async () => {
      const text = made.querySelector('.ds-btn-label');
      if (timer === null) {
        text.textContent = `¿${label}? Pulsa otra vez`;
        timer = setTimeout(() => {
          timer = null;
          text.textContent = label;
        }, CONFIRM_MS);
        return;
      }
      clearTimeout(timer);
      timer = null;
      text.textContent = label;
      await action();
    }),
  });
  return made;
}

function folderPill(folders) {
  if (!folders.length) return pill('hidden', 'Sin carpetas');
  const watching = folders.filter((folder) => !folder.paused).length;
  if (!watching) return pill('hidden', 'Pausada');
  return pill('ready', watching === folders.length ? 'Activa' : `${watching} de ${folders.length} activas`);
}

function templatePill(templates) {
  const n = templates.length;
  if (!n) return pill('hidden', 'Sin plantillas');
  return pill('ready', `${n} ${n === 1 ? 'lista' : 'listas'}`);
}

// The app's name as the person's list has it, or its slug.
const appName = (studio, slug) => studio.state.apps.find((app) => app?.slug === slug)?.name || slug;

// The watched folders' card: each folder with its app, state, template and actions.
function createFoldersCard(studio) {
  const pillBox = h('span', { class: 'auto-pill' });
  const list = h('ul', { class: 'auto-list', 'aria-label': 'Carpetas vigiladas' });
  const addButton = button({
    label: 'Vigilar una carpeta',
    size: 'sm',
    onClick: () => guard(() => studio.folders.add()),
  });
  const el = card({
    title: 'Carpetas vigiladas',
    actions: pillBox,
    class: 'auto-card folders-card',
    children: [
      h('p', { class: 'auto-intro' },
        'Studio sube solo los videos que lleguen desde ahora, cuando llevan 30 segundos sin cambiar. Tiene que estar abierto. No mueve ni borra tus archivos.'),
      list,
      h('div', { class: 'auto-actions' }, addButton),
    ],
  });

  function folderRow(folder, templates) {
    const meta = `Sube a ${appName(studio, folder.appSlug)} · ${folder.paused ? 'En pausa' : 'Vigilando'}${
      folder.lastFile ? ` · último: ${folder.lastFile}` : ''}`;
    let pick = null;
    if (Array.isArray(templates)) {
      const select = h('select', {
        class: 'ds-input ds-select',
        'aria-label': 'Plantilla de la carpeta',
        onChange: () => guard(() => studio.folders.update(folder.id, { templateId: select.value })),
      });
      templateOptions(select, templates, folder.templateId, NO_TEMPLATE);
      pick = selectBox(select);
    }
    return h('li', { class: 'auto-row', 'data-id': folder.id },
      h('div', { class: 'auto-row-text' },
        h('strong', { class: 'auto-path' }, folder.path),
        h('span', { class: 'auto-meta' }, meta),
        folder.error ? h('span', { class: 'auto-error', role: 'status' }, folder.error) : null),
      h('div', { class: 'auto-row-actions' },
        pick,
        button({
          label: folder.paused ? 'Seguir' : 'Pausar',
          size: 'sm',
          onClick: () => guard(() => studio.folders.update(folder.id, { paused: !folder.paused })),
        }),
        confirmButton('Dejar de vigilar', () => studio.folders.remove(folder.id))));
  }

  // `perApp`: each folder's app's templates (null when they could not be read).
  function paint(folders, perApp) {
    pillBox.replaceChildren(folderPill(folders));
    list.replaceChildren(...folders.map((folder) => folderRow(folder, perApp[folder.appSlug])));
    list.hidden = folders.length === 0;
  }

  return { el, paint };
}

// The template form, new or editing one: its fields from the template and the app's flags and
// rows, saved through the hub. `onShown(open)` tells the card whether the form shows.
function createTemplateForm(studio, { onShown }) {
  const nameInput = h('input', { type: 'text', class: 'ds-input', maxlength: MAX_TEMPLATE_NAME, required: true });
  const titleInput = h('input', { type: 'text', class: 'ds-input', maxlength: MAX_TITLE, placeholder: 'Culto del {fecha}' });
  const descriptionInput = h('textarea', { class: 'ds-input ds-textarea', rows: 3, maxlength: MAX_DESCRIPTION });
  const tags = createTagInput();
  const rowChips = h('div', { class: 'ds-chips' });
  const rowsBlock = h('fieldset', { class: 'gallery-picker' }, h('legend', {}, 'Mostrar en la TV'), rowChips);
  const publishSelect = h('select', { class: 'ds-input ds-select' },
    PUBLISH_CHOICES.map(([value, text]) => h('option', { value }, text)));
  const daySelect = h('select', { class: 'ds-input ds-select', 'aria-label': 'Día de publicación' },
    WEEKDAYS.map((day, i) => h('option', { value: String(i) }, `El próximo ${day}`)));
  const time = createTimeSelect({ label: 'Hora de publicación' });
  const whenLine = h('div', { class: 'auto-when', hidden: true }, selectBox(daySelect), time.el);
  const saveButton = button({ label: 'Guardar plantilla', variant: 'primary', size: 'sm', type: 'submit' });
  const cancelButton = button({ label: 'Cancelar', variant: 'ghost', size: 'sm', onClick: () => close() });
  const publishField = field({ label: 'Publicación', control: publishSelect });
  selectBox(publishSelect);
  const formTitle = h('h3', { class: 'auto-form-title', id: uid('tarjeta') }, 'Nueva plantilla');
  const el = h('form', { class: 'auto-form', hidden: true, 'aria-labelledby': formTitle.id, novalidate: true },
    formTitle,
    field({ label: 'Nombre de la plantilla', control: nameInput }),
    field({ label: 'Título del video · usa {fecha} y {archivo}', control: titleInput }),
    field({ label: 'Descripción', control: descriptionInput }),
    tags.el,
    rowsBlock,
    publishField,
    whenLine,
    h('div', { class: 'auto-actions' }, saveButton, cancelButton));

  let editing = null;
  const showWhen = () => {
    whenLine.hidden = publishSelect.value !== 'schedule';
  };
  publishSelect.addEventListener('change', showWhen);

  async function open(template) {
    const slug = studio.state.appSlug;
    let rows = studio.galleries?.get(slug);
    if (rows === undefined) rows = await studio.loadGalleries(slug);
    rows = Array.isArray(rows) ? rows : [];
    editing = template?.id ?? null;
    formTitle.textContent = template ? 'Editar plantilla' : 'Nueva plantilla';
    nameInput.value = template?.name ?? '';
    titleInput.value = template?.title ?? '';
    descriptionInput.value = template?.description ?? '';
    tags.el.hidden = !studio.tagsEnabled(slug);
    tags.set(Array.isArray(template?.tags) ? template.tags : []);
    const wanted = Array.isArray(template?.galleryRows) ? template.galleryRows : [];
    rowsBlock.hidden = rows.length === 0;
    rowChips.replaceChildren(...rows.map((row) => {
      const chip = chipToggle({ label: row.title, pressed: wanted.includes(row.id) });
      chip.dataset.row = row.id;
      return chip;
    }));
    const canSchedule = studio.enabled(slug, 'scheduleEnabled');
    const scheduleOption = publishSelect.querySelector('option[value="schedule"]');
    scheduleOption.hidden = !canSchedule;
    scheduleOption.disabled = !canSchedule;
    publishSelect.value = template?.publishMode ?? 'hidden';
    daySelect.value = String(template?.schedule?.weekday ?? 0);
    time.value = template?.schedule?.time ?? '10:00';
    showWhen();
    el.hidden = false;
    onShown(true);
    nameInput.focus();
  }

  function close() {
    el.hidden = true;
    onShown(false);
    editing = null;
  }

  el.addEventListener('submit', (event) => {
    event.preventDefault();
    guard(async () => {
      tags.commit();
      saveButton.disabled = true;
      try {
        await studio.saveTemplate(studio.state.appSlug, {
          name: nameInput.value,
          title: titleInput.value,
          description: descriptionInput.value,
          tags: tags.el.hidden ? [] : tags.value,
          galleryRows: [...rowChips.querySelectorAll('[aria-pressed="true"]')].map((chip) => chip.dataset.row),
          publishMode: publishSelect.value,
          schedule: { weekday: Number(daySelect.value), time: time.value },
        }, editing);
        close();
      } finally {
        saveButton.disabled = false;
      }
    });
  });

  return { el, open, close };
}

// The templates' card: the app's templates with what each does, "Nueva plantilla" and the form.
function createTemplatesCard(studio) {
  const pillBox = h('span', { class: 'auto-pill' });
  const intro = h('p', { class: 'auto-intro' },
    'Una plantilla rellena título, descripción, etiquetas, filas de la TV y publicación de una vez.');
  const list = h('ul', { class: 'auto-list', 'aria-label': 'Plantillas' });
  const newButton = button({
    label: 'Nueva plantilla',
    size: 'sm',
    onClick: () => guard(() => form.open(null)),
  });
  const form = createTemplateForm(studio, { onShown: (shown) => { newButton.hidden = shown; } });
  const el = card({
    title: 'Plantillas',
    actions: pillBox,
    class: 'auto-card templates-card',
    children: [intro, list, h('div', { class: 'auto-actions' }, newButton), form.el],
  });

  function publishingText(template, slug) {
    if (template.publishMode === 'schedule' && template.schedule) {
      const { weekday, time: at } = template.schedule;
      return `Se publica el ${WEEKDAYS[weekday] ?? weekday} a las ${at} · ${zoneName(studio.zone(slug))}`;
    }
    if (template.publishMode === 'now') return 'Se publica al terminar';
    return 'Queda oculto';
  }

  function templateRow(template, slug) {
    const detail = [template.title, publishingText(template, slug)].filter(Boolean).join(' · ');
    const problem = templateProblem(template);
    return h('li', { class: 'auto-row', 'data-id': template.id },
      h('div', { class: 'auto-row-text' },
        h('strong', {}, template.name),
        h('span', { class: 'auto-meta' }, detail),
        problem ? h('span', { class: 'auto-error', role: 'status' }, problem) : null),
      h('div', { class: 'auto-row-actions' },
        button({ label: 'Editar', size: 'sm', onClick: () => guard(() => form.open(template)) }),
        confirmButton('Eliminar', () => studio.deleteTemplate(slug, template.id))));
  }

  // `own`: the app's templates, or null when they could not be read (the card hides).
  function paint(own, slug) {
    el.hidden = own === null;
    const templates = Array.isArray(own) ? own : [];
    intro.hidden = templates.length > 0;
    pillBox.replaceChildren(templatePill(templates));
    list.replaceChildren(...templates.map((template) => templateRow(template, slug)));
    list.hidden = templates.length === 0;
  }

  return { el, paint, closeForm: form.close };
}

/**
 * Builds the screen into `root` (the page's `#tab-auto`); `render()` repaints it
 * from the state hub and never throws: a failure goes to the alert line, and
 * the line is never cleared by a repaint.
 */
export function setupAutomation({ studio, root = document.getElementById('tab-auto') } = {}) {
  const folders = createFoldersCard(studio);
  const templates = createTemplatesCard(studio);
  root.replaceChildren(
    h('div', { class: 'auto-head' }, h('h1', {}, 'Automático')),
    h('div', { class: 'auto-cols' }, folders.el, templates.el));

  let painted = null;
  let paintedSlug = null;
  const templatesOf = (slug) => Promise.resolve()
    .then(() => studio.templates(slug))
    .catch(() => null);

  async function paint() {
    const slug = studio.state.appSlug;
    if (root.hidden || !slug || !studio.signedIn) return;
    const list = Array.isArray(studio.folders?.list) ? studio.folders.list.filter(Boolean) : [];
    const own = await templatesOf(slug);
    const perApp = {};
    for (const appSlug of new Set(list.map((folder) => folder.appSlug))) {
      perApp[appSlug] = appSlug === slug ? own : await templatesOf(appSlug);
    }
    const key = JSON.stringify([
      slug,
      own,
      list.map(({ handled, ...rest }) => rest),
      perApp,
      list.map((folder) => appName(studio, folder.appSlug)),
    ]);
    if (key === painted) return;
    if (paintedSlug !== slug) templates.closeForm();
    painted = key;
    paintedSlug = slug;
    folders.paint(list, perApp);
    templates.paint(own, slug);
  }

  async function render() {
    try {
      await paint();
    } catch (err) {
      if (err?.name === 'AbortError') return;
      notice(errorText(err));
    }
  }

  return { render };
}
