// SPDX-License-Identifier: BSD-2-Clause
// orba: read ORBA archives in the browser and in Node. The reader library
// runs as WebAssembly; this module gives it sources (memory, Blob/File,
// HTTP ranges) and a promise-based API.
import createOrbaModule from './orba-wasm.js';
import { MemorySource, BlobSource, HttpSource } from './sources.js';

export { MemorySource, BlobSource, HttpSource };

const OPEN_NO_SIGNATURE_CHECK = 0x4000;
const OPEN_FULL_CHECK = 0x20000;
const CHECK_MODES = ['none', 'whole-file', 'index', 'unsigned-index'];
const CACHE_CHUNKS = 8; // 64 KiB chunk buffers per archive: 512 KiB at most

/**
 * An error of the reader: `code` is the reader's name for it (orba_error_name:
 * "truncated", "not_archive", "damaged_header", "damaged_directory",
 * "damaged_data", "signature_invalid", "not_signed", "other_signer",
 * "changed", "not_found", "io", "out_of_memory", "bad_argument"), `message`
 * the reader's text.
 */
export class OrbaError extends Error {
  constructor(code, message) {
    super(message);
    this.name = 'OrbaError';
    this.code = code;
  }
}

// The reader's message, with the source's own reason when a read of it failed.
// The reader's code named as the reader names it. As the reader does for
// its own streams, a failed read (or a signature check cut short) where the
// source's data ended is "truncated"; any other failure of the source (HTTP
// error, no ranges) stays the reader's "io".
function failure(M, src) {
  const msg = M.UTF8ToString(M._wo_error());
  const code = M._wo_error_code();
  const e = src.lastError;
  let name = M.UTF8ToString(M._wo_error_name(code));
  if (e?.truncated && (name === 'io' || name === 'signature_invalid')) name = 'truncated';
  return new OrbaError(name, e ? `${msg} (${e.message})` : msg);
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
  throw new OrbaError('bad_argument', 'open: the source must be an ArrayBuffer, Uint8Array, Blob, URL or URL text');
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
  const { signer = null, checkSignature = true, fullCheck = false } = options;
  const M = await loadModule();
  const src = toSource(source, options);
  let key = 0;
  if (signer != null) {
    const text = M._malloc(64);
    key = M._malloc(32);
    M.stringToUTF8(String(signer).trim(), text, 64);
    const bad = M._wo_decode_key(text, key) !== 0;
    M._free(text);
    if (bad) {
      M._free(key);
      throw new OrbaError('bad_argument', `open: not a signer key: "${signer}"`);
    }
  }
  let id = M.orbaSources.indexOf(undefined);
  if (id < 0) id = M.orbaSources.length;
  M.orbaSources[id] = src;
  const flags = (checkSignature ? 0 : OPEN_NO_SIGNATURE_CHECK) | (fullCheck ? OPEN_FULL_CHECK : 0);
  src.lastError = null;
  const handle = await serial(async () => {
    try {
      return await M.ccall('wo_open', 'number', ['number', 'number', 'number', 'number'],
        [id, flags, CACHE_CHUNKS, key], { async: true });
    } finally {
      if (key) M._free(key);
    }
  });
  if (!handle) {
    M.orbaSources[id] = undefined;
    throw failure(M, src);
  }
  return new Archive(M, handle, id, src);
}

/** An opened archive: the directory in memory, members read on demand. */
export class Archive {
  #M; #h; #id; #src; #members;

  constructor(M, handle, id, src) {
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
    this.checkMode = CHECK_MODES[M._wo_check_mode(handle)] ?? 'none';
    this.verified = this.checkMode === 'whole-file' || this.checkMode === 'index';
    // unsigned: no signature; verified: the signature over the whole file
    // held at open and every later read is checked against what it saw;
    // lazy: the signed block index held at open and every block is checked
    // against it when it is read; unchecked: signed, but only the CRC-32s
    // are checked.
    this.signatureState = !this.signer ? 'unsigned' : this.checkMode === 'whole-file' ? 'verified'
      : this.checkMode === 'index' ? 'lazy' : 'unchecked';
    this.#members = [];
    const count = M._wo_count(handle);
    for (let i = 0; i < count; i++) {
      const m = {
        name: str(M._wo_name(handle, i)),
        group: str(M._wo_group(handle, i)),
        size: M._wo_size(handle, i),
        packedSize: M._wo_packed(handle, i),
        chunkCount: M._wo_chunks(handle, i),
        mtime: new Date(M._wo_time(handle, i) * 1000),
        crc32: M._wo_crc(handle, i) >>> 0,
        index: i,
      };
      this.#members.push(m);
    }
  }

