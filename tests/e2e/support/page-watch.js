// What went wrong in the page while a test drove it: script errors, unhandled rejections and
// content-security-policy violations, recorded in the page from the moment of watching on.
// A reload forgets the record: watch again after one.

// Installs the recorder on a window (run in the page; passed as source).
const INSTALL_WATCH = `(target) => {
  if (target.__e2eTrouble) return target.__e2eTrouble;
  const trouble = [];
  const place = (file, line) => (file ? file + ':' + line : '');
  Object.defineProperty(target, '__e2eTrouble', { value: trouble });
  target.addEventListener('error', (event) => {
    trouble.push({ kind: 'error', text: String(event.message || event.error), at: place(event.filename, event.lineno) });
  });
  target.addEventListener('unhandledrejection', (event) => {
    const reason = event.reason;
    trouble.push({ kind: 'rejection', text: reason instanceof Error ? reason.message : String(reason) });
  });
  // Violations are fired at the element or the document and reach the window.
  target.addEventListener('securitypolicyviolation', (event) => {
    trouble.push({ kind: 'policy', text: event.effectiveDirective + ' ' + event.blockedURI, at: place(event.sourceFile, event.lineNumber) });
  });
  return trouble;
}`;

export async function watchPage(app) {
  await app.driver.executeScript(`(${INSTALL_WATCH})(window);`);
}

// The record so far, each entry as one line of text.
export async function pageTrouble(app) {
  const trouble = await app.driver.executeScript('return window.__e2eTrouble ?? null');
  if (trouble === null) throw new Error('the page is not watched (was it reloaded?)');
  return trouble.map(({ kind, text, at }) => `${kind}: ${text}${at ? ` (${at})` : ''}`);
}
