// Serves the page's files (src/) over loopback HTTP so that the component gallery can be opened
// in a plain browser: outside the window the page reports itself as a development setting, and
// "#/ds" opens the gallery instead of the application.
//
//   node scripts/gallery.js [port]      (port 0 picks a free one; default 8123)
import http from 'node:http';
import { readFile } from 'node:fs/promises';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const SRC = fileURLToPath(new URL('../src/', import.meta.url));

const TYPES = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.css': 'text/css; charset=utf-8',
  '.svg': 'image/svg+xml',
  '.png': 'image/png',
  '.ttf': 'font/ttf',
  '.txt': 'text/plain; charset=utf-8',
};

// The file under src/ that a request names, or null when it names anything outside it.
function fileOf(url) {
  let name;
  try {
    name = decodeURIComponent(new URL(url, 'http://127.0.0.1').pathname);
  } catch {
    return null;
  }
  if (name.includes('\0')) return null;
  if (name.endsWith('/')) name += 'index.html';
  const file = path.resolve(SRC, `.${name}`);
  return file.startsWith(SRC) ? file : null;
}

export async function startGalleryServer({ port = 8123 } = {}) {
  const server = http.createServer(async (request, response) => {
    const file = fileOf(request.url);
    if ((request.method !== 'GET' && request.method !== 'HEAD') || !file) {
      response.writeHead(404).end();
      return;
    }
    try {
      const body = await readFile(file);
      response.writeHead(200, {
        'content-type': TYPES[path.extname(file)] ?? 'application/octet-stream',
        'cache-control': 'no-store',
      });
      response.end(request.method === 'HEAD' ? undefined : body);
    } catch {
      response.writeHead(404).end();
    }
  });
  await new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen(port, '127.0.0.1', resolve);
  });
  return {
    address: `http://127.0.0.1:${server.address().port}/index.html#/ds`,
    close: () => new Promise((resolve) => server.close(resolve)),
  };
}

if (process.argv[1] && path.resolve(process.argv[1]) === fileURLToPath(import.meta.url)) {
  const port = process.argv[2] === undefined ? 8123 : Number(process.argv[2]);
  try {
    const { address } = await startGalleryServer({ port });
    console.log(`Galería de componentes: ${address}`);
    console.log('Ctrl+C para terminar.');
  } catch (err) {
    console.error(`No se pudo abrir la galería en el puerto ${port}: ${err.message}`);
    process.exit(1);
  }
}
