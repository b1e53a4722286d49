// SPDX-License-Identifier: BSD-2-Clause
// orba: read ORBA archives in the browser and in Node. The reader library
// runs as WebAssembly; this module gives it sources (memory, Blob/File,
// HTTP ranges) and a promise-based API.
import createOrbaModule from './orba-wasm.js';
import { MemorySource, BlobSource, HttpSource } from './sources.js';

export { MemorySource, BlobSource, HttpSource };

const OPEN_NO_SIGNATURE_CHECK = 0x4000;
const CACHE_CHUNKS = 8; // 64 KiB chunk buffers per archive: 512 KiB at most

/** An error of the reader: `code` names it, `message` is the reader's text. */
export class OrbaError extends Error {
  constructor(code, message) {
    super(message);
    this.name = 'OrbaError';
    this.code = code;
  }
}

// The names of the reader's failures, from the messages it logs.
const MESSAGE_NAMES = [
  [/changed after the signature check/, 'ARCHIVE_CHANGED'],
  [/cannot allocate|out of memory/, 'NO_MEMORY'],
  [/cannot (seek|read)|short read|past the end|HTTP 416/, 'TRUNCATED'],
  [/digital signature/, 'BAD_SIGNATURE'],
  [/corrupt|crc|cannot (unpack|decompress)/i, 'DAMAGED'],
];
function errorName(message, fallback) {
  for (const [re, name] of MESSAGE_NAMES) if (re.test(message)) return name;
  return fallback;
}

// The reader's message, with the source's own reason when a read of it failed.
// A source that failed (HTTP error, no ranges) is SOURCE_FAILED; one that
// ran out of bytes is the reader's TRUNCATED.
function failure(M, src, fallback, code) {
  const msg = M.UTF8ToString(M._wo_error()) || fallback;
  const e = src.lastError;
  if (!e) return new OrbaError(errorName(msg, code), msg);
  return new OrbaError(e.truncated ? 'TRUNCATED' : 'SOURCE_FAILED', `${msg} (${e.message})`);
}

let modulePromise = null;
function loadModule() {
  modulePromise ??= createOrbaModule({ orbaSources: [], print() {}, printErr() {} });
  return modulePromise;
}

// The module runs one call at a time: a suspended read must finish before
// the next call enters it.
let queue = Promise.resolve();
function serial(fn) {
  const run = queue.then(fn, fn);
  queue = run.catch(() => {});
  return run;
}

function toSource(source, opts) {
  if (source instanceof Uint8Array) return new MemorySource(source);
  if (source instanceof ArrayBuffer) return new MemorySource(new Uint8Array(source));
  if (ArrayBuffer.isView(source)) return new MemorySource(new Uint8Array(source.buffer, source.byteOffset, source.byteLength));
  if (typeof Blob !== 'undefined' && source instanceof Blob) return new BlobSource(source);
  if (source instanceof URL || typeof source === 'string') return new HttpSource(source, opts);
  if (source && typeof source.read === 'function' && typeof source.readSync === 'function') return source;
  throw new OrbaError('BAD_ARGUMENT', 'open: the source must be an ArrayBuffer, Uint8Array, Blob, URL or URL text');
}

function normalizeDir(path) {
  let p = String(path ?? '').replace(/\\/g, '/').replace(/^(\.?\/)+/, '').replace(/\/+$/, '');
  return p === '.' ? '' : p;
}

/**
 * Opens an archive. source: ArrayBuffer, Uint8Array, Blob/File, URL (or its
 * text). options.checkSignature (default true) checks a signed archive's
 * signature at open; options.signer (key text) refuses any other signer and
 * any unsigned archive. Resolves to an Archive; rejects with OrbaError.
 */
export async function open(source, options = {}) {
  const { signer = null, checkSignature = true } = options;
  let expected = null;
  const M = await loadModule();
  if (signer != null) {
    expected = String(signer).trim();
    const text = M._malloc(64), key = M._malloc(32);
    M.stringToUTF8(expected, text, 64);
    const bad = M._wo_decode_key(text, key) !== 0;
    M._free(text); M._free(key);
    if (bad) throw new OrbaError('BAD_KEY', `open: not a signer key: "${expected}"`);
  }
  const src = toSource(source, options);
  let id = M.orbaSources.indexOf(undefined);
  if (id < 0) id = M.orbaSources.length;
  M.orbaSources[id] = src;
  const flags = checkSignature ? 0 : OPEN_NO_SIGNATURE_CHECK;
  const handle = await serial(() => M.ccall('wo_open', 'number', ['number', 'number', 'number'],
    [id, flags, CACHE_CHUNKS], { async: true }));
  if (!handle) {
    M.orbaSources[id] = undefined;
    throw failure(M, src, 'cannot open the archive', 'BAD_ARCHIVE');
  }
  const archive = new Archive(M, handle, id, src, checkSignature);
  if (expected !== null) {
    const refusal = !archive.signer ? 'open: the archive is not signed; a signature by ' + expected + ' is required'
      : archive.signer !== expected ? `open: signed by ${archive.signer}, not by the expected signer ${expected}`
      : !archive.verified ? 'open: the signature was not checked (checkSignature is false)' : null;
    if (refusal) {
      archive.close();
      throw new OrbaError(!archive.signer ? 'UNSIGNED' : archive.signer !== expected ? 'OTHER_SIGNER' : 'NOT_VERIFIED', refusal);
    }
  }
  return archive;
}

/** An opened archive: the directory in memory, members read on demand. */
export class Archive {
  #M; #h; #id; #src; #members; #byName;

