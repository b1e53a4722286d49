// SPDX-License-Identifier: BSD-2-Clause
// Damaged, truncated, foreign and other-signer archives: the reader's error,
// as OrbaError with its name, and never a byte of a failed read.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { open, OrbaError } from '../dist/orba.js';
import { arcmake, makeTree, pseudoBytes, signingKeys } from './helpers.js';

const tree = makeTree('hostile', { 'a.txt': pseudoBytes(100000, 3, true), 'b/c.txt': 'second member\n', 'n.bin': pseudoBytes(3000, 4) });
const signed = arcmake('h-signed.orba', tree, ['-z1', '-k', signingKeys().private]).bytes;
const unsigned = arcmake('h-unsigned.orba', tree, ['-z1']).bytes;

const flip = (bytes, at) => { const b = bytes.slice(); b[at] ^= 0x40; return b; };
const isOrbaError = (code) => (e) => {
  assert.ok(e instanceof OrbaError, `not an OrbaError: ${e}`);
  assert.equal(e.name, 'OrbaError');
  assert.ok(e.message.length > 0);
  if (code) assert.equal(e.code, code, e.message);
  return true;
};

// Archives that must not open at all.
const REFUSED_AT_OPEN = [
  ['empty', new Uint8Array(0), 'truncated'],
  ['not an archive', pseudoBytes(4096, 5), 'not_archive'],
  ['head only', signed.slice(0, 100), 'truncated'],
  ['cut in the chunk area', signed.slice(0, 5000), 'truncated'],
  ['last byte missing', signed.slice(0, signed.length - 1), 'truncated'],
  ['unsigned, last byte missing', unsigned.slice(0, unsigned.length - 1), 'truncated'],
  ['signed, chunk byte changed', flip(signed, 200), 'signature_invalid'],
  ['signed, public key changed', flip(signed, 70), 'damaged_header'],
  ['unsigned, directory byte changed', flip(unsigned, unsigned.length - 3), 'damaged_directory'],
  ['magic changed', flip(unsigned, 0), 'not_archive'],
];
for (const [what, bytes, code] of REFUSED_AT_OPEN) {
  test(`refused at open: ${what}`, async () => {
    await assert.rejects(open(bytes), isOrbaError(code));
  });
}

test('a damaged chunk gives an error and no bytes, whatever the mode', async () => {
  // Unsigned: the chunk's CRC-32 fails at read time.
  const u = await open(flip(unsigned, 200));
  await assert.rejects(u.read('a.txt'), isOrbaError('damaged_data'));
  await assert.rejects(u.read('a.txt', { offset: 10, length: 10 }), isOrbaError('damaged_data'));
  assert.equal((await u.read('b/c.txt')).length, 14, 'the other member still reads');
  // A stored (unpacked) chunk: its bytes decode, the CRC-32 catches them.
  // Records lie back to back from byte 130: payload plus a 4-byte CRC-32 each.
  const recordBytes = (n) => u.stat(n).packedSize + 4 * u.stat(n).chunkCount;
  assert.equal(u.stat('n.bin').packedSize, 3000, 'n.bin is stored');
  const v = await open(flip(unsigned, 130 + recordBytes('a.txt') + recordBytes('b/c.txt') + 10));
  await assert.rejects(v.read('n.bin'), isOrbaError('damaged_data'));
  await assert.rejects(v.read('n.bin', { offset: 2000, length: 4 }), /crc32/);
  v.close();
  u.close();
  // Signed but opened without the check: only CRC-32s protect it.
  const s = await open(flip(signed, 200), { checkSignature: false });
  assert.equal(s.signatureState, 'unchecked');
  await assert.rejects(s.read('a.txt'), isOrbaError('damaged_data'));
  s.close();
});

test('signer expectations', async () => {
  const keys = signingKeys();
  const a = await open(signed, { signer: keys.public });
  assert.equal(a.signer, keys.public);
  a.close();
  const other = arcmake('h-other.orba', tree, ['-z1', '-k', 'new']).bytes;
  const CASES = [
    [other, { signer: keys.public }, 'other_signer'],
    [unsigned, { signer: keys.public }, 'not_signed'],
    [signed, { signer: keys.public, checkSignature: false }, 'bad_argument'],
    [signed, { signer: 'not a key' }, 'bad_argument'],
  ];
  for (const [bytes, opts, code] of CASES) await assert.rejects(open(bytes, opts), isOrbaError(code));
  await assert.rejects(open(42), isOrbaError('bad_argument'));
});

test('an archive whose bytes change after the signature check gives no bytes', async () => {
  // A source that answers differently once the open is done.
  let opened = false;
  const bad = flip(signed, 200);
  const source = {
    readSync: (pos, len) => (opened ? bad : signed).subarray(pos, pos + len),
    read: async (pos, len) => (opened ? bad : signed).subarray(pos, pos + len),
  };
  const a = await open(source);
  opened = true;
  await assert.rejects(a.read('a.txt'), isOrbaError('changed'));
  a.close();
});
