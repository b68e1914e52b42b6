import { h } from './dom.js';

export function table({ caption, columns = [], rows = [], emptyText = 'Sin datos todavía' } = {}) {
  const num = (col) => (col?.numeric ? 'is-num' : null);
  const head = h('thead', {}, h('tr', {},
    columns.map((col) => h('th', { scope: 'col', class: num(col) }, col.label))));
  const body = h('tbody', {});
  if (!rows.length) {
    body.append(h('tr', {}, h('td', { class: 'ds-table-empty', colspan: Math.max(1, columns.length) }, emptyText)));
  } else {
    for (const row of rows) {
      body.append(h('tr', {}, row.map((cell, i) => (i === 0
        ? h('th', { scope: 'row', class: num(columns[i]) }, cell)
        : h('td', { class: num(columns[i]) }, cell)))));
    }
  }
  return h('table', { class: 'ds-table' }, caption ? h('caption', {}, caption) : null, head, body);
}
