// SPDX-License-Identifier: BSD-2-Clause
// The package as a user gets it: npm pack, then npm install of the tarball
// in a fresh folder, and an archive read through the installed package by
// its name (ES module import with the exports map).
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync, writeFileSync, rmSync, existsSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve, dirname } from 'node:path';
import { fileURLToPath } from 'node:url';
import { arcmake, makeTree, signingKeys } from './helpers.js';

const web = resolve(dirname(fileURLToPath(import.meta.url)), '..');
const pkg = JSON.parse(readFileSync(join(web, 'package.json'), 'utf8'));

test('npm pack gives a tarball that installs and reads an archive in a fresh folder', () => {
  const dir = mkdtempSync(join(tmpdir(), 'orba-pack-'));
  try {
    const out = execFileSync('npm', ['pack', '--json', '--pack-destination', dir], { cwd: web, encoding: 'utf8', stdio: ['ignore', 'pipe', 'ignore'] });
    const [info] = JSON.parse(out);
    const names = info.files.map((f) => f.path).sort();
    assert.deepEqual(names, ['LICENSE', 'README.md', 'dist/orba-wasm.js', 'dist/orba.d.ts', 'dist/orba.js', 'dist/sources.js', 'package.json']);
    const app = join(dir, 'app');
    execFileSync('mkdir', ['-p', app]);
    writeFileSync(join(app, 'package.json'), JSON.stringify({ name: 'app', version: '1.0.0', private: true, type: 'module' }));
    execFileSync('npm', ['install', '--no-audit', '--no-fund', '--offline', join(dir, info.filename)], { cwd: app, stdio: 'ignore' });
    assert.ok(existsSync(join(app, 'node_modules', pkg.name, 'dist/orba.d.ts')));
    const tree = makeTree('pack', { 'hello.txt': 'hello from the tarball\n' });
    const { path } = arcmake('pack.orba', tree, ['-k', signingKeys().private]);
    writeFileSync(join(app, 'main.js'), `
      import { open, OrbaError } from '${pkg.name}';
      import { readFileSync } from 'node:fs';
      const a = await open(readFileSync(${JSON.stringify(path)}), { signer: ${JSON.stringify(signingKeys().public)} });
      process.stdout.write(a.signatureState + ' ' + new TextDecoder().decode(await a.read('hello.txt')));
      try { await open(new Uint8Array(10)); } catch (e) { console.log(e instanceof OrbaError, e.code); }
    `);
    assert.equal(execFileSync('node', ['main.js'], { cwd: app, encoding: 'utf8' }), 'verified hello from the tarball\ntrue not_archive\n');
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
});

test('package.json follows npm conventions', () => {
  assert.match(pkg.name, /^[a-z0-9][a-z0-9._-]*$/);
  assert.equal(pkg.license, 'BSD-2-Clause');
  assert.equal(pkg.type, 'module');
  assert.equal(pkg.exports['.'].types, './dist/orba.d.ts');
  assert.equal(pkg.exports['.'].default, './dist/orba.js');
});
