// Small page helpers: lookup, the alert line of failed actions, the clock text of a length
// (kept in core/clock-text.js, which logic can import too) and a plain element builder.

export { duration } from '../core/clock-text.js';

/** First element under `root` matching `selector`, or null. */
export function $(selector, root = document) {
  return root.querySelector(selector);
}

/**
 * Writes the alert line. An empty or missing message hides it; this is the
 * only way the line is cleared.
 */
export function notice(message) {
  const line = document.getElementById('notice');
  if (!line) return;
  const text = message === null || message === undefined ? '' : String(message);
  line.textContent = text;
  line.hidden = text === '';
  if (text && typeof line.scrollIntoView === 'function') {
    line.scrollIntoView({ block: 'nearest', inline: 'nearest' });
  }
}

/** The text of a thrown error, whatever was thrown. */
export function errorText(err) {
  try {
    const message = err?.message;
    if (message !== undefined && message !== null && message !== '') return String(message);
    return String(err);
  } catch {
    // An error object without a usable text form must not break the wrapper.
    return 'Error';
  }
}

/**
 * Runs one user action: clears the alert line, awaits `fn` and shows its
 * failure in the line. A cancellation ("AbortError") is shown nowhere.
 * Always fulfils; the line is written before it does.
 */
export async function guard(fn) {
  notice('');
  try {
    await fn();
  } catch (err) {
    if (err?.name === 'AbortError') return;
    notice(errorText(err));
  }
}

/** A new element; the class only when non-empty, the text whenever given. */
export function element(tag, className, text) {
  const el = document.createElement(tag);
  if (className) el.className = className;
  if (text !== undefined) el.textContent = text === null ? '' : String(text);
  return el;
}