  constructor(M, handle, id, src, checked) {
    this.#M = M; this.#h = handle; this.#id = id; this.#src = src;
    const str = (p) => (p ? M.UTF8ToString(p) : '');
    this.author = str(M._wo_author(handle));
    this.title = str(M._wo_title(handle));
    const n = M._wo_comment_size(handle);
    if (n > 0) {
      const buf = M._malloc(n + 1);
      M._wo_comment(handle, buf, n + 1);
      this.comment = M.UTF8ToString(buf, n);
      M._free(buf);
    } else this.comment = '';
    this.signer = M._wo_signed(handle) ? str(M._wo_signer(handle)) : null;
    this.verified = M._wo_authenticated(handle) === 1;
    // unsigned: no signature; verified: the signature held at open and every
    // later read is checked against it; unchecked: signed, but only the
    // CRC-32s are checked.
    this.signatureState = !this.signer ? 'unsigned' : this.verified ? 'verified' : 'unchecked';
    this.#members = [];
    this.#byName = new Map();
    const count = M._wo_count(handle);
    for (let i = 0; i < count; i++) {
      const chunks = M._wo_chunks(handle, i);
      let packedSize = 0;
      for (let k = 0; k < chunks; k++) packedSize += M._wo_chunk_stored(handle, i, k);
      const m = {
        name: str(M._wo_name(handle, i)),
        group: str(M._wo_group(handle, i)),
        size: M._wo_size(handle, i),
        packedSize,
        mtime: new Date(M._wo_time(handle, i) * 1000),
        crc32: M._wo_crc(handle, i) >>> 0,
        index: i,
      };
      this.#members.push(m);
      this.#byName.set(m.name.toLowerCase(), m);
    }
    void checked;
  }

  /** Statistics of the source (HTTP: requests and bytes fetched). */
  get stats() { return this.#src.stats ?? null; }

  /** Every member, in archive order. */
  list() { return this.#members.map((m) => ({ ...m })); }

  #lookup(name) {
    if (!this.#h) throw new OrbaError('CLOSED', 'the archive is closed');
    const m = this.#byName.get(normalizeDir(name).toLowerCase());
    if (!m) throw new OrbaError('NOT_FOUND', `no member named "${name}"`);
    return m;
  }

  /** One member's entry; OrbaError NOT_FOUND when there is none. */
  stat(name) { return { ...this.#lookup(name) }; }

  /**
   * The entries directly inside folder path ("" is the top): members as
   * {type: 'file', ...entry}, folders as {type: 'dir', name, path}.
   */
  listDir(path = '') {
    const dir = normalizeDir(path);
    const prefix = dir ? dir.toLowerCase() + '/' : '';
    const dirs = new Map();
    const files = [];
    for (const m of this.#members) {
      if (!m.name.toLowerCase().startsWith(prefix)) continue;
      const rest = m.name.slice(prefix.length);
      const slash = rest.indexOf('/');
      if (slash < 0) files.push({ type: 'file', ...m, path: m.name, name: rest });
      else {
        const d = rest.slice(0, slash);
        if (!dirs.has(d.toLowerCase())) dirs.set(d.toLowerCase(), { type: 'dir', name: d, path: m.name.slice(0, prefix.length + slash) });
      }
    }
    if (dir && !dirs.size && !files.length) throw new OrbaError('NOT_FOUND', `no folder named "${path}"`);
    return [...dirs.values(), ...files];
  }

  /**
   * Reads member name: length bytes (default: to the end) from offset
   * (default 0). Resolves to a Uint8Array; rejects with OrbaError when a
   * chunk fails its checks: no byte of a failed read is given out.
   */
  async read(name, { offset = 0, length } = {}) {
    const m = this.#lookup(name);
    if (!Number.isInteger(offset) || offset < 0 || offset > m.size)
      throw new OrbaError('BAD_ARGUMENT', `read: offset ${offset} is outside ${m.name} (${m.size} bytes)`);
    const len = length === undefined ? m.size - offset : Math.min(length, m.size - offset);
    if (!Number.isInteger(len) || len < 0) throw new OrbaError('BAD_ARGUMENT', `read: bad length ${length}`);
    if (len === 0) return new Uint8Array(0);
    const M = this.#M, h = this.#h;
    // The records the read covers lie back to back: ask the source for all
    // of them in one request.
    if ('hint' in this.#src) {
      let bytes = 0;
      for (let k = Math.floor(offset / 65536); k <= Math.floor((offset + len - 1) / 65536); k++)
        bytes += M._wo_chunk_stored(h, m.index, k);
      this.#src.hint = bytes + (this.verified ? 16384 : 0);
    }
    const buf = M._malloc(len);
    if (!buf) throw new OrbaError('NO_MEMORY', 'read: out of memory');
    try {
      this.#src.lastError = null;
      const got = await serial(() => M.ccall('wo_read', 'number', ['number', 'number', 'number', 'number', 'number'],
        [h, m.index, offset, buf, len], { async: true }));
      if (got !== len) {
        throw failure(M, this.#src, `read: ${m.name} failed`, 'READ_FAILED');
      }
      return M.HEAPU8.slice(buf, buf + len);
    } finally {
      M._free(buf);
    }
  }

  /** Releases the archive; further calls fail with OrbaError CLOSED. */
  close() {
    if (!this.#h) return;
    const M = this.#M, h = this.#h;
    this.#h = 0;
    serial(() => { M._wo_close(h); M.orbaSources[this.#id] = undefined; });
  }
}

/** The reader library's version text. */
export async function version() {
  const M = await loadModule();
  return M.UTF8ToString(M._wo_version());
}
