#!/usr/bin/python3
# SPDX-License-Identifier: BSD-2-Clause
"""bench-decode-report.py OUTPUT COMMIT ROUNDS CORES [OLD_NAME]: turns what
scripts/bench-decode.sh printed (OUTPUT) into the "One-core decoding"
section of docs/benchmarks.md, printed with its marker lines. OLD_NAME says
what the older tester is, when the run had one.
"""
import re
import sys

LINE = re.compile(r"^(\S+)\s+xz -t\s+([\d.]+) MB/s\s+tester -t\s+([\d.]+) MB/s \(([\d.]+) x xz\)"
                  r"(?:\s+old ([\d.]+) MB/s \(([\d.]+) x xz\), new/old ([\d.]+))?$")


def main():
    if len(sys.argv) not in (5, 6):
        sys.exit("usage: bench-decode-report.py OUTPUT COMMIT ROUNDS CORES [OLD_NAME]")
    out, commit, rounds, cores = sys.argv[1:5]
    old_name = sys.argv[5] if len(sys.argv) == 6 else ""
    load = {}
    rows = []
    for line in open(out).read().splitlines():
        m = re.match(r"load (before|after): (.*)", line)
        if m:
            load[m.group(1)] = m.group(2).split(",")[0].strip()
            continue
        m = LINE.match(line)
        if m:
            rows.append(m.groups())
    if not rows:
        sys.exit(f"bench-decode-report.py: no figures in {out}")
    old = all(r[4] for r in rows)
    head = ["tree", "`xz -t`", "`tester -t`", "vs `xz -t`"]
    if old:
        head += ["old `tester -t`", "vs `xz -t`", "new / old"]
    print("<!-- one-core decoding section: scripts/bench-decode.sh -->")
    print("## One-core decoding\n")
    against = f" against the tester of {old_name}" if old and old_name else \
        (" against an older tester" if old else "")
    print(f"`scripts/bench-decode.sh` at commit {commit}{against} on the same -z3 archives, "
          f"{cores} cores, load {load.get('before', '?')} before, {load.get('after', '?')} after; "
          f"best of {rounds} rounds, the sides alternating. MB/s of the tree's tar; the ratio is "
          "`xz -t -T1` time over `tester -j 1 -t` time (above 1: tester is faster).\n")
    print("| " + " | ".join(head) + " |")
    print("|:---|" + "---:|" * (len(head) - 1))
    for r in rows:
        cells = [f"{r[0]}/", r[1], r[2], f"{float(r[3]):.2f}×"]
        if old:
            cells += [r[4], f"{float(r[5]):.2f}×", f"{float(r[6]):.2f}×"]
        print("| " + " | ".join(cells) + " |")
    print("<!-- end of one-core decoding section -->")


if __name__ == "__main__":
    main()
