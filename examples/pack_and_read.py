#!/usr/bin/env python3
# SPDX-License-Identifier: BSD-2-Clause
"""Packs a folder into a signed archive, then reads it back checked against
its signer: the Python package orba in a few lines.

Usage: examples/pack_and_read.py FOLDER ARCHIVE
(from a build tree: PYTHONPATH=build/python examples/pack_and_read.py ...)
"""
import sys

import orba


def main(folder, archive):
    key = orba.new_key()                     # keep it secret; print it to keep it
    count = orba.pack_tree(folder, archive, key=key, level=3)
    signer = orba.public_key(key)            # what readers are given
    with orba.open(archive, signer=signer) as a:
        print(f"{count} members, signed by {a.signer_text}")
        for m in a:
            print(f"{m.size:10} {m.packed_size:10} {m.crc32:08X} {m.name}")
        print("top:", ", ".join(a.listdir("")))


if __name__ == "__main__":
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    main(sys.argv[1], sys.argv[2])