  /** Statistics of the source (HTTP: requests and bytes fetched). */
  get stats() { return this.#src.stats ?? null; }

  /** Every member, in archive order. */
  list() { return this.#members.map((m) => ({ ...m })); }

  #open() {
    if (!this.#h) throw new OrbaError('bad_argument', 'the archive is closed');
  }

  // The member by the reader's rule for names (case folded, leading "/"
  // and "./" skipped).
  #lookup(name) {
    this.#open();
    const M = this.#M, text = this.#text(name);
    const i = M._wo_find(this.#h, text);
    M._free(text);
    if (i < 0) throw new OrbaError('not_found', `no member named "${name}"`);
    return this.#members[i];
  }

  #text(s) {
    const M = this.#M, n = M.lengthBytesUTF8(String(s)) + 1, p = M._malloc(n);
    M.stringToUTF8(String(s), p, n);
    return p;
  }

  /** One member's entry; OrbaError not_found when there is none. */
  stat(name) { return { ...this.#lookup(name) }; }

  /**
   * The entries directly inside folder path ("" is the top): members as
   * {type: 'file', ...entry}, folders as {type: 'dir', name, path}.
   */
  listDir(path = '') {
    this.#open();
    const M = this.#M, text = this.#text(path);
    const n = M._wo_list_dir(this.#h, text);
    M._free(text);
    if (n < 0) throw new OrbaError(M.UTF8ToString(M._wo_error_name(n)), M.UTF8ToString(M._wo_error()) || `no folder named "${path}"`);
    const dir = normalizeDir(path);
    const prefix = dir ? dir + '/' : '';
    const out = [];
    const decoder = new TextDecoder();
    let p = M._wo_list_data();
    for (let k = 0; k < n; k++) {
      const heap = M.HEAPU8;
      const fidx = (heap[p] | heap[p + 1] << 8 | heap[p + 2] << 16 | heap[p + 3] << 24) >>> 0;
      const isFolder = heap[p + 4] === 1;
      const len = heap[p + 5] | heap[p + 6] << 8;
      const name = decoder.decode(heap.subarray(p + 7, p + 7 + len));
      p += 7 + len;
      if (isFolder) {
        // The folder's path as its first member spells it.
        out.push({ type: 'dir', name, path: this.#members[fidx].name.slice(0, prefix.length + len) });
      } else {
        out.push({ type: 'file', ...this.#members[fidx], path: this.#members[fidx].name, name });
      }
    }
    return out;
  }

  /**
   * Reads member name: length bytes (default: to the end) from offset
   * (default 0). Resolves to a Uint8Array; rejects with OrbaError when a
   * chunk fails its checks: no byte of a failed read is given out.
   */
  async read(name, { offset = 0, length } = {}) {
    const m = this.#lookup(name);
    if (!Number.isInteger(offset) || offset < 0 || offset > m.size)
      throw new OrbaError('bad_argument', `read: offset ${offset} is outside ${m.name} (${m.size} bytes)`);
    const len = length === undefined ? m.size - offset : Math.min(length, m.size - offset);
    if (!Number.isInteger(len) || len < 0) throw new OrbaError('bad_argument', `read: bad length ${length}`);
    if (len === 0) return new Uint8Array(0);
    const M = this.#M, h = this.#h;
    // The records the read covers lie back to back: ask the source for all
    // of them in one request.
    if ('hint' in this.#src) {
      let bytes = 0;
      for (let k = Math.floor(offset / 65536); k <= Math.floor((offset + len - 1) / 65536); k++)
        bytes += M._wo_chunk_stored(h, m.index, k);
      this.#src.hint = bytes + (this.checkMode === 'none' ? 0 : 16384);
    }
    const buf = M._malloc(len);
    if (!buf) throw new OrbaError('out_of_memory', 'read: out of memory');
    try {
      this.#src.lastError = null;
      const got = await serial(() => M.ccall('wo_read', 'number', ['number', 'number', 'number', 'number', 'number'],
        [h, m.index, offset, buf, len], { async: true }));
      if (got !== len) {
        throw failure(M, this.#src);
      }
      return M.HEAPU8.slice(buf, buf + len);
    } finally {
      M._free(buf);
    }
  }

  /** Releases the archive; further calls fail with OrbaError bad_argument. */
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
