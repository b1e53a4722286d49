# SPDX-License-Identifier: BSD-2-Clause
"""Reading archives: orba.open and the Archive and MemberFile objects.

Threads: an Archive, and every MemberFile of it, belongs to one thread at a
time (the library's handle rule); open one Archive per thread to read on
several at once.
"""
import ctypes
import io
import os
from dataclasses import dataclass

from . import _native
from .errors import Error, NotFoundError, reader_error
from .keys import key_bytes

_n = _native.vfs


@dataclass(frozen=True)
class MemberInfo:
    """A member's facts (orba_stat). packed_size: the bytes its chunk records'
    payloads take, without each record's 4-byte CRC-32, as tester lists it."""
    name: str
    size: int
    packed_size: int
    mtime: int
    crc32: int
    group: str
    index: int
    chunk_count: int


def _info(st):
    return MemberInfo(st.name.decode(), st.size, st.packed_size, st.mtime, st.crc32,
                      st.group.decode(), st.index, st.chunk_count)


class Archive:
    """An opened archive; use orba.open. Iterating gives MemberInfo records
    in archive order; len() is the member count."""

    def __init__(self, source, *, signer=None, offset=0, check_signature=True):
        if offset < 0:
            raise ValueError("offset must not be negative")
        flags = 0 if check_signature else _native.OPEN_NO_SIGNATURE_CHECK
        self._signer = ctypes.create_string_buffer(key_bytes(signer), 32) if signer is not None else None
        msg = ctypes.create_string_buffer(256)
        opt = _native.OpenOptions(offset, ctypes.cast(self._signer, ctypes.c_void_p) if self._signer else None,
                                  None, ctypes.cast(msg, ctypes.c_char_p), len(msg))
        err = ctypes.c_int32(0)
        self._data = None
        if isinstance(source, (bytes, bytearray, memoryview)):
            # The handle reads the buffer in place: keep an unchanging copy.
            self._data = ctypes.create_string_buffer(bytes(source), len(source) or 1)
            h = _n.orba_open_memory(self._data, len(source), flags, ctypes.byref(opt),
                                    ctypes.byref(err))
        else:
            h = _n.orba_open_path(os.fsencode(source), flags, ctypes.byref(opt), ctypes.byref(err))
        if not h:
            raise reader_error(err.value, msg.value.decode(errors="replace"))
        self._h = ctypes.c_void_p(h)
        self._open_files = 0

    # -- lifetime --
    def close(self):
        """Closes the archive; its MemberFile objects stop working."""
        if self._h:
            _n.orba_close_archive(ctypes.byref(self._h))
            self._h = None

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    def __del__(self):
        try:
            self.close()
        except Exception:
            pass

    def _handle(self):
        if not self._h:
            raise ValueError("archive is closed")
        return self._h

    def _fail(self):
        h = self._handle()
        return reader_error(_n.orba_last_error(h), _n.orba_last_error_message(h).decode(errors="replace"))

    # -- the archive --
    @property
    def author(self):
        return _n.orba_get_archive_author(self._handle()).decode()

    @property
    def title(self):
        return _n.orba_get_archive_title(self._handle()).decode()

    @property
    def comment(self):
        h = self._handle()
        n = _n.orba_get_archive_comment_size(h)
        buf = ctypes.create_string_buffer(n + 1)
        _n.orba_get_archive_comment(h, buf, n + 1)
        return buf.value.decode()

    @property
    def signed(self):
        """True when the archive carries a signature (checked or not)."""
        return _n.orba_has_pubkey(self._handle()) == 1

    @property
    def verified(self):
        """True when the signature was checked at the open."""
        return _n.orba_is_authenticated(self._handle()) == 1

    @property
    def signer(self):
        """The signer's 32-byte public key, or None for an unsigned archive."""
        key = ctypes.create_string_buffer(32)
        if _n.orba_get_pubkey(self._handle(), key) != 0:
            return None
        return key.raw

    @property
    def signer_text(self):
        """The signer's key as text (as tester --signer takes it), or None."""
        key = self.signer
        if key is None:
            return None
        out = ctypes.create_string_buffer(46)
        _n.orba_z85_encode_key(key, out)
        return out.value.decode()

    # -- members --
    def __len__(self):
        return _n.orba_get_archive_file_count(self._handle())

    def __iter__(self):
        h = self._handle()
        st = _native.StatInfo()
        for i in range(_n.orba_get_archive_file_count(h)):
            _n.orba_stat_index(h, i, ctypes.byref(st))
            yield _info(st)

    def namelist(self):
        """Every member name, in archive order."""
        return [m.name for m in self]

    def stat(self, name):
        """The MemberInfo of name (case-insensitive, as the reader looks names
        up); NotFoundError when there is none."""
        st = _native.StatInfo()
        if _n.orba_stat(self._handle(), name.encode(), ctypes.byref(st)) != 0:
            raise self._fail()
        return _info(st)

    def __contains__(self, name):
        st = _native.StatInfo()
        return _n.orba_stat(self._handle(), name.encode(), ctypes.byref(st)) == 0

    def iterdir(self, path=""):
        """(name, is_folder) for each file and subfolder directly inside the
        folder path ("" for the top), in archive order, each once;
        NotFoundError for a folder no member lies in."""
        found = []

        def collect(_udata, name, length, is_folder, _fidx):
            found.append((ctypes.string_at(name, length).decode(), bool(is_folder)))
            return 0

        cb = _native.DIR_CALLBACK(collect)
        if _n.orba_list_dir(self._handle(), path.encode(), cb, None) < 0:
            raise self._fail()
        return found

    def listdir(self, path=""):
        """The names inside the folder path, as iterdir gives them."""
        return [name for name, _ in self.iterdir(path)]

    def open(self, name):
        """A binary, seekable file object over the member (io.BufferedReader
        over a MemberFile): read, readinto, seek, tell; shutil.copyfileobj
        takes it."""
        return io.BufferedReader(MemberFile(self, self.stat(name)), buffer_size=65536)

    def read(self, name):
        """The member's bytes. A chunk that fails its checks raises."""
        with self.open(name) as f:
            return f.read()

    def extractall(self, dest, members=None):
        """Writes the members (all, or the names given) below the folder dest
        with tester's safety rules; see orba.extract."""
        from .extract import extract_all
        extract_all(self, os.fspath(dest), members)


