# SPDX-License-Identifier: BSD-2-Clause
"""Archive.extractall: members written below one folder with tester's rules.

Each member's path is made from its name's components; a component "." or
"..", or a name that gives no path, is refused. Folders on the way are made
as needed, and one that is a symbolic link is refused (nothing is written
through a link). Each member goes to a new temporary file in its final
folder (created exclusively, never following a link) and is renamed into
place, its time set, only after its CRC-32 matched; any failure removes the
temporary file and leaves the path as it was. A path the run already wrote
(names equal when letter case is ignored) is refused, the first file kept.
The first refusal or failure raises ExtractError (or the reader's error)
after the members before it were written.
"""
import os
import stat as stat_mod
import zlib

from .errors import ExtractError
from .reader import split_name


def _components(name):
    parts = split_name(name)
    if not parts or any(p in (".", "..") or "\0" in p for p in parts):
        raise ExtractError(-1, "bad_path", f"refused member name {name!r}")
    return parts


def _folder(dest, parts):
    path = dest
    for p in parts:
        path = os.path.join(path, p)
        try:
            st = os.lstat(path)
        except FileNotFoundError:
            os.mkdir(path)
            continue
        if stat_mod.S_ISLNK(st.st_mode) or not stat_mod.S_ISDIR(st.st_mode):
            raise ExtractError(-1, "bad_path", f"{path!r} is not a folder")
    return path


def _extract_one(archive, info, dest):
    parts = _components(info.name)
    folder = _folder(dest, parts[:-1])
    final = os.path.join(folder, parts[-1])
    tmp = os.path.join(folder, f".{parts[-1]}.orba-tmp-{os.getpid()}")
    fd = os.open(tmp, os.O_WRONLY | os.O_CREAT | os.O_EXCL | os.O_NOFOLLOW | os.O_CLOEXEC, 0o644)
    try:
        crc = 0
        with os.fdopen(fd, "wb") as out, archive.open(info.name) as src:
            while True:
                block = src.read(1 << 20)
                if not block:
                    break
                crc = zlib.crc32(block, crc)
                out.write(block)
        if crc != info.crc32:
            raise ExtractError(-1, "damaged_data", f"{info.name}: CRC-32 does not match")
        os.utime(tmp, (info.mtime, info.mtime))
        os.replace(tmp, final)
    except BaseException:
        try:
            os.unlink(tmp)
        except FileNotFoundError:
            pass
        raise


def extract_all(archive, dest, members=None):
    os.makedirs(dest, exist_ok=True)
    wanted = None if members is None else {m.lower() for m in members}
    written = set()
    for info in archive:
        if wanted is not None and info.name.lower() not in wanted:
            continue
        key = "/".join(_components(info.name)).lower()
        if key in written:
            raise ExtractError(-1, "duplicate", f"{info.name}: path already written")
        written.add(key)
        _extract_one(archive, info, dest)
