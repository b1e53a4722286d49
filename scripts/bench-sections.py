#!/usr/bin/python3
# SPDX-License-Identifier: BSD-2-Clause
"""bench-sections.py: moves the sections of docs/benchmarks.md between pages,
for scripts/bench-all.sh, which runs each section's script on a copy of the
page (so that scripts running side by side never write one file) and then
brings the section back.

  bench-sections.py take PAGE NAME SOURCE
      replaces section NAME of PAGE with the one in SOURCE (a page, or the
      Markdown a script printed); "main" is the head that bench.sh writes
      (everything up to the first section another script writes). A section
      PAGE lacks is appended. Fails when SOURCE has no such section.
  bench-sections.py note PAGE NAME TEXT
      puts TEXT in a line of its own under the section's heading, in place of
      the one an earlier run put there.

A section is found by its heading (NAMES); it begins at the marker line just
before the heading when there is one and ends at its end marker, or before
the next heading or begin marker.
"""
import os
import re
import sys

NAMES = {
    "main": "## Machine and run",
    "threads": "## Threads",
    "mount": "## Mounting (arcmount)",
    "web": "## In the browser",
    "mount-tree": "## Mount tree (arcmount)",
    "index": "## Block index",
    "sign": "## Signing and the whole-file check",
    "decode": "## One-core decoding",
    "update": "## Updating an archive",
    "layers": "## Layers",
}
NOTE = "*Run:* "
END = re.compile(r"<!-- (end of .*|threads:end) -->$")
MARK = re.compile(r"<!-- .* -->$")


def lines_of(text):
    return text.split("\n")


def span(lines, name):
    """[first, last) of section name in lines, or None."""
    if name == "main":
        try:
            c = lines.index("## Commands")
        except ValueError:
            return None
        for i in range(c + 1, len(lines)):
            if MARK.match(lines[i]) and not END.match(lines[i]):
                return 0, i
            if lines[i].startswith("## "):
                return 0, i
        return 0, len(lines)
    head = NAMES[name]
    starts = [i for i, l in enumerate(lines) if l == head or l.startswith(head + " ")]
    if not starts:
        return None
    h = starts[0]
    a = h
    j = h - 1
    while j >= 0 and lines[j] == "":
        j -= 1
    if j >= 0 and MARK.match(lines[j]) and not END.match(lines[j]):
        a = j
    for i in range(h + 1, len(lines)):
        if END.match(lines[i]):
            return a, i + 1
        if lines[i].startswith("## ") or (MARK.match(lines[i]) and not END.match(lines[i])):
            b = i
            while b > h + 1 and lines[b - 1] == "":
                b -= 1
            return a, b
    b = len(lines)
    while b > h + 1 and lines[b - 1] == "":
        b -= 1
    return a, b


def take(page, name, source):
    with open(page) as f:
        dst = lines_of(f.read())
    with open(source) as f:
        src = lines_of(f.read())
    s = span(src, name)
    if s is None:
        sys.exit(f"bench-sections.py: no {name} section in {source}")
    block = src[s[0]:s[1]]
    if name == "main":
        while block and block[-1] == "":
            block.pop()
        block.append("")
    d = span(dst, name)
    if d is None:
        while dst and dst[-1] == "":
            dst.pop()
        out = dst + [""] + block + [""]
    else:
        out = dst[:d[0]] + block + dst[d[1]:]
    write(page, out)


def note(page, name, text):
    with open(page) as f:
        lines = lines_of(f.read())
    s = span(lines, name)
    if s is None:
        sys.exit(f"bench-sections.py: no {name} section in {page}")
    h = next(i for i in range(s[0], s[1]) if lines[i].startswith("## "))
    j = h + 1
    while j < len(lines) and lines[j] == "":
        j += 1
    if j < len(lines) and lines[j].startswith(NOTE):
        j += 1
        while j < len(lines) and lines[j] == "":
            j += 1
    lines[h + 1:j] = ["", NOTE + text, ""]
    write(page, lines)


def write(page, lines):
    with open(page + ".tmp", "w") as f:
        f.write("\n".join(lines).rstrip("\n") + "\n")
    os.replace(page + ".tmp", page)


def main():
    if len(sys.argv) != 5 or sys.argv[1] not in ("take", "note") or sys.argv[3] not in NAMES:
        sys.exit("usage: bench-sections.py take PAGE NAME SOURCE | note PAGE NAME TEXT\n"
                 "NAME: " + ", ".join(NAMES))
    (take if sys.argv[1] == "take" else note)(*sys.argv[2:])


if __name__ == "__main__":
    main()
