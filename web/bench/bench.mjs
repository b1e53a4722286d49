// SPDX-License-Identifier: BSD-2-Clause
// WebAssembly reader against the native one on the same machine and
// archives: test speed of a level 3 archive (every member read and checked,
// one thread), open time of a signed ~100 MB archive, and the bytes one
// random 4 KiB read fetches over HTTP. Also the price of the asyncify
// bridge: the same test through a source that makes every read wait.
// Usage: node bench/bench.mjs [--docs benchmarks.md] TREE_DIR [BIG_TREE_DIR]   (ORBA_BIN: native programs;
// BIG_INPUTS: comma-separated folders of BIG_TREE_DIR to pack, default all).
// --docs replaces the section between its marker lines in that file (or
// appends it); without it the section is printed.
import { execFileSync } from 'node:child_process';
import { readFileSync, writeFileSync, existsSync, mkdtempSync, rmSync } from 'node:fs';
import { cpus, loadavg } from 'node:os';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { open, MemorySource } from '../dist/orba.js';
import { rangeServer, signingKeys, arcmakePath, binDir } from '../test/helpers.js';

const argv = process.argv.slice(2);
let docs = null;
if (argv[0] === '--docs') { docs = resolve(argv[1]); argv.splice(0, 2); }
const [tree, bigTree = tree] = argv.map((p) => resolve(p));
const loadAtStart = loadavg().map((x) => x.toFixed(2)).join(', ');
const tester = join(binDir, 'tester');
const dir = mkdtempSync(join(tmpdir(), 'orba-bench-'));
const ROUNDS = Number(process.env.ROUNDS || 3);
const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const now = () => Number(process.hrtime.bigint()) / 1e9;
const keys = signingKeys();

function pack(name, root, args, inputs = ['.']) {
  const path = join(dir, name);
  execFileSync(arcmakePath, ['-o', path, '-j', '8', '-k', keys.private, ...args, ...inputs], { cwd: root, stdio: 'ignore' });
  return path;
}
function native(args) {
  const t = now();
  execFileSync(tester, args, { stdio: 'ignore' });
  return now() - t;
}
// A source that holds the bytes but makes every read wait: each read costs a
// suspension and a resumption of the module.
class WaitingSource extends MemorySource {
  readSync() { return null; }
  read(pos, len) { return Promise.resolve(this.bytes.subarray(pos, pos + len)); }
}
async function wasmTest(bytes, makeSource = (b) => b, openImpl = open) {
  const t = now();
  const a = await openImpl(makeSource(bytes));
  let total = 0;
  for (const m of a.list()) total += (await a.read(m.name)).length;
  a.close();
  return [now() - t, total];
}

const level3 = pack('l3.orba', tree, ['-z3']);
const l3 = new Uint8Array(readFileSync(level3));
const rows = [];
const nat = [], wasm = [], waiting = [];
// The first runs also wait for V8 to compile the module's hot functions in
// its optimizing tier: measured apart, as what a page's first open costs.
const t0 = now();
let [, unpacked] = await wasmTest(l3);
const cold = now() - t0;
for (let w = 0; w < 2; w++) await wasmTest(l3);
for (let r = 0; r < ROUNDS; r++) {
  nat.push(native(['-j', '1', '-i', level3, '-t', '*']));
  const [tw, n] = await wasmTest(l3); wasm.push(tw); unpacked = n;
  waiting.push((await wasmTest(l3, (b) => new WaitingSource(b)))[0]);
}
const mbs = (s) => (unpacked / 1e6 / s).toFixed(1);
rows.push(['test, level 3 (' + (l3.length / 1e6).toFixed(1) + ' MB archive, ' + (unpacked / 1e6).toFixed(1) + ' MB unpacked)',
  `${mbs(median(nat))} MB/s`, `${mbs(median(wasm))} MB/s`, (median(nat) / median(wasm)).toFixed(2) + 'x']);
