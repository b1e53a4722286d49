// SPDX-License-Identifier: BSD-2-Clause
// WebAssembly reader against the native one on the same machine and
// archives: test speed of a level 3 archive (every member read and checked,
// one thread), open time of a signed ~100 MB archive, and the bytes one
// random 4 KiB read fetches over HTTP. Also the price of the asyncify
// bridge: the same test through a source that makes every read wait.
// Usage: node bench/bench.mjs TREE_DIR [BIG_TREE_DIR]   (ORBA_BIN: native programs;
// BIG_INPUTS: comma-separated folders of BIG_TREE_DIR to pack, default all)
import { execFileSync } from 'node:child_process';
import { readFileSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { open, MemorySource } from '../dist/orba.js';
import { rangeServer, signingKeys, arcmakePath, binDir } from '../test/helpers.js';

const [tree, bigTree = tree] = process.argv.slice(2).map((p) => resolve(p));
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
async function wasmTest(bytes, makeSource = (b) => b) {
  const t = now();
  const a = await open(makeSource(bytes));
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
rows.push(['the same, first run in a fresh process (V8 still compiling)', '', `${mbs(cold)} MB/s`, (median(nat) / cold).toFixed(2) + 'x']);
rows.push(['the same, every read suspended (asyncify)', '', `${mbs(median(waiting))} MB/s`,
  (median(nat) / median(waiting)).toFixed(2) + 'x']);

const bigPath = pack('big.orba', bigTree, ['-z-'], (process.env.BIG_INPUTS || '.').split(','));
const big = new Uint8Array(readFileSync(bigPath));
const server = await rangeServer({ '/big.orba': big });
const oNat = [], oWasm = [], oHttp = [];
for (let r = 0; r < ROUNDS; r++) {
  oNat.push(native(['-j', '1', '-i', bigPath, '-l']));
  let t = now(); (await open(big)).close(); oWasm.push(now() - t);
  t = now(); (await open(`${server.base}/big.orba`)).close(); oHttp.push(now() - t);
}
const ms = (s) => `${(s * 1000).toFixed(0)} ms`;
rows.push([`open, signed ${(big.length / 1e6).toFixed(1)} MB archive, signature checked`, ms(median(oNat)), ms(median(oWasm)),
  (median(oNat) / median(oWasm)).toFixed(2) + 'x']);
rows.push(['the same over HTTP from a loopback server (the archive streamed once)', '', ms(median(oHttp)), (median(oNat) / median(oHttp)).toFixed(2) + 'x']);

// One random 4 KiB read over HTTP, in both modes.
const a0 = await open(big);
const members = a0.list().filter((m) => m.size >= 4096);
a0.close();
let seed = 12345;
const rand = (n) => { seed = (seed * 1103515245 + 12345) % 2147483648; return seed % n; };
const fetched = {};
for (const checkSignature of [false, true]) {
  const opens = [], reads = [];
  for (let r = 0; r < 5; r++) {
    server.reset();
    const a = await open(`${server.base}/big.orba`, { checkSignature });
    opens.push(server.stats.bytes);
    const m = members[rand(members.length)];
    server.reset();
    await a.read(m.name, { offset: rand(m.size - 4095), length: 4096 });
    reads.push(server.stats.bytes);
    a.close();
  }
  fetched[checkSignature] = [median(opens), median(reads)];
}
await server.close();
rmSync(dir, { recursive: true, force: true });

console.log('| measure | native tester | WebAssembly (Node ' + process.versions.node + ') | native / wasm time |');
console.log('|:---|---:|---:|---:|');
for (const r of rows) console.log(`| ${r.join(' | ')} |`);
console.log('');
console.log('| one random 4 KiB read over HTTP | bytes fetched to open | bytes fetched for the read |');
console.log('|:---|---:|---:|');
console.log(`| checkSignature: false (CRC-32s only) | ${fetched[false][0]} | ${fetched[false][1]} |`);
console.log(`| checkSignature: true | ${fetched[true][0]} (archive: ${big.length}) | ${fetched[true][1]} |`);
