// SPDX-License-Identifier: BSD-2-Clause
// Reading over HTTP Range requests from a loopback server that counts what
// it sends: a small read of a big archive fetches little, a signature check
// streams the archive once, and servers that cannot serve ranges are refused.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { open, HttpSource } from '../dist/orba.js';
import { arcmake, makeTree, pseudoBytes, rangeServer, signingKeys } from './helpers.js';

const MiB = 1024 * 1024;
const big = pseudoBytes(24 * MiB, 21);
const tree = makeTree('http', {
  'big.bin': big,
  'site/index.html': '<h1>orba</h1>\n'.repeat(50),
  'site/notes.txt': pseudoBytes(300000, 5, true),
});
const signed = arcmake('http-signed.orba', tree, ['-z0', '-k', signingKeys().private]).bytes;
const files = { '/a.orba': signed, '/cut.orba': signed.subarray(0, signed.length - 1000) };
const server = await rangeServer(files);
const plain = await rangeServer(files, { noRanges: true });
after(() => Promise.all([server.close(), plain.close()]));

test('without the signature check a small read fetches a few KiB, not the archive', async () => {
  server.reset();
  const a = await open(`${server.base}/a.orba`, { checkSignature: false });
  assert.equal(a.signatureState, 'unchecked');
  const atOpen = server.stats.bytes;
  assert.ok(atOpen < 64 * 1024, `open fetched ${atOpen} bytes`);
  const offset = 13 * MiB + 12345;
  const got = await a.read('big.bin', { offset, length: 4096 });
  assert.deepEqual(got, big.subarray(offset, offset + 4096));
  const forRead = server.stats.bytes - atOpen;
  assert.ok(forRead <= 65540 + 4096, `a 4 KiB read fetched ${forRead} bytes`);
  assert.deepEqual(a.stats, { requests: server.stats.requests, bytes: server.stats.bytes });
  a.close();
});

test('the signature check streams the archive once; later reads fetch only their blocks', async () => {
  server.reset();
  const a = await open(new URL(`${server.base}/a.orba`), { signer: signingKeys().public });
  assert.equal(a.signatureState, 'verified');
  const atOpen = server.stats.bytes;
  assert.ok(atOpen >= signed.length - 100 && atOpen <= signed.length + 128 * 1024,
    `open fetched ${atOpen} of ${signed.length} bytes`);
  assert.ok(server.stats.requests < 100, `${server.stats.requests} requests`);
  // The check streamed the archive through; the source kept a bounded cache.
  const src = new HttpSource(`${server.base}/a.orba`, { cacheBytes: 2 * MiB });
  (await open(src)).close();
  assert.ok(src.cache.held <= 2 * MiB + MiB, `the source held ${src.cache.held} bytes`);
  const offset = 5 * MiB + 777;
  server.reset();
  assert.deepEqual(await a.read('big.bin', { offset, length: 4096 }), big.subarray(offset, offset + 4096));
  assert.ok(server.stats.bytes <= 65540 + 2 * 16384, `a 4 KiB read fetched ${server.stats.bytes} bytes`);
  // A read over many chunks is one request for the records it covers.
  server.reset();
  assert.deepEqual(await a.read('big.bin', { offset: 9 * MiB, length: MiB }), big.subarray(9 * MiB, 10 * MiB));
  assert.equal(server.stats.requests, 1);
  assert.ok(server.stats.bytes <= MiB + 65540 + 2 * 16384, `${server.stats.bytes} bytes`);
  assert.ok((await a.read('site/notes.txt')).length === 300000);
  a.close();
});

test('refusals over HTTP: no ranges, missing, truncated', async () => {
  await assert.rejects(open(`${plain.base}/a.orba`), { code: 'io', message: /does not serve byte ranges/ });
  await assert.rejects(open(`${server.base}/missing.orba`), { code: 'io', message: /HTTP 404/ });
  for (const checkSignature of [true, false])
    await assert.rejects(open(`${server.base}/cut.orba`, { checkSignature }), { name: 'OrbaError', code: 'truncated' });
});
