// The page's own skeleton (the body of src/index.html) without its start-up script, for DOM
// tests of the shell and the composition root.
import { readFileSync } from 'node:fs';

export const PAGE_BODY = readFileSync(new URL('../../src/index.html', import.meta.url), 'utf8')
  .match(/<body>([\s\S]*)<\/body>/)[1]
  .replace(/<script[\s\S]*?<\/script>/g, '');
