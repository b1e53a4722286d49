// SPDX-License-Identifier: BSD-2-Clause
// The viewer page: opens an archive (file, drop, URL), shows who signed it
// and what was checked, its folder tree, and previews or downloads members.
// Every read goes through the reader's checks; a failure shows the reader's
// message and nothing of the member.
import { open } from '../dist/orba.js';

const $ = (id) => document.getElementById(id);
let archive = null;
let generation = 0;

const units = ['B', 'KiB', 'MiB', 'GiB'];
function size(n) {
  let i = 0;
  while (n >= 1024 && i < units.length - 1) { n /= 1024; i++; }
  return i ? `${n.toFixed(n < 10 ? 1 : 0)} ${units[i]}` : `${n} B`;
}
const when = (d) => (d.getTime() ? d.toISOString().replace('T', ' ').replace(/\.\d+Z$/, ' UTC') : '—');
function el(tag, props = {}, ...children) {
  const e = document.createElement(tag);
  for (const [k, v] of Object.entries(props)) {
    if (k === 'class') e.className = v;
    else if (k.startsWith('data-') || k.startsWith('aria-') || k === 'role') e.setAttribute(k, v);
    else e[k] = v;
  }
  e.append(...children);
  return e;
}

function showState(cls, headline, detail, key) {
  const s = $('signature');
  s.className = `state ${cls}`;
  s.replaceChildren(headline);
  if (key) s.append(' ', el('span', { class: 'key', id: 'signer-key' }, key));
  if (detail) s.append(el('span', { class: 'detail' }, detail));
}

function clearArchive() {
  archive?.close();
  archive = null;
  $('info').hidden = true;
  $('panes').hidden = true;
  $('tree').replaceChildren();
  $('member').replaceChildren(el('p', { class: 'muted' }, 'Choose a member to see it.'));
}

async function openSource(source, label) {
  const gen = ++generation;
  clearArchive();
  showState('idle', `Opening ${label}…`);
  const signer = $('signer').value.trim() || null;
  const checkSignature = $('check').checked;
  const fullCheck = $('full').checked;
  let a;
  try {
    a = await open(source, { signer, checkSignature, fullCheck });
  } catch (e) {
    if (gen !== generation) return;
    showState('refused', `Refused: ${label}`, `${e.code ? e.code + ': ' : ''}${e.message}`);
    return;
  }
  if (gen !== generation) { a.close(); return; }
  archive = a;
  if (a.signatureState === 'verified') {
    showState('verified', 'Signed by', signer ? 'Signature verified: the expected signer.' :
      'Signature verified. Compare the key with the one you expect, or paste it above.', a.signer);
  } else if (a.signatureState === 'lazy') {
    showState('verified', 'Signed by', (signer ? 'The expected signer. ' : '') + 'Signed block index checked; '
      + 'each block is checked against it as it is read (lazy check: a damaged block fails its read).', a.signer);
  } else if (a.signatureState === 'unchecked') {
    showState('unchecked', 'Signed by', 'Signature NOT checked: only the CRC-32s of the chunks are checked.', a.signer);
  } else {
    showState('unsigned', 'Unsigned archive', 'Nobody vouches for these bytes: only the CRC-32s of the chunks are checked.');
  }
  const info = [['File', label], ['Title', a.title], ['Author', a.author], ['Comment', a.comment], ['Members', String(a.list().length)]]
    .filter(([, v]) => v);
  $('info').replaceChildren(el('dl', {}, ...info.flatMap(([k, v]) => [el('dt', {}, k), el('dd', {}, v)])));
  $('info').hidden = false;
  $('tree').replaceChildren(...folder(''));
  $('panes').hidden = false;
  $('tree').querySelector('.row')?.focus();
}

// The rows of one folder; sub-folders open on demand (all open in a small archive).
function folder(path) {
  const expand = archive.list().length <= 200;
  return archive.listDir(path).map((e) => {
    if (e.type === 'dir') {
      const li = el('li', { class: 'dir', role: 'treeitem', 'aria-expanded': 'false', 'data-path': e.path });
      const row = el('button', { class: 'row', type: 'button' }, el('span', { class: 'name' }, e.name));
      row.addEventListener('click', () => toggle(li));
      li.append(row);
      if (expand) toggle(li);
      return li;
    }
    const li = el('li', { class: 'file', role: 'treeitem', 'data-path': e.path });
    const row = el('button', { class: 'row', type: 'button', 'aria-selected': 'false' },
      el('span', { class: 'name' }, e.name),
      el('span', { class: 'meta' }, `${size(e.size)} · packed ${size(e.packedSize)} · ${when(e.mtime)}`));
    row.addEventListener('click', () => showMember(e.path, row));
    li.append(row);
    return li;
  });
}

function toggle(li) {
  const open = li.getAttribute('aria-expanded') !== 'true';
  li.setAttribute('aria-expanded', String(open));
  if (open && !li.querySelector('ul')) li.append(el('ul', { role: 'group' }, ...folder(li.dataset.path)));
}

