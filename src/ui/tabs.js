import { arrowKeys, h, uid } from './dom.js';

/** A tab list and one panel per item; member `show(index)`. */
export function tabs({ label, items = [], current = 0, onShow } = {}) {
  const list = h('div', { class: 'ds-tabs', role: 'tablist', 'aria-label': label });
  const tabButtons = [];
  const panels = [];
  items.forEach((item, i) => {
    const tabId = uid('pestana');
    const panelId = uid('panel');
    const tab = h('button', {
      type: 'button', role: 'tab', class: 'ds-tab', id: tabId, 'aria-controls': panelId,
      onClick: () => show(i),
    }, item.label);
    const panel = h('div', {
      class: 'ds-tabpanel', role: 'tabpanel', id: panelId, tabindex: '0', 'aria-labelledby': tabId,
    }, item.content);
    tabButtons.push(tab);
    panels.push(panel);
    list.append(tab);
  });

  function show(index) {
    tabButtons.forEach((tab, i) => {
      tab.setAttribute('aria-selected', i === index ? 'true' : 'false');
      tab.tabIndex = i === index ? 0 : -1;
    });
    panels.forEach((panel, i) => { panel.hidden = i !== index; });
    onShow?.(index);
  }

  list.addEventListener('keydown', (event) => {
    arrowKeys(event, tabButtons, { onMove: (tab) => show(tabButtons.indexOf(tab)) });
  });

  const root = h('div', {}, list, panels);
  root.show = show;
  show(current);
  return root;
}
