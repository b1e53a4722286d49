// SPDX-License-Identifier: BSD-2-Clause
// The viewer page in Debian's headless Chromium: it opens an archive from a
// loopback server, shows the tree, the signer, a text preview and a download
// equal to the source bytes, and the refusal of an other-signer archive.
// Where Chromium cannot start, these tests say so in one line and skip.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, mkdirSync, mkdtempSync, readFileSync, readdirSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve, dirname } from 'node:path';
import { fileURLToPath } from 'node:url';
import { deflateSync } from 'node:zlib';
import { open } from '../dist/orba.js';
import { arcmake, makeTree, pseudoBytes, rangeServer, signingKeys } from './helpers.js';

const web = resolve(dirname(fileURLToPath(import.meta.url)), '..');
const buildDir = join(web, 'build');
const chromium = process.env.CHROMIUM || ['/usr/bin/chromium', '/usr/bin/chromium-browser'].find(existsSync);

// A small PNG (a 24x24 gradient), so the image preview has something real.
function png() {
  const crcTable = Array.from({ length: 256 }, (_, n) => { let c = n; for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1; return c >>> 0; });
  const crc = (b) => { let c = 0xffffffff; for (const x of b) c = crcTable[(c ^ x) & 255] ^ (c >>> 8); return (c ^ 0xffffffff) >>> 0; };
  const chunk = (type, data) => {
    const out = Buffer.alloc(12 + data.length);
    out.writeUInt32BE(data.length, 0); out.write(type, 4, 'latin1'); data.copy(out, 8);
    out.writeUInt32BE(crc(out.subarray(4, 8 + data.length)), 8 + data.length);
    return out;
  };
  const w = 24, raw = Buffer.alloc((w * 3 + 1) * w);
  for (let y = 0; y < w; y++) for (let x = 0; x < w; x++) raw.set([x * 10, y * 10, 160], y * (w * 3 + 1) + 1 + x * 3);
  const ihdr = Buffer.alloc(13); ihdr.writeUInt32BE(w, 0); ihdr.writeUInt32BE(w, 4); ihdr.set([8, 2, 0, 0, 0], 8);
  return Buffer.concat([Buffer.from([137, 80, 78, 71, 13, 10, 26, 10]), chunk('IHDR', ihdr), chunk('IDAT', deflateSync(raw)), chunk('IEND', Buffer.alloc(0))]);
}

const readme = 'Welcome to the orba viewer.\nEvery byte shown here passed the reader\'s checks.\n';
const tree = makeTree('viewer', {
  'README.txt': readme,
  'docs/guide.md': '# Guide\n\nOpen an archive, pick a member, download it.\n',
  'docs/api/reference.txt': pseudoBytes(90000, 2, true),
  'images/gradient.png': png(),
  'data/noise.bin': pseudoBytes(5000, 8),
});
const keys = signingKeys();
const signed = arcmake('viewer-signed.orba', tree, ['-z3', '-k', keys.private, '-T', 'Viewer demo', '-A', 'orba tests']).bytes;
const other = arcmake('viewer-other.orba', tree, ['-z3', '-k', 'new']).bytes;
const damaged = arcmake('viewer-damaged.orba', tree, ['-z3']).bytes.slice();
damaged[140] ^= 0x55; // inside the first record: the first member's first chunk
const firstMember = (await open(arcmake('viewer-clean.orba', tree, ['-z3']).bytes)).list()[0].name;

// With a block index (when this arcmake makes one) the page says the check is lazy.
let indexed = null;
try { indexed = arcmake('viewer-indexed.orba', tree, ['-z3', '--index', '-k', keys.private]).bytes; } catch { /* no --index */ }

const files = {
  ...(indexed ? { '/indexed.orba': indexed } : {}),
  '/site.orba': signed, '/other.orba': other, '/damaged.orba': damaged,
  ...Object.fromEntries(['viewer/index.html', 'viewer/viewer.js', 'viewer/viewer.css', 'dist/orba.js', 'dist/sources.js', 'dist/orba-wasm.js']
    .map((p) => ['/' + p, readFileSync(join(web, p))])),
};

let browser = null, server = null, skip = false, userDataDir = null;
before(async () => {
  server = await rangeServer(files);
  let why = null;
  if (!chromium) why = 'no chromium binary';
  else {
    try {
      const puppeteer = (await import('puppeteer-core')).default;
      userDataDir = mkdtempSync(join(tmpdir(), 'orba-chromium-'));
      const args = ['--headless', '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
        '--disable-component-update', '--disable-sync', `--user-data-dir=${userDataDir}`];
      if (process.getuid?.() === 0) args.push('--no-sandbox');
      browser = await puppeteer.launch({ executablePath: chromium, headless: false, args, timeout: 30000 });
    } catch (e) {
      why = String(e.message || e).split('\n')[0];
    }
  }
  if (why) {
    skip = true;
    console.log(`browser tests skipped: chromium cannot start (${why})`);
  }
});
after(async () => {
  await browser?.close();
  await server?.close();
  if (userDataDir) rmSync(userDataDir, { recursive: true, force: true });
});

async function page(width = 1100, height = 760) {
  const p = await browser.newPage();
  await p.setViewport({ width, height });
  const errors = [];
  p.on('pageerror', (e) => errors.push(e.message));
  p.on('console', (m) => { if (m.type() === 'error') errors.push(m.text()); });
  p.errors = errors;
  return p;
}
const text = (p, sel) => p.$eval(sel, (e) => e.textContent);

