#!/usr/bin/python3
# SPDX-License-Identifier: BSD-2-Clause
"""bench-tree.py SRC DST: copies the part of SRC that every tool can pack.

An archive compares member names case-insensitively and stores printable
ASCII names of at most 255 bytes, so the benchmark tree drops names that
would collide after folding (the first in byte order stays), names with other
bytes, names longer than 255 bytes behind the folder name of DST (the
whole-corpus archive holds "<folder>/<path>") and dot-names (a directory scan
skips those). Every tool is then measured on the same DST. Prints "files
bytes dropped_files dropped_bytes".
"""
import os
import shutil
import sys


def packable(rel, sub):
    # The whole-corpus archive names members "<sub>/<path>".
    if len((sub + "/" + rel).encode("utf-8", "surrogateescape")) > 255:
        return False
    if any(c < " " or c > "~" for c in rel):
        return False
    return not any(part.startswith(".") for part in rel.split("/"))


def main():
    if len(sys.argv) != 3:
        sys.exit("usage: bench-tree.py SRC DST")
    src, dst = sys.argv[1], sys.argv[2]
    paths = []
    for root, dirs, files in os.walk(src):
        for name in files:
            full = os.path.join(root, name)
            if os.path.isfile(full) and not os.path.islink(full):
                paths.append(os.path.relpath(full, src))
    paths.sort()
    sub = os.path.basename(os.path.normpath(dst))
    seen = set()
    kept = dropped = kept_bytes = dropped_bytes = 0
    for rel in paths:
        size = os.path.getsize(os.path.join(src, rel))
        folded = rel.lower()
        if not packable(rel, sub) or folded in seen:
            dropped += 1
            dropped_bytes += size
            continue
        seen.add(folded)
        out = os.path.join(dst, rel)
        os.makedirs(os.path.dirname(out), exist_ok=True)
        shutil.copy2(os.path.join(src, rel), out)
        kept += 1
        kept_bytes += size
    # Directories get the corpus's fixed time too, so tar and zip headers match.
    stamp = os.stat(src).st_mtime
    for root, dirs, files in os.walk(dst, topdown=False):
        os.utime(root, (stamp, stamp))
    print(kept, kept_bytes, dropped, dropped_bytes)


if __name__ == "__main__":
    main()