// The same module built without asyncify (ORBA_NOASYNC: its folder), as
// the price of the instrumentation itself.
if (process.env.ORBA_NOASYNC) {
  const plain = (await import(join(resolve(process.env.ORBA_NOASYNC), 'orba.js'))).open;
  for (let w = 0; w < 2; w++) await wasmTest(l3, undefined, plain);
  const t = [];
  for (let r = 0; r < ROUNDS; r++) t.push((await wasmTest(l3, undefined, plain))[0]);
  rows.push(['the same, a build without asyncify (memory only)', '', `${mbs(median(t))} MB/s`, (median(nat) / median(t)).toFixed(2) + 'x']);
}
rows.push(['the same, first run in a fresh process (V8 still compiling)', '', `${mbs(cold)} MB/s`, (median(nat) / cold).toFixed(2) + 'x']);
rows.push(['the same, every read suspended (asyncify)', '', `${mbs(median(waiting))} MB/s`,
  (median(nat) / median(waiting)).toFixed(2) + 'x']);

// arcmake packs one folder: several inputs are copied side by side first.
let bigRoot = bigTree;
if (process.env.BIG_INPUTS) {
  bigRoot = join(dir, 'big-tree');
  execFileSync('mkdir', ['-p', bigRoot]);
  for (const sub of process.env.BIG_INPUTS.split(',')) execFileSync('cp', ['-r', join(bigTree, sub), bigRoot]);
}
const bigPath = pack('big.orba', bigRoot, ['-z-']);
const big = new Uint8Array(readFileSync(bigPath));
// The same archive with a signed block index, when this arcmake makes one.
let indexedBig = null;
try {
  indexedBig = new Uint8Array(readFileSync(pack('big-index.orba', bigRoot, ['-z-', '--index'])));
} catch { /* no --index */ }
const server = await rangeServer({ '/big.orba': big, ...(indexedBig ? { '/big-index.orba': indexedBig } : {}) });
const oNat = [], oWasm = [], oHttp = [];
for (let r = 0; r < ROUNDS; r++) {
  oNat.push(native(['-j', '1', '-i', bigPath, '-l']));
  let t = now(); (await open(big)).close(); oWasm.push(now() - t);
  t = now(); (await open(`${server.base}/big.orba`)).close(); oHttp.push(now() - t);
}
const oLazy = [];
if (indexedBig) {
  for (let r = 0; r < ROUNDS; r++) {
    const t = now(); (await open(`${server.base}/big-index.orba`)).close(); oLazy.push(now() - t);
  }
}
const ms = (s) => `${(s * 1000).toFixed(0)} ms`;
rows.push([`open, signed ${(big.length / 1e6).toFixed(1)} MB archive, signature checked`, ms(median(oNat)), ms(median(oWasm)),
  (median(oNat) / median(oWasm)).toFixed(2) + 'x']);
rows.push(['the same over HTTP from a loopback server (the archive streamed once)', '', ms(median(oHttp)), (median(oNat) / median(oHttp)).toFixed(2) + 'x']);
if (indexedBig) rows.push(['the same with a signed block index, over HTTP (lazy: the index checked, not the file)', '', ms(median(oLazy)), (median(oNat) / median(oLazy)).toFixed(2) + 'x']);

// One random 4 KiB read over HTTP, in both modes.
const a0 = await open(big);
const members = a0.list().filter((m) => m.size >= 4096);
a0.close();
let seed = 12345;
const rand = (n) => { seed = (seed * 1103515245 + 12345) % 2147483648; return seed % n; };
const fetched = {};
for (const mode of [false, true, 'lazy']) {
  if (mode === 'lazy' && !indexedBig) continue;
  const checkSignature = mode !== false;
  const opens = [], reads = [];
  for (let r = 0; r < 5; r++) {
    server.reset();
    const a = await open(`${server.base}/${mode === 'lazy' ? 'big-index' : 'big'}.orba`, { checkSignature });
    opens.push(server.stats.bytes);
    const m = members[rand(members.length)];
    server.reset();
    await a.read(m.name, { offset: rand(m.size - 4095), length: 4096 });
    reads.push(server.stats.bytes);
    a.close();
  }
  fetched[mode] = [median(opens), median(reads)];
}
await server.close();
rmSync(dir, { recursive: true, force: true });