class MemberFile(io.RawIOBase):
    """A member open for reading (one of the archive's 128 member handles)."""

    def __init__(self, archive, info):
        super().__init__()
        self._archive = archive
        self.info = info
        self.name = info.name
        self._fd = _n.orba_fopen(archive._handle(), info.index)
        if self._fd < 0:
            raise Error(-1, "too_many_open_members",
                        "all 128 member handles of the archive are open")

    def readable(self):
        return True

    def seekable(self):
        return True

    def readinto(self, b):
        if self.closed:
            raise ValueError("member is closed")
        view = memoryview(b).cast("B")
        n = len(view)
        if n == 0:
            return 0
        buf = (ctypes.c_char * n).from_buffer(view) if not view.readonly else None
        got = _n.orba_read(self._archive._handle(), self._fd, buf, min(n, 0x7FFFFFFF))
        if got < 0:
            raise self._archive._fail()
        return got

    def seek(self, pos, whence=io.SEEK_SET):
        h = self._archive._handle()
        if whence == io.SEEK_CUR:
            pos += _n.orba_tell(h, self._fd)
        elif whence == io.SEEK_END:
            pos += self.info.size
        elif whence != io.SEEK_SET:
            raise ValueError("invalid whence")
        if pos < 0:
            raise ValueError("negative seek position")
        pos = min(pos, self.info.size)  # past the end reads as the end
        if _n.orba_seek(h, self._fd, pos) != 0:
            raise OSError("seek failed")
        return pos

    def tell(self):
        return _n.orba_tell(self._archive._handle(), self._fd)

    def close(self):
        if not self.closed and self._archive._h:
            _n.orba_fclose(self._archive._h, self._fd)
        super().close()


def split_name(name):
    """The components of a member name (orba_split_name): the folders, then
    the last component; empty ones are skipped."""
    raw = name.encode()
    cap = raw.count(b"/") + 1
    start, length = (ctypes.c_uint32 * cap)(), (ctypes.c_uint32 * cap)()
    n = _n.orba_split_name(raw, start, length, cap)
    return [raw[start[k]:start[k] + length[k]].decode() for k in range(n)]


def open(source, *, signer=None, offset=0, check_signature=True):  # noqa: A001 - orba.open
    """Opens an archive from a path or from bytes.

    signer: a required signer, as 32 public-key bytes or key text; the open
    then fails (SignatureError) unless the archive is signed by that key and
    its signature checks. offset: where the archive starts inside the file
    or bytes (an archive appended to another file). check_signature=False
    opens a signed archive without checking it (not with signer).
    Returns an Archive, usable as a context manager."""
    return Archive(source, signer=signer, offset=offset, check_signature=check_signature)