test('the viewer opens a signed archive from a URL: tree, signer, preview, download', async (t) => {
  if (skip) return t.skip('chromium cannot start');
  const p = await page();
  await p.goto(`${server.base}/viewer/index.html`);
  await p.type('#signer', keys.public);
  await p.type('#url', '/site.orba');
  await p.keyboard.press('Enter');
  await p.waitForSelector('#signature:not(.idle)', { timeout: 20000 });
  assert.equal(await p.$eval('#signature', (e) => e.className), 'state verified', await text(p, '#signature'));
  assert.match(await text(p, '#signature'), /Signed by/);
  assert.equal(await text(p, '#signer-key'), keys.public);
  assert.match(await text(p, '#signature'), /expected signer/);
  const paths = await p.$$eval('#tree [data-path]', (els) => els.map((e) => e.dataset.path));
  assert.deepEqual(paths.sort(), ['README.txt', 'data', 'data/noise.bin', 'docs', 'docs/api', 'docs/api/reference.txt',
    'docs/guide.md', 'images', 'images/gradient.png'].sort());
  assert.match(await text(p, '#info'), /Viewer demo/);

  // Keyboard: the first row has the focus; Down moves through the tree.
  const firstFocused = await p.evaluate(() => document.activeElement.closest('[data-path]')?.dataset.path);
  assert.equal(firstFocused, paths.length ? (await p.$eval('#tree .row', (e) => e.parentElement.dataset.path)) : null);
  await p.keyboard.press('ArrowDown');
  assert.notEqual(await p.evaluate(() => document.activeElement.closest('[data-path]')?.dataset.path), firstFocused);

  await p.click('[data-path="README.txt"] > .row');
  await p.waitForSelector('#preview-text');
  assert.equal(await text(p, '#preview-text'), readme);

  await p.click('[data-path="images/gradient.png"] > .row');
  await p.waitForFunction(() => document.querySelector('#preview-image')?.complete, { timeout: 10000 });
  assert.equal(await p.$eval('#preview-image', (e) => e.naturalWidth), 24);

  // Download the binary member and compare it with the source bytes.
  const downloads = join(buildDir, 'downloads');
  rmSync(downloads, { recursive: true, force: true });
  mkdirSync(downloads, { recursive: true });
  const cdp = await p.createCDPSession();
  await cdp.send('Browser.setDownloadBehavior', { behavior: 'allow', downloadPath: downloads });
  await p.click('[data-path="data/noise.bin"] > .row');
  await p.waitForSelector('#download');
  await p.click('#download');
  const target = join(downloads, 'noise.bin');
  for (let i = 0; i < 100 && !(existsSync(target) && readFileSync(target).length === 5000); i++) await new Promise((r) => setTimeout(r, 100));
  assert.deepEqual(readFileSync(target), readFileSync(join(tree, 'data/noise.bin')));
  assert.deepEqual(readdirSync(downloads), ['noise.bin']);

  await p.click('[data-path="docs/guide.md"] > .row');
  await p.waitForSelector('#preview-text');
  mkdirSync(buildDir, { recursive: true });
  await p.screenshot({ path: join(buildDir, 'viewer.png') });
  await p.setViewport({ width: 390, height: 844 });
  await p.screenshot({ path: join(buildDir, 'viewer-phone.png'), fullPage: true });
  const overflow = await p.evaluate(() => document.documentElement.scrollWidth - document.documentElement.clientWidth);
  assert.ok(overflow <= 0, `the page is ${overflow}px wider than a phone`);
  assert.deepEqual(p.errors, []);
  await p.close();
});

test('the viewer refuses an other-signer archive and shows nothing of it', async (t) => {
  if (skip) return t.skip('chromium cannot start');
  const p = await page();
  await p.goto(`${server.base}/viewer/index.html?url=/other.orba&signer=${encodeURIComponent(keys.public)}`);
  await p.waitForSelector('#signature.refused', { timeout: 20000 });
  assert.match(await text(p, '#signature'), /other_signer: orba_open_archive: signed by another key/);
  assert.equal(await p.$eval('#panes', (e) => getComputedStyle(e).display), 'none');
  assert.equal(await p.$$eval('#tree [data-path]', (els) => els.length), 0);
  await p.screenshot({ path: join(buildDir, 'viewer-refused.png') });
  await p.close();
});

test('the viewer shows the reader\'s message for a damaged member, not its bytes', async (t) => {
  if (skip) return t.skip('chromium cannot start');
  const p = await page();
  await p.goto(`${server.base}/viewer/index.html?url=/damaged.orba`);
  await p.waitForSelector('#signature:not(.idle)', { timeout: 20000 });
  assert.equal(await p.$eval('#signature', (e) => e.className), 'state unsigned', await text(p, '#signature'));
  await p.click(`[data-path="${firstMember}"] > .row`);
  await p.waitForSelector('#preview > :not(.muted)');
  assert.match(await text(p, '#read-error'), /Read failed, nothing shown: read_chunk: /);
  assert.equal(await p.$('#preview-text'), null);
  await p.close();
});

test('the viewer says when the check is lazy (a signed block index)', async (t) => {
  if (skip) return t.skip('chromium cannot start');
  if (!indexed) return t.skip('this arcmake has no --index');
  const p = await page();
  await p.goto(`${server.base}/viewer/index.html?url=/indexed.orba`);
  await p.waitForSelector('#signature:not(.idle)', { timeout: 20000 });
  assert.match(await text(p, '#signature'), /Signed by.*block index checked; each block is checked against it as it is read \(lazy/s);
  await p.click('[data-path="README.txt"] > .row');
  await p.waitForSelector('#preview-text');
  assert.equal(await text(p, '#preview-text'), readme);
  await p.close();
});
