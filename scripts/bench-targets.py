#!/usr/bin/python3
# SPDX-License-Identifier: BSD-2-Clause
"""bench-targets.py CACHE BENCHMARKS_MD: adds the targets that other
sections measure to the "Targets" section of BENCHMARKS_MD (whose one-core
table bench-report.py writes): thread scaling and all-core figures from the
work files bench-threads.sh left in CACHE/threads, and the block index,
signing, update and layers figures from their sections of the page. Each row compares
figures of one run; a target whose figures are missing says so.
The rows sit between two marker lines at the end of the Targets section
and replace the ones that are there. scripts/bench-all.sh runs it last.
"""
import collections
import os
import re
import statistics
import sys

BEGIN = "<!-- more targets: scripts/bench-targets.py -->"
END = "<!-- end of more targets -->"


def read_tsv(path):
    with open(path) as f:
        return [line.rstrip("\n").split("\t") for line in f if line.strip()]


def verdict(ok):
    return "**met**" if ok else "**missed**"


def row(target, wanted, value, ok, note=""):
    if value is None:
        return [target, wanted, "–", "not measured in this run" + (f" ({note})" if note else "")]
    if ok is None:
        return [target, wanted, value, "no target: reported"]
    return [target, wanted, value, verdict(ok) + (f" ({note})" if note else "")]


def thread_rows(work):
    """Speedups against -j 1 at -j 8, and the all-core run against the peers."""
    path = os.path.join(work, "results.tsv")
    if not os.path.exists(path):
        return [row("thread scaling (bench-threads.sh)", "", None, False)], "not run"
    meta = dict(read_tsv(os.path.join(work, "meta.tsv")))
    times = collections.defaultdict(list)
    for tree, cfg, n, _run, secs, _kib, _cpu in read_tsv(path):
        times[tree, cfg, n].append(float(secs))
    t = lambda tree, cfg, n: statistics.median(times[tree, cfg, str(n)]) \
        if (tree, cfg, str(n)) in times else None
    trees = [r[0] for r in read_tsv(os.path.join(work, "trees.tsv"))]
    cores = int(meta["cores"])
    rows = []
    at = f"commit {meta['commit']}, load {meta['load_start']} / {meta['load_end']}"

    def speedup(tree, cfg, wanted, label):
        a, b = t(tree, cfg, 1), t(tree, cfg, 8)
        r = a / b if a and b else None
        rows.append(row(f"eight threads: `{label}` -j 8 vs -j 1, {tree}/", f"≥ {wanted}×",
                        None if r is None else f"{r:.2f}×", r is not None and r >= wanted))
    for tree in trees:
        if tree == "text":
            speedup(tree, "arcmake-z3", 6, "arcmake -z3")
            speedup(tree, "tester-t", 5, "tester -t")
        if tree == "smallfiles":
            speedup(tree, "tester-x", 4, "tester -x")
            speedup(tree, "arcmake-z1", 4, "arcmake -z1")
    for tree in trees:
        for ours, peer, label, plabel in [
                ("arcmake-z1", "pigz-6", "arcmake -z1", "tar | pigz -6"),
                ("tester-t", "zstd-t", "tester -t", "zstd -t")]:
            a, b = t(tree, ours, cores), t(tree, peer, 0)
            r = b / a if a and b else None
            rows.append(row(f"all {cores} cores: `{label} -j {cores}` vs `{plabel}`, {tree}/",
                            "≥ 1.0× speed", None if r is None else f"{r:.2f}×",
                            r is not None and r >= 1.0))
    return rows, at


def index_rows(md):
    """The block index targets, read from the figures of its section."""
    m = re.search(r"\n## Block index\n(.*?)(?=\n## |\n<!-- end of block index|\Z)", md, re.S)
    sec = m.group(1) if m else ""
    run = re.search(r"commit ([0-9a-f]{7,})", sec)
    at = f"commit {run.group(1)}" if run else ""
    find = lambda pat: re.search(pat, sec)
    rows = []
    o = find(r"open with the index[^|]*\| ([\d.,]+) ms \| ([\d.]+)x `--noauth`")
    rows.append(row("signed 1.8 GB archive with an index: open", "≤ 50 ms and ≤ 2× `--noauth`",
                    o and f"{o.group(1)} ms, {o.group(2)}×",
                    o and float(o.group(1).replace(",", "")) <= 50 and float(o.group(2)) <= 2))
    x = find(r"one small member, `tester -x` with the index[^|]*\| [^|]*\| ([\d.]+)x unsquashfs")
    rows.append(row("one small member extracted vs `unsquashfs`", "≤ 2× time",
                    x and f"{x.group(1)}×", x and float(x.group(1)) <= 2))
    r = find(r"([\d.]+)x the `--noauth` time per read")
    rows.append(row("random 4 KiB reads through arcmount, index vs `--noauth`", "≤ 1.05× time",
                    r and f"{r.group(1)}×", r and float(r.group(1)) <= 1.05))
    s = find(r"([\d.]+)% of the archive")
    rows.append(row("index size", "≤ 0.3% of the archive", s and f"{s.group(1)}%",
                    s and float(s.group(1)) <= 0.3))
    return rows, at


