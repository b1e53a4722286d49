// SPDX-License-Identifier: BSD-2-Clause
// Test support: source trees, archives made by the native arcmake, and a
// loopback HTTP server that serves byte ranges and counts what it sends.
import { execFileSync } from 'node:child_process';
import { mkdtempSync, mkdirSync, writeFileSync, readFileSync, readdirSync, statSync, existsSync } from 'node:fs';
import { createServer } from 'node:http';
import { tmpdir } from 'node:os';
import { join, relative, resolve, dirname } from 'node:path';
import { fileURLToPath } from 'node:url';

const here = dirname(fileURLToPath(import.meta.url));
export const repo = resolve(here, '../..');
export const binDir = resolve(process.env.ORBA_BIN || join(repo, 'build/bin'));
export const arcmakePath = join(binDir, 'arcmake');
if (!existsSync(arcmakePath)) throw new Error(`no arcmake at ${arcmakePath}: build the programs first or set ORBA_BIN`);

export const work = mkdtempSync(join(tmpdir(), 'orba-web-test-'));

// Deterministic bytes: text-like (packs well) or noise (stays stored).
export function pseudoBytes(n, seed, text = false) {
  const out = new Uint8Array(n);
  let x = seed >>> 0 || 1;
  const words = ['alpha ', 'beta ', 'gamma ', 'delta\n', 'chunk ', 'signed ', 'range '];
  if (text) {
    let i = 0;
    while (i < n) {
      x ^= x << 13; x >>>= 0; x ^= x >>> 17; x ^= x << 5; x >>>= 0;
      for (const c of words[x % words.length]) if (i < n) out[i++] = c.charCodeAt(0);
    }
  } else {
    for (let i = 0; i < n; i++) { x ^= x << 13; x >>>= 0; x ^= x >>> 17; x ^= x << 5; x >>>= 0; out[i] = x & 255; }
  }
  return out;
}

// A tree under work/name with the given files { 'a/b.txt': Uint8Array | string }.
export function makeTree(name, files) {
  const root = join(work, name);
  for (const [path, data] of Object.entries(files)) {
    mkdirSync(dirname(join(root, path)), { recursive: true });
    writeFileSync(join(root, path), data);
  }
  return root;
}

// Every file below root: { 'rel/path': Buffer }.
export function readTree(root) {
  const out = {};
  const walk = (d) => {
    for (const e of readdirSync(d)) {
      const p = join(d, e);
      if (statSync(p).isDirectory()) walk(p);
      else out[relative(root, p)] = readFileSync(p);
    }
  };
  walk(root);
  return out;
}

// A signing key pair from arcmake itself: { private, public } key texts.
let keys = null;
export function signingKeys() {
  if (keys) return keys;
  const root = makeTree('keytree', { 'k.txt': 'key' });
  const out = execFileSync(arcmakePath, ['-o', join(work, 'key.orba'), '-k', 'new', '-k', 'print', root], { encoding: 'utf8' });
  keys = {
    private: /private key: (\S{45})/.exec(out)[1],
    public: /public key: (\S{45})/.exec(out)[1],
  };
  return keys;
}

// Packs root into work/name with arcmake's args; returns { path, bytes }.
export function arcmake(name, root, args = []) {
  const path = join(work, name);
  execFileSync(arcmakePath, ['-o', path, '-j', '2', ...args, root], { stdio: 'ignore' });
  return { path, bytes: new Uint8Array(readFileSync(path)) };
}

const TYPES = { html: 'text/html; charset=utf-8', js: 'text/javascript', css: 'text/css', png: 'image/png' };
const contentType = (url) => TYPES[/\.(\w+)(\?|$)/.exec(url)?.[1]] || 'application/octet-stream';

// Serves files by path with Range support. stats counts requests and body
// bytes sent; options.noRanges answers 200 with the whole file.
export async function rangeServer(files, options = {}) {
  const stats = { requests: 0, bytes: 0, ranges: [] };
  const server = createServer((req, res) => {
    const data = files[decodeURIComponent(new URL(req.url, 'http://x').pathname)];
    stats.requests++;
    if (!data) { res.writeHead(404).end(); return; }
    const m = /^bytes=(\d+)-(\d*)$/.exec(req.headers.range || '');
    if (!m || options.noRanges) {
      stats.bytes += data.length;
      res.writeHead(200, { 'content-length': data.length, 'content-type': contentType(req.url) }).end(data);
      return;
    }
    const start = Number(m[1]);
    const end = Math.min(m[2] === '' ? data.length - 1 : Number(m[2]), data.length - 1);
    if (start >= data.length) {
      res.writeHead(416, { 'content-range': `bytes */${data.length}` }).end();
      return;
    }
    const body = data.subarray(start, end + 1);
    stats.bytes += body.length;
    stats.ranges.push([start, end + 1]);
    res.writeHead(206, {
      'content-range': `bytes ${start}-${end}/${data.length}`,
      'content-length': body.length,
      'accept-ranges': 'bytes',
      'content-type': contentType(req.url),
    }).end(body);
  });
  await new Promise((ok) => server.listen(0, '127.0.0.1', ok));
  const base = `http://127.0.0.1:${server.address().port}`;
  return {
    base, stats, server,
    reset() { stats.requests = 0; stats.bytes = 0; stats.ranges = []; },
    close: () => new Promise((ok) => { server.closeAllConnections?.(); server.close(ok); }),
  };
}
