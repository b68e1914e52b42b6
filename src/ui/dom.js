// Element builders shared by the UI kit and the screens. Text is always set as
// text, never parsed as markup.

const SVG_NS = 'http://www.w3.org/2000/svg';

// Tags that only exist as SVG elements. Created in the SVG namespace, and their
// props always become attributes: SVG geometry properties are read-only
// animated values, so assigning `width` or `viewBox` as a property fails.
const SVG_TAGS = new Set([
  'svg', 'g', 'defs', 'symbol', 'use', 'path', 'polyline', 'polygon', 'line',
  'circle', 'ellipse', 'rect', 'text', 'tspan', 'clipPath', 'mask', 'pattern',
  'marker', 'linearGradient', 'radialGradient', 'stop',
]);

let counter = 0;

/** A page-unique id: `prefix-N`, one counter for every prefix. */
export function uid(prefix = 'ds') {
  counter += 1;
  return `${prefix}-${counter}`;
}

function append(el, children) {
  for (const child of children) {
    if (child === undefined || child === null || child === false) continue;
    if (Array.isArray(child)) append(el, child);
    else if (typeof child === 'object' && typeof child.nodeType === 'number') el.append(child);
    else el.append(String(child));
  }
}

/**
 * Builds one element: `h('button', { class: 'x', onClick }, 'Texto')`.
 * Props are applied in order: skipped when undefined, null or false; `on*`
 * with a function adds a listener; `class` sets the class attribute; an
 * existing element property with a non-text value is assigned; anything else
 * becomes an attribute (true gives an empty value).
 */
export function h(tag, props = {}, ...children) {
  const svg = SVG_TAGS.has(tag);
  const el = svg ? document.createElementNS(SVG_NS, tag) : document.createElement(tag);
  for (const [name, value] of Object.entries(props ?? {})) {
    if (value === undefined || value === null || value === false) continue;
    if (name.length > 2 && name.startsWith('on') && typeof value === 'function') {
      el.addEventListener(name.slice(2).toLowerCase(), value);
    } else if (name === 'class') {
      el.setAttribute('class', String(value));
    } else if (!svg && name in el && typeof value !== 'string') {
      el[name] = value;
    } else {
      el.setAttribute(name, value === true ? '' : String(value));
    }
  }
  append(el, children);
  return el;
}

// Writers that touch an element only when its value changes, so repaints leave the caret, the
// selection and the engine's layout alone.

/** The element's text; null and undefined write nothing (''). */
export function setText(el, text) {
  const next = text === null || text === undefined ? '' : String(text);
  if (el.textContent !== next) el.textContent = next;
}

// A number and the unit after it: a size ("167 MB", "1,5 GB", "2 MB/s") or a percentage.
const MEASURE = /\d+(?:[.,]\d+)? (?:[KMGT]B(?:\/s)?|%)(?![\p{L}\d])/gu;

/**
 * The element's text with each measure in a box that does not wrap, so a line never ends
 * between "167" and "MB". The text read stays the same; written only when it changes.
 */
export function setMeasuredText(el, text) {
  const next = text === null || text === undefined ? '' : String(text);
  if (el.textContent === next) return;
  const parts = [];
  let at = 0;
  for (const match of next.matchAll(MEASURE)) {
    parts.push(next.slice(at, match.index), h('span', { class: 'ds-unbroken' }, match[0]));
    at = match.index + match[0].length;
  }
  parts.push(next.slice(at));
  el.replaceChildren(...parts.filter((part) => part !== ''));
}

export function setHidden(el, hidden) {
  if (el.hidden !== Boolean(hidden)) el.hidden = Boolean(hidden);
}

/** The attribute's value; null removes it. */
export function setAttr(el, name, value) {
  if (value === null) {
    if (el.hasAttribute(name)) el.removeAttribute(name);
  } else if (el.getAttribute(name) !== value) {
    el.setAttribute(name, value);
  }
}

export function setData(el, name, value) {
  if (el.dataset[name] !== value) el.dataset[name] = value;
}

/**
 * Roving focus among sibling controls: arrows move back and next (wrapping),
 * Home and End go to the ends. Disabled items are skipped; an event that does
 * not come from one of the items is left alone.
 */
export function arrowKeys(event, items, { vertical = false, onMove = () => {} } = {}) {
  const back = vertical ? 'ArrowUp' : 'ArrowLeft';
  const next = vertical ? 'ArrowDown' : 'ArrowRight';
  const enabled = Array.from(items).filter((item) => !item.disabled);
  const target = event.target;
  const current = target && typeof target.closest === 'function'
    ? target.closest('button, [role]')
    : null;
  const index = enabled.indexOf(current);
  if (index < 0) return;
  let pos;
  if (event.key === back) pos = index - 1;
  else if (event.key === next) pos = index + 1;
  else if (event.key === 'Home') pos = 0;
  else if (event.key === 'End') pos = enabled.length - 1;
  else return;
  event.preventDefault();
  const n = enabled.length;
  const item = enabled[((pos % n) + n) % n];
  item.focus();
  onMove(item);
}
