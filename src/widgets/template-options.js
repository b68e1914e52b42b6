// Fills a template pick list (the uploads panel's and each watched folder's).

import { h } from '../ui/dom.js';

// A first option `empty` (value ""), then one per template. The options are
// rebuilt only when the (id, name) pairs or `empty` change, so an open list is
// not disturbed by repaints; the chosen value is set on every call. A chosen
// id that is no longer listed leaves no option selected: showing the empty
// option instead would make choosing it no change, and its error impossible to clear.
export function templateOptions(select, templates, selected, empty) {
  const list = Array.isArray(templates) ? templates : [];
  const key = JSON.stringify([empty, ...list.map((item) => [item?.id, item?.name])]);
  if (select.dataset.templatesKey !== key) {
    select.replaceChildren(
      h('option', { value: '' }, empty),
      ...list.map((item) => h('option', { value: String(item?.id ?? '') }, String(item?.name ?? ''))),
    );
    select.dataset.templatesKey = key;
  }
  if (selected === null || selected === undefined || selected === '') {
    select.selectedIndex = 0;
    return;
  }
  const index = list.findIndex((item) => item?.id === selected);
  select.selectedIndex = index < 0 ? -1 : index + 1;
}