const git = (args) => { try { return execFileSync('git', args, { encoding: 'utf8' }).trim(); } catch { return '?'; } };
const BEGIN = '<!-- web section: web/bench/bench.mjs -->', END = '<!-- end of web section -->';
const out = [BEGIN, '## In the browser', '',
  'The reader as WebAssembly (web/, Debian\'s emscripten, `-O3`, asyncify on the stream\'s read) against the native '
  + '`tester` on the same machine and archives, one thread each: medians of ' + ROUNDS + ' runs after two warm-up runs. '
  + 'Made by `scripts/bench-web.sh` (`web/bench/bench.mjs`).', '',
  '|  |  |', '|:---|:---|',
  `| date | ${new Date().toISOString().replace('T', ' ').slice(0, 16)} UTC |`,
  `| commit | ${git(['rev-parse', '--short', 'HEAD'])} |`,
  `| CPU | ${cpus()[0]?.model ?? '?'}, ${cpus().length} cores (shared) |`,
  `| load average at start / end | ${loadAtStart} / ${loadavg().map((x) => x.toFixed(2)).join(', ')} |`,
  `| test archive | \`arcmake -z3\` of ${tree} |`,
  `| open archive | \`arcmake -z-\`, signed, of ${process.env.BIG_INPUTS ? process.env.BIG_INPUTS.split(',').map((d) => join(bigTree, d)).join(' and ') : bigTree} |`,
  '',
  '| measure | native tester | WebAssembly (Node ' + process.versions.node + ') | native / wasm time |',
  '|:---|---:|---:|---:|',
  ...rows.map((r) => `| ${r.join(' | ')} |`), '',
  'Native: `tester -j 1 -i A -t \'*\'` (test) and `tester -j 1 -i A -l` (open); WebAssembly: `open()` from memory, then '
  + 'every member read whole (each whole read is also held against the member\'s CRC-32, as tester does). '
  + 'Without asyncify: the same sources compiled without it, which can only read memory. '
  + '"Every read suspended": a source that holds the bytes but answers every read with a promise, so the module '
  + 'unwinds and resumes on each one: what the asynchronous bridge costs when the bytes are a wait away.', '',
  '| one random 4 KiB read over HTTP (loopback server, median of 5) | bytes fetched to open | bytes fetched for the read |',
  '|:---|---:|---:|',
  `| \`checkSignature: false\` (CRC-32s only) | ${fetched[false][0].toLocaleString('en')} | ${fetched[false][1].toLocaleString('en')} |`,
  `| \`checkSignature: true\` (archive: ${big.length.toLocaleString('en')} bytes, streamed once) | ${fetched[true][0].toLocaleString('en')} | ${fetched[true][1].toLocaleString('en')} |`,
  ...(fetched.lazy ? [`| signed block index, lazy (archive and index: ${indexedBig.length.toLocaleString('en')} bytes) | ${fetched.lazy[0].toLocaleString('en')} | ${fetched.lazy[1].toLocaleString('en')} |`] : []),
  '', 'A read fetches the chunk records it covers (one request for adjacent ones), with at least 4 KiB per request; after a '
  + 'signature check, the 16 KiB blocks that cover them, which the reader checks against what the check saw.',
  END];
const section = out.join('\n') + '\n';
if (!docs) process.stdout.write(section);
else {
  let text = existsSync(docs) ? readFileSync(docs, 'utf8') : '# Benchmarks\n';
  if (text.includes(BEGIN) && text.includes(END)) {
    const a = text.indexOf(BEGIN);
    let b = text.indexOf(END) + END.length;
    if (text[b] === '\n') b++;
    text = text.slice(0, a) + section + text.slice(b);
  } else text = text.replace(/\n*$/, '\n\n') + section;
  writeFileSync(docs, text);
  console.log(`wrote the web section of ${docs}`);
}
