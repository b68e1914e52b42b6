// The host's put_part for the fake platform (give it through `overrides`): the same guards and
// texts as the host, one byte range read from a real file on disk and sent to the service
// double's object storage in process.
//
//   const parts = createFakePutPart({ double });
//   createFakePlatform({ double, overrides: { putPart: parts.putPart } });
//
// parts.calls    [{url, filePath, offset, length}] every part that passed the checks, in order
// parts.hook     async (call) run before the part is read; throw to fail it
// parts.offline  true: every part fails as with no connection to storage

import { open } from 'node:fs/promises';

const EXTENSIONS = ['mp4', 'mov', 'm4v', 'mkv', 'avi', 'mpg', 'wmv', 'mts', 'webm', 'mpeg', 'm2ts'];
const MAX_PART = 134_217_728;

const cancelled = () => new DOMException('Cancelado', 'AbortError');

function extensionOf(path) {
  const name = String(path).split('/').pop();
  const dot = name.lastIndexOf('.');
  return dot > 0 ? name.slice(dot + 1).toLowerCase() : '';
}

async function readRange(filePath, offset, length) {
  const file = await open(filePath, 'r');
  try {
    const buffer = Buffer.alloc(length);
    const { bytesRead } = await file.read(buffer, 0, length, offset);
    if (bytesRead < length) throw new Error('El archivo original cambió mientras se subía');
    return buffer;
  } finally {
    await file.close();
  }
}

export function createFakePutPart({ double, storageDomain = 'storage.test' }) {
  const parts = { calls: [], hook: null, offline: false };

  async function transfer(call) {
    await parts.hook?.(call);
    const body = await readRange(call.filePath, call.offset, call.length);
    if (parts.offline) throw new Error('Sin conexión con el almacenamiento: Could not resolve host');
    let reply;
    try {
      reply = await double.handle({ method: 'PUT', url: call.url, headers: {}, body });
    } catch (err) {
      throw new Error(`Sin conexión con el almacenamiento: ${err?.code ?? err?.message ?? err}`);
    }
    const etag = reply.headers?.etag;
    return { status: reply.status, etag: typeof etag === 'string' && /^[\x20-\x7e\t]*$/.test(etag) ? etag : null };
  }

  parts.putPart = async ({ url, filePath, offset, length, signal } = {}) => {
    const address = new URL(url);
    if (
      address.protocol !== 'https:' ||
      !address.hostname.endsWith(`.${storageDomain}`) ||
      !address.pathname.includes('/originals/')
    ) {
      throw new Error('Dirección no permitida para el original');
    }
    if (!EXTENSIONS.includes(extensionOf(filePath)) || !(length >= 1 && length <= MAX_PART)) {
      throw new Error('Parte del original no válida');
    }
    if (signal?.aborted) throw cancelled();
    const call = { url, filePath, offset, length };
    parts.calls.push(call);
    let onAbort;
    const aborted = new Promise((_, reject) => {
      onAbort = () => reject(cancelled());
      signal?.addEventListener('abort', onAbort, { once: true });
    });
    aborted.catch(() => {});
    try {
      return await Promise.race([transfer(call), aborted]);
    } finally {
      signal?.removeEventListener('abort', onAbort);
    }
  };
  return parts;
}
