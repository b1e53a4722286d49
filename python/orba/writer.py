# SPDX-License-Identifier: BSD-2-Clause
"""Writing archives: orba.create and orba.pack_tree.

Threads: a Writer belongs to one thread at a time; writers of different
archives may run at once.
"""
import ctypes
import os
import stat as stat_mod
import time

from . import _native
from .errors import Error, writer_error
from .keys import key_bytes, new_key

_w = _native.wr
_CHUNK = 1 << 20


def source_date_epoch():
    """SOURCE_DATE_EPOCH as the writer library reads it, or None when it is
    unset; ValueError for a value that is not a whole number of seconds."""
    text = os.environ.get("SOURCE_DATE_EPOCH")
    if text is None:
        return None
    v = ctypes.c_int64(0)
    if _w.orbawr_parse_epoch(text.encode(), ctypes.byref(v)) != 0:
        raise ValueError(f"invalid SOURCE_DATE_EPOCH value {text!r}")
    return v.value


def _text(s):
    return None if s is None else s.encode()


class Writer:
    """An archive being written; use orba.create. Members go out in the order
    they are added. close() finishes the archive and puts it in place;
    leaving the with block by an exception (or abort()) leaves the path as
    it was."""

    def __init__(self, path, *, key=None, level=3, author=None, title=None, comment=None,
                 _unsigned_key=None):
        self.level = level
        if key is None:
            priv, flags = (_unsigned_key or new_key()), _native.NEW_DONT_SIGN
        else:
            priv, flags = key_bytes(key), 0
        pub = ctypes.create_string_buffer(32)
        err = ctypes.c_int32(0)
        w = _w.orbawr_create_path(os.fsencode(path), None, _text(author), _text(title),
                                  _text(comment), flags, priv, pub, ctypes.byref(err))
        if not w:
            raise writer_error(err.value)
        self._w = ctypes.c_void_p(w)
        self.public_key = pub.raw if flags == 0 else None

    def add(self, name, data_or_file, mtime=None, group=None):
        """Adds a member: data_or_file is bytes-like or a binary file object
        (read to its end). mtime: seconds (None: now, or SOURCE_DATE_EPOCH
        when it is earlier). A refused name or group raises WriteError and
        leaves the writer usable (the name is checked first)."""
        if not self._w:
            raise ValueError("writer is closed")
        rc = _w.orbawr_check_name(name.encode(), None)
        if rc != 0:
            raise writer_error(rc, f"member name {name!r}")
        if mtime is None:
            mtime = int(time.time())
            epoch = source_date_epoch()
            if epoch is not None:
                mtime = _w.orbawr_epoch_mtime(mtime, epoch)
        fd = _w.orbawr_create_file(self._w, self.level, name.encode(), _text(group), int(mtime))
        if fd < 0:
            raise writer_error(fd, f"member {name!r}")
        if isinstance(data_or_file, (bytes, bytearray, memoryview)):
            self._write(fd, bytes(data_or_file))
        else:
            while True:
                block = data_or_file.read(_CHUNK)
                if not block:
                    break
                self._write(fd, block)
        rc = _w.orbawr_register_file(self._w, fd)
        if rc != 0:
            raise writer_error(rc, f"member {name!r}")

    def _write(self, fd, data):
        for at in range(0, len(data), _CHUNK):
            block = data[at:at + _CHUNK]
            rc = _w.orbawr_write(self._w, fd, block, len(block))
            if rc != 0:
                raise writer_error(rc)

    def close(self):
        """Finishes the archive and renames it into place; WriteError when
        the writer refuses (no member, say), with the path left as it was."""
        if self._w:
            rc = _w.orbawr_write_directory(ctypes.byref(self._w))
            self._w = None
            if rc != 0:
                raise writer_error(rc)

    def abort(self):
        """Drops the archive; the path stays as it was."""
        if self._w:
            _w.orbawr_free_archive(ctypes.byref(self._w))
            self._w = None

    def __enter__(self):
        return self

    def __exit__(self, exc_type, *exc):
        if exc_type is None:
            self.close()
        else:
            self.abort()

    def __del__(self):
        try:
            self.abort()
        except Exception:
            pass


def create(path, *, key=None, level=3, author=None, title=None, comment=None):
    """A Writer of a new archive at path (written beside it and renamed into
    place by close()). key None: unsigned; a key text or 32 key bytes: signed
    by it. level: below 0 stores, 0..3 pack harder (3 is arcmake's default)."""
    return Writer(path, key=key, level=level, author=author, title=title, comment=comment)


def _scan(src, rel, out):
    # arcmake's scan: files of a folder, then its subfolders; dot-names and
    # anything but regular files and folders are left out.
    folder = os.path.join(src, rel) if rel else src
    subdirs = []
    for entry in os.scandir(folder):
        if entry.name.startswith("."):
            continue
        st = os.stat(entry.path)
        name = f"{rel}/{entry.name}" if rel else entry.name
        if stat_mod.S_ISREG(st.st_mode):
            out.append((name, entry.path, st.st_size, int(st.st_mtime)))
        elif stat_mod.S_ISDIR(st.st_mode):
            subdirs.append(name)
    for name in subdirs:
        _scan(src, name, out)


def _sort_key():
    import functools
    return functools.cmp_to_key(lambda a, b: _w.orbawr_compare_member_names(a[0].encode(), b[0].encode()))


def pack_tree(src, dest, *, key=None, level=3, author=None, title=None, comment=None):
    """Packs the folder src into an archive at dest as arcmake does (arcmake
    -o DEST SRC, with -z LEVEL and -k for a key): the same member names,
    order, times and, under SOURCE_DATE_EPOCH, the same key of an unsigned
    archive, so that the same tree, key, level and epoch give the same bytes.
    Returns the number of members."""
    files = []
    _scan(os.fspath(src), "", files)
    if not files:
        raise Error(-1, "no_files", f"no files found in {src!r}")
    files.sort(key=_sort_key())
    epoch = source_date_epoch()
    if epoch is not None:
        files = [(n, p, size, _w.orbawr_epoch_mtime(t, epoch)) for n, p, size, t in files]
    unsigned_key = None
    if key is None and epoch is not None:
        k = _native.ReproKey()
        _w.orbawr_repro_key_begin(ctypes.byref(k), epoch)
        for name, _, size, mtime in files:
            _w.orbawr_repro_key_add(ctypes.byref(k), name.encode(), size, mtime)
        buf = ctypes.create_string_buffer(32)
        _w.orbawr_repro_key_finish(ctypes.byref(k), buf)
        unsigned_key = buf.raw
    with Writer(dest, key=key, level=level, author=author, title=title, comment=comment,
                _unsigned_key=unsigned_key) as w:
        for name, path, _, mtime in files:
            with open(path, "rb") as f:
                w.add(name, f, mtime=mtime)
    return len(files)
