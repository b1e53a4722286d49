// SPDX-License-Identifier: BSD-2-Clause
// Archives arcmake made at every level, signed and unsigned, read through
// the package byte for byte against their source tree.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { open, OrbaError } from '../dist/orba.js';
import { arcmake, makeTree, pseudoBytes, readTree, signingKeys, repo } from './helpers.js';
import { join } from 'node:path';

const tree = makeTree('levels', {
  'README.txt': 'An archive for the web reader\n',
  'docs/guide/intro.md': '# Intro\n' + 'readable at any offset\n'.repeat(400),
  'docs/empty.txt': '',
  'data/text.log': pseudoBytes(200000, 7, true),
  'data/noise.bin': pseudoBytes(70000, 9),
  'data/exact64k.bin': pseudoBytes(65536, 11, true),
  'Mixed Case/Naïve ñame.txt': 'unicode names\n',
});
const source = readTree(tree);
const LEVELS = ['-z-', ...Array.from({ length: 10 }, (_, n) => `-z${n}`)];

for (const level of LEVELS) {
  for (const signed of [true, false]) {
    test(`level ${level} ${signed ? 'signed' : 'unsigned'}: every member byte for byte`, async () => {
      const keys = signingKeys();
      const args = [level, '-A', 'web tests', '-T', `level ${level}`, '-C', 'a comment'];
      if (signed) args.push('-k', keys.private);
      const { bytes } = arcmake(`lv${level}${signed ? 's' : 'u'}.orba`, tree, args);
      const a = await open(bytes);
      assert.equal(a.signatureState, signed ? 'verified' : 'unsigned');
      assert.equal(a.signer, signed ? keys.public : null);
      assert.equal(a.author, 'web tests');
      assert.equal(a.title, `level ${level}`);
      assert.equal(a.comment, 'a comment');
      const names = a.list().map((m) => m.name).sort();
      assert.deepEqual(names, Object.keys(source).sort());
      for (const [name, data] of Object.entries(source)) {
        assert.equal(a.stat(name).size, data.length);
        assert.deepEqual(Buffer.from(await a.read(name)), data, name);
      }
      // Reads at offsets that cross chunk boundaries.
      const big = source['data/text.log'];
      for (const [offset, length] of [[0, 1], [65535, 2], [65536 * 2 - 10, 65536 + 20], [199990, 100]]) {
        const got = await a.read('data/text.log', { offset, length });
        assert.deepEqual(Buffer.from(got), big.subarray(offset, offset + length), `${offset}+${length}`);
      }
      a.close();
    });
  }
}

test('Blob and ArrayBuffer sources, folder view, lookups and argument checks', async () => {
  const { bytes } = arcmake('blob.orba', tree, ['-z1', '-k', signingKeys().private]);
  const a = await open(new Blob([bytes]), { signer: signingKeys().public });
  assert.equal(a.signatureState, 'verified');
  assert.deepEqual(Buffer.from(await a.read('data/noise.bin')), source['data/noise.bin']);
  assert.deepEqual(a.listDir('').map((e) => `${e.type}:${e.name}`),
    ['dir:docs', 'dir:data', 'dir:Mixed Case', 'file:README.txt'].sort((x, y) =>
      a.listDir('').findIndex((e) => `${e.type}:${e.name}` === x) - a.listDir('').findIndex((e) => `${e.type}:${e.name}` === y)));
  const docs = a.listDir('docs/');
  assert.deepEqual(docs.map((e) => `${e.type}:${e.path}`).sort(), ['dir:docs/guide', 'file:docs/empty.txt']);
  assert.equal(a.stat('/DOCS/guide/intro.md').name, 'docs/guide/intro.md');
  const e = docs.find((x) => x.type === 'file');
  assert.equal(e.size, 0);
  assert.ok(e.mtime instanceof Date);
  for (const call of [() => a.stat('nope'), () => a.listDir('nope')])
    assert.throws(call, (err) => err instanceof OrbaError && err.code === 'not_found');
  await assert.rejects(a.read('README.txt', { offset: 1000 }), { code: 'bad_argument' });
  a.close();
  await assert.rejects(a.read('README.txt'), { code: 'bad_argument' });

  const b = await open(bytes.slice().buffer, { checkSignature: false });
  assert.equal(b.signatureState, 'unchecked');
  assert.deepEqual(Buffer.from(await b.read('README.txt')), source['README.txt']);
  b.close();
});

test('the sample tree of the repository', async () => {
  const root = join(repo, 'samples/tree');
  const { bytes } = arcmake('samples.orba', root, []);
  const a = await open(bytes);
  const want = readTree(root);
  for (const [name, data] of Object.entries(want)) assert.deepEqual(Buffer.from(await a.read(name)), data);
  a.close();
});

test('several reads in flight on several archives', async () => {
  const { bytes: b1 } = arcmake('c1.orba', tree, ['-z2']);
  const { bytes: b2 } = arcmake('c2.orba', tree, ['-z3', '-k', signingKeys().private]);
  const [x, y] = await Promise.all([open(b1), open(new Blob([b2]))]);
  const names = Object.keys(source);
  const got = await Promise.all(names.flatMap((n) => [x.read(n), y.read(n)]));
  names.forEach((n, i) => {
    assert.deepEqual(Buffer.from(got[2 * i]), source[n]);
    assert.deepEqual(Buffer.from(got[2 * i + 1]), source[n]);
  });
  x.close(); y.close();
});
