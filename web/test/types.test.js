// SPDX-License-Identifier: BSD-2-Clause
// The TypeScript declarations compile against a user's code under --strict,
// resolved through the package's own exports map.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { resolve, dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

const web = resolve(dirname(fileURLToPath(import.meta.url)), '..');

test('the declarations compile with tsc --strict', () => {
  const tsc = join(web, 'node_modules/typescript/bin/tsc');
  const out = (() => {
    try {
      return execFileSync(process.execPath, [tsc, '--noEmit', '--strict', '--module', 'nodenext', '--moduleResolution', 'nodenext',
        '--target', 'es2022', '--lib', 'es2022,dom', join(web, 'test/types.ts')], { cwd: web, encoding: 'utf8' });
    } catch (e) {
      return e.stdout + e.stderr;
    }
  })();
  assert.equal(out, '');
});
