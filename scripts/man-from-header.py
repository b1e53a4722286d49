#!/usr/bin/env python3
# SPDX-License-Identifier: BSD-2-Clause
"""Writes a library's man page from its public header and a template.

Usage: scripts/man-from-header.py HEADER TEMPLATE > PAGE

The template is the page with the line `.\\" @HEADER@` where the header's
interface goes, and `.\\" @HEADER-INTRO@` where its opening comment goes.
Each section of the header (a comment that starts with a row of dashes)
becomes a subsection, each declaration a bold block with the comment above
it (its contract, results and errors) as text. The header is the one place
of the contract; ctest compares the tracked page with a fresh run
(man.NAME.current), so the two cannot drift apart.
"""
import re
import sys


def esc(text):
    text = text.replace("\\", "\\e")
    return "\n".join("\\&" + l if l[:1] in (".", "'") else l for l in text.split("\n"))


def comment_text(raw):
    """The lines of a /* ... */ comment without the markers."""
    body = raw.strip()
    body = body[2:] if body.startswith("/*") else body
    body = body[:-2] if body.endswith("*/") else body
    out = []
    for line in body.split("\n"):
        line = line.rstrip()
        m = re.match(r"^\s*\* ?(.*)$", line)
        out.append(m.group(1) if m else line.strip())
    while out and not out[0].strip():
        out.pop(0)
    while out and not out[-1].strip():
        out.pop()
    return out


def paragraphs(lines):
    """Text paragraphs: reflowed, or kept as they are when indented (code,
    lists)."""
    out, para = [], []

    def flush():
        if not para:
            return
        if any(l.startswith((" ", "-")) for l in para):
            out.append(".PP\n.nf\n" + esc("\n".join(para)) + "\n.fi")
        else:
            out.append(".PP\n" + esc(" ".join(l.strip() for l in para)))
        para.clear()

    for l in lines:
        if not l.strip():
            flush()
        else:
            para.append(l)
    flush()
    return out


def code(text):
    return ".PP\n.nf\n.B\n" + "\n".join(".B " + esc_arg(l) if l.strip() else "" for l in text.split("\n")) + "\n.fi"


def esc_arg(line):
    # One bold line: a roff argument in quotes keeps its spaces.
    return '"' + line.replace("\\", "\\e").replace('"', '\\(dq') + '"'


def interface(header):
    text = open(header).read()
    start = text.index("#pragma GCC visibility push(default)")
    start = text.index("\n", text.index("#endif", start)) + 1
    stop = text.index("#if defined(__GNUC__)\n#pragma GCC visibility pop")
    lines = text[start:stop].split("\n")
    out = []
    pending = None  # a comment waiting for its declaration
    i = 0
    while i < len(lines):
        line = lines[i]
        if not line.strip():
            if pending is not None:
                out.extend(paragraphs(pending))
                pending = None
            i += 1
            continue
        if line.lstrip().startswith("/*"):
            block = [line]
            while "*/" not in block[-1]:
                i += 1
                block.append(lines[i])
            i += 1
            body = comment_text("\n".join(block))
            if body and set(body[0].strip()) == {"-"}:
                if pending is not None:
                    out.extend(paragraphs(pending))
                body = body[1:]
                # The title: the first line up to its first ":" or ". ";
                # what follows on that line starts the text.
                m = re.match(r"^(.*?)(?:[:.](?:\s+|$)|$)(.*)$", body[0].strip())
                title, rest = m.group(1).strip(), m.group(2).strip()
                rest = rest[:1].upper() + rest[1:]
                out.append(".SS " + esc_arg(title))
                out.extend(paragraphs(([rest] if rest else []) + body[1:]))
                pending = None
            else:
                if pending is not None:
                    out.extend(paragraphs(pending))
                pending = body
            continue
        # A declaration, a definition or a group of #define lines.
        block = []
        if line.startswith("#"):
            while i < len(lines) and lines[i].startswith("#"):
                block.append(lines[i])
                while lines[i].rstrip().endswith("\\"):
                    i += 1
                    block.append(lines[i])
                i += 1
        else:
            depth = 0
            while True:
                l = lines[i]
                block.append(l)
                depth += l.count("{") - l.count("}")
                i += 1
                if depth == 0 and l.rstrip().endswith(";"):
                    break
        # Comments inside a #define group or a record continue on following
        # lines; they stay in the block as written.
        while i < len(lines) and lines[i].strip().startswith(("*", "/*")) and block and \
                "/*" in block[-1] and "*/" not in block[-1]:
            block.append(lines[i])
            i += 1
        out.append(code("\n".join(block)))
        if pending is not None:
            out.extend(paragraphs(pending))
            pending = None
    if pending is not None:
        out.extend(paragraphs(pending))
    return "\n".join(out)


def intro(header):
    """The header's opening comment (after the licence line), as text."""
    text = open(header).read()
    at = text.index("/*", text.index("*/") + 2)
    body = comment_text(text[at:text.index("*/", at) + 2])
    return "\n".join(paragraphs(body))


def main(header, template):
    page = open(template).read()
    page = page.replace('.\\" @HEADER-INTRO@\n', intro(header) + "\n")
    marker = '.\\" @HEADER@\n'
    if marker not in page:
        sys.exit(f"{template}: no line {marker.strip()}")
    sys.stdout.write(page.replace(marker, interface(header) + "\n"))


if __name__ == "__main__":
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    main(sys.argv[1], sys.argv[2])