def sign_rows(md):
    """The signed open against openssl, from the Signing section."""
    m = re.search(r"\n## Signing and the whole-file check\n(.*?)(?=\n## |\n<!-- |\Z)", md, re.S)
    sec = m.group(1) if m else ""
    run = re.search(r"commit ([0-9a-f]{7,})", sec)
    rows = []
    for what, x in re.findall(r"^\| ([^|]+?) \|[^|]*\|[^|]*\|[^|]*\| \*\*([\d.]+)×\*\* \|", sec, re.M):
        rows.append(row(f"signed open vs `openssl dgst -sha512`, {what}", "≤ 1.4× time", f"{x}×",
                        float(x) <= 1.4))
    if not rows:
        rows.append(row("signed open vs `openssl dgst -sha512`", "≤ 1.4× time", None, False))
    return rows, f"commit {run.group(1)}" if run else ""


def update_rows(md):
    """arcmake --update-from against a fresh -z3 run, from the Updating section."""
    m = re.search(r"\n## Updating an archive\n(.*?)(?=\n## |\n<!-- |\Z)", md, re.S)
    sec = m.group(1) if m else ""
    run = re.search(r"commit ([0-9a-f]{7,})", sec)
    rows = []
    for j, what, fresh, upd, x in re.findall(
            r"^\| (\d+) \| ([^|]+?) \| ([\d.]+) \| ([\d.]+) \| ([\d.]+)x \|$", sec, re.M):
        signed = what.startswith("signed")
        rows.append(row(f"`arcmake --update-from` vs a fresh `-z3`, 1% changed, -j {j}, {what}",
                        "≥ 10× speed" if signed else "–", f"{x}×",
                        float(x) >= 10 if signed else None))
    if not rows:
        rows.append(row("`arcmake --update-from` vs a fresh `-z3`, 1% changed", "≥ 10× speed",
                        None, False))
    return rows, f"commit {run.group(1)}" if run else ""


def layers_rows(md):
    """Patch size, arcmerge and the 3-layer stack, from the Layers section:
    figures the issue asks for, without a number to reach."""
    m = re.search(r"\n## Layers\n(.*?)(?=\n## |\n<!-- |\Z)", md, re.S)
    sec = m.group(1) if m else ""
    run = re.search(r"commit ([0-9a-f]{7,})", sec)
    rows = []
    for pct, patch in re.findall(r"^\| (\d+%) \| \d+ \| \d+ \| \d+ \| ([\d.]+) \| [\d.]+% \|$", sec, re.M):
        rows.append(row(f"patch size against the changed bytes, {pct} changed", "–", f"{patch}×", None))
    for j, x in re.findall(r"^\| (\d+) \| [\d.]+ \| [\d.]+ \| ([\d.]+)x \|$", sec, re.M):
        rows.append(row(f"arcmerge of base and 1% patch vs a fresh `arcmake -j {j}`", "–", f"{x}× speed", None))
    for what, x in re.findall(r"^\| (library|arcmount)[^|]* \| \d+ \| \d+ \| ([\d.]+) \|$", sec, re.M):
        rows.append(row(f"random 4 KiB reads, 3-layer stack vs one archive, {what}", "–",
                        f"{x}× time", None))
    if not rows:
        rows.append(row("layers (patch size, arcmerge, 3-layer stack)", "–", None, False))
    return rows, f"commit {run.group(1)}" if run else ""


def table(rows):
    cell = lambda c: str(c).replace("|", "\\|")
    out = ["| target | wanted | measured |  |", "|:---|:---|---:|:---|"]
    return "\n".join(out + ["| " + " | ".join(cell(c) for c in r) + " |" for r in rows])


def main():
    if len(sys.argv) != 3:
        sys.exit("usage: bench-targets.py CACHE BENCHMARKS_MD")
    cache, path = sys.argv[1:]
    with open(path) as f:
        md = f.read()
    if BEGIN in md and END in md:
        md = md[:md.index(BEGIN)].rstrip("\n") + "\n" + md[md.index(END) + len(END):].lstrip("\n")
    threads, t_at = thread_rows(os.path.join(cache, "threads"))
    index, i_at = index_rows(md)
    update, u_at = update_rows(md)
    sign, s_at = sign_rows(md)
    layers, l_at = layers_rows(md)
    block = [BEGIN, "",
             f"Threads and all cores (the Threads section: {t_at}; every speedup against -j 1 "
             "of the same run, every peer in the same run):", "", table(threads), "",
             f"Block index (the Block index section{': ' + i_at if i_at else ''}):", "",
             table(index), "",
             f"Signing and the whole-file check (its section{': ' + s_at if s_at else ''}):", "",
             table(sign), "",
             f"Updating an archive (its section{': ' + u_at if u_at else ''}):", "",
             table(update), "",
             f"Layers (its section{': ' + l_at if l_at else ''}; figures asked for without a "
             "number to reach):", "", table(layers), "", END, ""]
    at = md.find("\n## Targets\n")
    if at < 0:
        sys.exit(f"bench-targets.py: no Targets section in {path}")
    nxt = md.find("\n## ", at + 1)
    nxt = len(md) if nxt < 0 else nxt + 1
    md = md[:nxt].rstrip("\n") + "\n\n" + "\n".join(block) + "\n" + md[nxt:]
    with open(path + ".tmp", "w") as f:
        f.write(md)
    os.replace(path + ".tmp", path)


if __name__ == "__main__":
    main()
