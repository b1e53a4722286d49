// SPDX-License-Identifier: BSD-2-Clause
// Where an archive's bytes come from: memory, a Blob (or File), or a URL read
// with HTTP Range requests. Each source answers read(pos, len) with a promise
// of exactly len bytes and readSync(pos, len) with the bytes when it already
// holds them (else null), so the reader only suspends when it must wait.

const MiB = 1024 * 1024;

export class MemorySource {
  constructor(bytes) {
    this.bytes = bytes;
    this.size = bytes.length;
  }
  readSync(pos, len) {
    return pos + len <= this.bytes.length ? this.bytes.subarray(pos, pos + len) : null;
  }
  read(pos, len) {
    const now = this.readSync(pos, len);
    if (now) return Promise.resolve(now);
    const e = new Error('read past the end of the data');
    e.truncated = true;
    return Promise.reject(e);
  }
  close() {}
}

// A bounded cache of fetched spans with sequential read-ahead: a run of
// reads that each start where the last ended (the signature check, a long
// member) doubles its window up to maxWindow, so it costs few requests and
// holds at most a few windows; a read elsewhere fetches what it needs.
class SpanCache {
  constructor(fetchSpan, { minFetch = 4096, maxWindow = MiB, cacheBytes = 4 * MiB } = {}) {
    this.fetchSpan = fetchSpan;   // (pos, len) => Promise<Uint8Array>, may return fewer bytes at the end
    this.minFetch = minFetch;
    this.maxWindow = maxWindow;
    this.cacheBytes = cacheBytes;
    this.spans = [];              // most recently used last
    this.held = 0;
    this.lastEnd = -1;
    this.window = 0;
    this.hint = 0;                // bytes the next run of reads is known to need
    this.size = Infinity;         // learnt from the first answer when it says
  }
  readSync(pos, len) {
    for (let i = this.spans.length - 1; i >= 0; i--) {
      const s = this.spans[i];
      if (pos >= s.pos && pos + len <= s.pos + s.bytes.length) {
        if (i !== this.spans.length - 1) this.spans.push(...this.spans.splice(i, 1));
        this.lastEnd = pos + len;
        return s.bytes.subarray(pos - s.pos, pos - s.pos + len);
      }
    }
    return null;
  }
  async read(pos, len) {
    // Past the known end: no request (the reader probes there for an index).
    if (pos + len > this.size) {
      const e = new Error(`read past the end: ${len} bytes at ${pos} of ${this.size}`);
      e.truncated = true;
      throw e;
    }
    let want = Math.max(len, this.minFetch);
    if (this.hint > 0) {
      want = Math.max(want, this.hint);
      this.hint = 0;
      this.window = 0;
    } else if (pos === this.lastEnd) {
      this.window = Math.min(this.maxWindow, Math.max(2 * this.window, 64 * 1024));
      want = Math.max(want, this.window);
    } else {
      this.window = 0;
    }
    if (pos + want > this.size) want = Math.max(len, this.size - pos);
    const bytes = await this.fetchSpan(pos, want);
    if (bytes.length < len) {
      const e = new Error(`short read: ${bytes.length} of ${len} bytes at ${pos}`);
      e.truncated = true;
      throw e;
    }
    this.spans.push({ pos, bytes });
    this.held += bytes.length;
    while (this.held > this.cacheBytes && this.spans.length > 1) this.held -= this.spans.shift().bytes.length;
    this.lastEnd = pos + len;
    return bytes.subarray(0, len);
  }
}

export class BlobSource {
  constructor(blob) {
    this.size = blob.size;
    this.cache = new SpanCache(async (pos, len) => {
      const end = Math.min(blob.size, pos + len);
      return new Uint8Array(await blob.slice(pos, end).arrayBuffer());
    }, { minFetch: 256 * 1024, maxWindow: 4 * MiB, cacheBytes: 8 * MiB });
  }
  readSync(pos, len) { return this.cache.readSync(pos, len); }
  read(pos, len) { return this.cache.read(pos, len); }
  close() {}
}

// HTTP: every fetch is one Range request; stats counts what came over the
// wire. A server that ignores Range (200 instead of 206) is refused rather
// than read whole.
export class HttpSource {
  constructor(url, { fetch: fetchImpl = globalThis.fetch, headers = {}, cacheBytes = 4 * MiB } = {}) {
    this.url = String(url);
    this.stats = { requests: 0, bytes: 0 };
    this.cache = new SpanCache((pos, len) => this.#get(pos, len), { cacheBytes });
    this.fetchImpl = fetchImpl;
    this.headers = headers;
  }
  async #get(pos, len) {
    this.stats.requests++;
    const fetchImpl = this.fetchImpl; // called unbound: a browser's fetch refuses another this
    const res = await fetchImpl(this.url, {
      headers: { ...this.headers, Range: `bytes=${pos}-${pos + len - 1}` },
    });
    if (res.status === 416) {
      this.cache.size = Math.min(this.cache.size, pos);
      return new Uint8Array(0);
    }
    if (res.status !== 206) {
      throw new Error(res.ok ? `${this.url}: the server does not serve byte ranges (HTTP ${res.status})`
        : `${this.url}: HTTP ${res.status}`);
    }
    const range = /bytes\s+(\d+)-(\d+)\/(\d+|\*)/.exec(res.headers.get('content-range') || '');
    if (!range || Number(range[1]) !== pos) throw new Error(`${this.url}: unexpected Content-Range`);
    if (range[3] !== '*') this.cache.size = Number(range[3]);
    const bytes = new Uint8Array(await res.arrayBuffer());
    this.stats.bytes += bytes.length;
    return bytes.length > len ? bytes.subarray(0, len) : bytes;
  }
  get size() { return this.cache.size; }
  set hint(n) { this.cache.hint = n; }
  readSync(pos, len) { return this.cache.readSync(pos, len); }
  read(pos, len) { return this.cache.read(pos, len); }
  close() {}
}
