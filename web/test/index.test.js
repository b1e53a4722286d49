// SPDX-License-Identifier: BSD-2-Clause
// Archives with a signed block index over HTTP: the open checks the index,
// not the whole file (the lazy state says so), each block is checked when
// read, and a changed block fails its read instead of giving its bytes.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { join } from 'node:path';
import { open } from '../dist/orba.js';
import { arcmake, arcmakePath, makeTree, pseudoBytes, rangeServer, signingKeys, work } from './helpers.js';

// The index is an arcmake option of its own; a build without it skips this file.
const probe = makeTree('index-probe', { 'p.txt': 'p' });
let indexed = true;
try {
  execFileSync(arcmakePath, ['-o', join(work, 'probe.orba'), '--index', probe], { stdio: 'ignore' });
} catch {
  indexed = false;
  console.log('block index tests skipped: this arcmake has no --index');
}

const MiB = 1024 * 1024;
const big = pseudoBytes(24 * MiB, 31);
const tree = makeTree('index', { 'big.bin': big, 'small.txt': 'a small member\n' });
const bytes = indexed ? arcmake('index.orba', tree, ['-z0', '--index', '-k', signingKeys().private]).bytes : new Uint8Array(0);
const changed = bytes.slice();
const at = 100 + 1000 * 16384 + 77; // a byte of block 1000, inside big.bin's data
if (indexed) changed[at] ^= 0x10;
const server = await rangeServer({ '/i.orba': bytes, '/changed.orba': changed });
after(() => server.close());

test('the open checks the signed index, not the whole file; reads fetch their blocks', { skip: !indexed }, async () => {
  server.reset();
  const a = await open(`${server.base}/i.orba`, { signer: signingKeys().public });
  assert.equal(a.signatureState, 'lazy');
  assert.equal(a.checkMode, 'index');
  assert.equal(a.verified, true);
  const index = 144 + 32 * Math.ceil((bytes.length - 100) / 16384);
  assert.ok(server.stats.bytes < 64 * 1024 + index + 16384, `open fetched ${server.stats.bytes} of ${bytes.length} bytes`);
  for (const offset of [0, 7 * MiB + 5, 24 * MiB - 4096]) {
    server.reset();
    assert.deepEqual(await a.read('big.bin', { offset, length: 4096 }), big.subarray(offset, offset + 4096));
    assert.ok(server.stats.bytes <= 65540 + 2 * 16384, `a 4 KiB read fetched ${server.stats.bytes} bytes`);
  }
  a.close();
  const full = await open(`${server.base}/i.orba`, { fullCheck: true });
  assert.equal(full.signatureState, 'verified');
  assert.equal(full.checkMode, 'whole-file');
  full.close();
});

test('a changed block opens lazily but its reads fail; the rest still reads', { skip: !indexed }, async () => {
  const a = await open(`${server.base}/changed.orba`);
  assert.equal(a.signatureState, 'lazy');
  // Member offsets trail archive offsets by the head and 4 bytes a chunk: this range covers it.
  await assert.rejects(a.read('big.bin', { offset: at - 200000, length: 400000 }), { name: 'OrbaError', code: 'changed' });
  await assert.rejects(a.read('big.bin'), { code: 'changed' });
  assert.deepEqual(await a.read('big.bin', { offset: 0, length: 4096 }), big.subarray(0, 4096));
  assert.equal(new TextDecoder().decode(await a.read('small.txt')), 'a small member\n');
  a.close();
  // The whole-file check refuses it at open.
  await assert.rejects(open(`${server.base}/changed.orba`, { fullCheck: true }), { code: 'signature_invalid' });
});
