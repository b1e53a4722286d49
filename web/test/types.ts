// SPDX-License-Identifier: BSD-2-Clause
// Compiled by types.test.js with tsc --noEmit --strict: the declarations
// describe the API as a TypeScript user calls it.
import { open, OrbaError, HttpSource, type Archive, type DirEntry, type Member } from 'orba-reader';

async function use(): Promise<number> {
  const a: Archive = await open(new Uint8Array(0), { signer: null, checkSignature: true, fullCheck: false });
  const members: Member[] = a.list();
  const entries: DirEntry[] = a.listDir('docs');
  const bytes: Uint8Array = await a.read(members[0].name, { offset: 0, length: 10 });
  const state: 'unsigned' | 'verified' | 'lazy' | 'unchecked' = a.signatureState;
  const http = await open(new HttpSource('https://example.org/a.orba', { cacheBytes: 1 << 20 }));
  http.stats?.bytes.toFixed();
  try {
    await open(new Blob(['not an archive']));
  } catch (e) {
    if (e instanceof OrbaError && e.code === 'other_signer') return 1;
  }
  void state;
  return entries.length + bytes.length + (a.signer ?? '').length + a.stat('x').mtime.getTime();
}
void use;
