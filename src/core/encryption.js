// HLS AES-128 for the segments of an encrypted video. The conversion writes plain files (the
// service gives the key only once the video exists), so each segment is encrypted in memory at
// the moment it is sent. The key lives only inside one upload call: it is never saved, logged or
// put into a message.

import { parseMediaPlaylist } from './hls.js';

export const KEY_SCHEME = 'mirelo-key://';

export const ENCRYPTION_MESSAGES = {
  badBlock: 'Mirelo entregó datos de cifrado que Studio no entiende. No se subió sin cifrar.',
  noSegments: 'Playlist sin segmentos',
  notEncryptable: (path) => `No se puede cifrar ${path}`,
};

const BLOCK = 16;
const KEY_TAG = '#EXT-X-KEY:';
const SEQUENCE = /^#EXT-X-MEDIA-SEQUENCE:(\d+)/;
const PLAYLIST = 'index.m3u8';

// The service's block, checked field by field; the message never repeats what was refused.
export function parseEncryption(block, videoId) {
  const ok =
    block !== null &&
    typeof block === 'object' &&
    block.method === 'AES-128' &&
    block.ivMode === 'sequence' &&
    typeof videoId === 'string' &&
    block.keyUri === `${KEY_SCHEME}${videoId}` &&
    typeof block.keyHex === 'string' &&
    /^[0-9a-fA-F]{32}$/.test(block.keyHex);
  if (!ok) throw new Error(ENCRYPTION_MESSAGES.badBlock);
  const key = new Uint8Array(BLOCK);
  for (let i = 0; i < BLOCK; i += 1) key[i] = parseInt(block.keyHex.slice(i * 2, i * 2 + 2), 16);
  return { uri: block.keyUri, key };
}

// One key line, right before the first segment; any older key line goes. No IV attribute: the
// media sequence number is the IV.
export function addKeyTag(playlist, uri) {
  const lines = String(playlist)
    .split('\n')
    .filter((line) => !line.startsWith(KEY_TAG));
  const first = lines.findIndex((line) => line.startsWith('#EXTINF:'));
  if (first < 0) throw new Error(ENCRYPTION_MESSAGES.noSegments);
  lines.splice(first, 0, `${KEY_TAG}METHOD=AES-128,URI="${uri}"`);
  return lines.join('\n');
}

export function segmentSequences(playlist) {
  const text = String(playlist);
  let first = 0;
  for (const line of text.split('\n')) {
    const match = SEQUENCE.exec(line.trim());
    if (match) {
      first = Number(match[1]);
      break;
    }
  }
  const sequences = new Map();
  parseMediaPlaylist(text).segments.forEach(({ uri }, index) => sequences.set(uri, first + index));
  return sequences;
}

// PKCS#7 always pads, by 1 to 16 bytes.
export function encryptedSize(bytes) {
  return bytes - (bytes % BLOCK) + BLOCK;
}

// The 128-bit big-endian form of the sequence number.
export function sequenceIv(sequence) {
  const iv = new Uint8Array(BLOCK);
  new DataView(iv.buffer).setBigUint64(8, BigInt(sequence));
  return iv;
}

// A key Web Crypto holds and never gives back (not extractable), made once per upload from the
// raw bytes, which the caller still zeroes when the upload ends.
export function importSegmentKey(key) {
  return globalThis.crypto.subtle.importKey('raw', key, { name: 'AES-CBC' }, false, ['encrypt']);
}

// `key` is the raw 16 bytes or a key from importSegmentKey; a whole upload passes the imported
// one, so no segment pays for an import.
export async function encryptSegment(bytes, key, sequence) {
  const { subtle } = globalThis.crypto;
  const cryptoKey = key instanceof Uint8Array ? await importSegmentKey(key) : key;
  const sealed = await subtle.encrypt({ name: 'AES-CBC', iv: sequenceIv(sequence) }, cryptoKey, bytes);
  return new Uint8Array(sealed);
}

// What an encrypted video sends: the rewritten playlists (made once, shared by both upload
// workers) and, for each segment, its sequence number; a segment is read and encrypted anew each
// time its body is asked for, so a retried send encrypts again and only two bodies exist at once.
export async function protectFiles({ platform, outDir, files, renditions, encryption }) {
  const playlists = new Map();
  const sequences = new Map();
  const folders = renditions.map(({ name }) => `${name}/`);
  for (const { name } of renditions) {
    const text = addKeyTag(await platform.readText(`${outDir}/${name}/${PLAYLIST}`), encryption.uri);
    playlists.set(`${name}/${PLAYLIST}`, new TextEncoder().encode(text));
    for (const [uri, sequence] of segmentSequences(text)) sequences.set(`${name}/${uri}`, sequence);
  }

  const wire = files.map((file) => {
    if (playlists.has(file.path)) return { ...file, size: playlists.get(file.path).length };
    if (sequences.has(file.path)) return { ...file, size: encryptedSize(file.size) };
    // Nothing of a rendition may leave in the clear.
    if (folders.some((folder) => file.path.startsWith(folder))) throw new Error(ENCRYPTION_MESSAGES.notEncryptable(file.path));
    return { ...file };
  });

  // Imported at the first segment sent, then shared by every segment and both workers.
  let cryptoKey = null;
  async function body(path) {
    if (playlists.has(path)) return playlists.get(path);
    if (!sequences.has(path)) return null;
    cryptoKey ??= importSegmentKey(encryption.key);
    // The read and the import run side by side; a failed import is tried again at the next send.
    const [plain, key] = await Promise.all([
      platform.readSegment(`${outDir}/${path}`),
      cryptoKey.catch((error) => {
        cryptoKey = null;
        throw error;
      }),
    ]);
    return encryptSegment(plain, key, sequences.get(path));
  }

  return { files: wire, body };
}
