#!/usr/bin/python3
# SPDX-License-Identifier: BSD-2-Clause
"""bench-blockxz.py TREE: the size of xz -6 run on every 64 KiB block of every
file of TREE on its own, the peer with an archive's chunk granularity.

Prints "blocks xz_bytes lzma2_bytes": the .xz output summed over the blocks
(what `xz -6 -T1 -c` writes for each block), and the bare LZMA2 streams
without the .xz container. The dictionary is cut to the block, which leaves
the output unchanged and saves setting up an 8 MiB match finder per block.
"""
import lzma
import os
import sys

BLOCK = 65536


def main():
    if len(sys.argv) != 2:
        sys.exit("usage: bench-blockxz.py TREE")
    blocks = xz_bytes = raw_bytes = 0
    for root, dirs, files in os.walk(sys.argv[1]):
        for name in files:
            with open(os.path.join(root, name), "rb") as f:
                while True:
                    block = f.read(BLOCK)
                    if not block:
                        break
                    lz = {"id": lzma.FILTER_LZMA2, "preset": 6,
                          "dict_size": max(4096, len(block))}
                    xz_bytes += len(lzma.compress(block, format=lzma.FORMAT_XZ, filters=[lz]))
                    raw_bytes += len(lzma.compress(block, format=lzma.FORMAT_RAW, filters=[lz]))
                    blocks += 1
    print(blocks, xz_bytes, raw_bytes)


if __name__ == "__main__":
    main()