const TEXT_LIMIT = 256 * 1024;
const IMAGE_TYPES = { png: 'image/png', jpg: 'image/jpeg', jpeg: 'image/jpeg', gif: 'image/gif', webp: 'image/webp', svg: 'image/svg+xml', bmp: 'image/bmp', ico: 'image/x-icon' };

async function showMember(name, row) {
  for (const r of $('tree').querySelectorAll('[aria-selected=true]')) r.setAttribute('aria-selected', 'false');
  row.setAttribute('aria-selected', 'true');
  const a = archive;
  const m = a.stat(name);
  const download = el('button', { type: 'button', id: 'download' }, 'Download');
  const out = el('div', { id: 'preview' }, el('p', { class: 'muted' }, 'Reading…'));
  $('member').replaceChildren(
    el('h2', {}, m.name),
    el('table', {}, ...[['Size', `${size(m.size)} (${m.size} bytes)`], ['Packed', `${size(m.packedSize)}`],
      ['Modified', when(m.mtime)], ['CRC-32', m.crc32.toString(16).padStart(8, '0')]]
      .map(([k, v]) => el('tr', {}, el('td', { class: 'muted' }, k), el('td', {}, v)))),
    download, out);
  download.addEventListener('click', () => save(a, m, out));
  const ext = m.name.split('.').pop().toLowerCase();
  try {
    if (IMAGE_TYPES[ext]) {
      const bytes = await a.read(m.name);
      const url = URL.createObjectURL(new Blob([bytes], { type: IMAGE_TYPES[ext] }));
      const img = el('img', { id: 'preview-image', alt: m.name, src: url });
      img.addEventListener('load', () => URL.revokeObjectURL(url));
      out.replaceChildren(img);
      return;
    }
    const bytes = await a.read(m.name, { length: Math.min(m.size, TEXT_LIMIT) });
    let text;
    try {
      text = new TextDecoder('utf-8', { fatal: true }).decode(bytes);
      if (text.includes('\0')) text = null;
    } catch { text = null; }
    out.replaceChildren(text === null ? el('p', { class: 'muted' }, 'Binary data: no preview. Use Download.')
      : el('pre', { id: 'preview-text', tabIndex: 0 }, text),
      ...(m.size > TEXT_LIMIT && text !== null ? [el('p', { class: 'muted' }, `First ${size(TEXT_LIMIT)} shown.`)] : []));
  } catch (e) {
    out.replaceChildren(el('p', { class: 'error', id: 'read-error', role: 'alert' }, `Read failed, nothing shown: ${e.message}`));
  }
}

async function save(a, m, out) {
  try {
    const bytes = await a.read(m.name);
    const url = URL.createObjectURL(new Blob([bytes], { type: 'application/octet-stream' }));
    const link = el('a', { href: url, download: m.name.split('/').pop() });
    document.body.append(link);
    link.click();
    link.remove();
    setTimeout(() => URL.revokeObjectURL(url), 60000);
  } catch (e) {
    out.replaceChildren(el('p', { class: 'error', id: 'read-error', role: 'alert' }, `Read failed, nothing saved: ${e.message}`));
  }
}

// Up and Down move between the tree's rows; Left and Right close and open folders.
$('tree').addEventListener('keydown', (ev) => {
  const rows = [...$('tree').querySelectorAll('.row')].filter((r) => r.offsetParent !== null);
  const i = rows.indexOf(document.activeElement);
  if (i < 0) return;
  const li = rows[i].parentElement;
  if (ev.key === 'ArrowDown' && i + 1 < rows.length) rows[i + 1].focus();
  else if (ev.key === 'ArrowUp' && i > 0) rows[i - 1].focus();
  else if (ev.key === 'ArrowRight' && li.classList.contains('dir') && li.getAttribute('aria-expanded') !== 'true') toggle(li);
  else if (ev.key === 'ArrowLeft' && li.classList.contains('dir') && li.getAttribute('aria-expanded') === 'true') toggle(li);
  else return;
  ev.preventDefault();
});

$('file').addEventListener('change', () => {
  const f = $('file').files[0];
  if (f) openSource(f, f.name);
});
$('open-form').addEventListener('submit', (ev) => {
  ev.preventDefault();
  const url = $('url').value.trim();
  if (url) openSource(new URL(url, location.href).href, url);
});
let dragDepth = 0;
addEventListener('dragenter', (ev) => { ev.preventDefault(); dragDepth++; $('drop').hidden = false; });
addEventListener('dragleave', () => { if (--dragDepth <= 0) { dragDepth = 0; $('drop').hidden = true; } });
addEventListener('dragover', (ev) => ev.preventDefault());
addEventListener('drop', (ev) => {
  ev.preventDefault();
  dragDepth = 0;
  $('drop').hidden = true;
  const f = ev.dataTransfer?.files?.[0];
  if (f) openSource(f, f.name);
});

// ?url=...&signer=... opens at once: a link can point at an archive.
const params = new URLSearchParams(location.search);
if (params.get('signer')) $('signer').value = params.get('signer');
if (params.get('url')) {
  $('url').value = params.get('url');
  openSource(new URL(params.get('url'), location.href).href, params.get('url'));
}
