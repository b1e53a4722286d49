#!/usr/bin/env python3
# SPDX-License-Identifier: BSD-2-Clause
"""Writes the "Mounting" section of docs/benchmarks.md from the figures of
scripts/bench-mount.sh (WORKDIR/results.tsv, WORKDIR/meta.tsv). The section
sits between two marker lines and replaces the one that is there.

    bench-mount-report.py WORKDIR BENCHMARKS_MD
"""
import os
import sys

BEGIN = "<!-- mount section: scripts/bench-mount.sh -->"
END = "<!-- end of mount section -->"


def load(work):
    res = {}
    with open(os.path.join(work, "results.tsv")) as f:
        for line in f:
            tree, measure, tool, value = line.rstrip("\n").split("\t")
            res[(tree, measure, tool)] = float(value)
    meta = {}
    with open(os.path.join(work, "meta.tsv")) as f:
        for line in f:
            k, _, v = line.rstrip("\n").partition("\t")
            meta[k] = v
    return res, meta


def section(res, meta):
    trees = sorted({t for (t, m, _) in res if m == "seq_s"}, key=lambda t: ["text", "binary", "mixed", "smallfiles"].index(t) if t in ["text", "binary", "mixed", "smallfiles"] else 99)
    out = [BEGIN, "## Mounting (arcmount)", ""]
    out.append(
        "`arcmount` beside `squashfuse` on squashfs images of the same trees (`mksquashfs -b 65536`, "
        "xz and zstd) and beside `tester -x`, in one run of `scripts/bench-mount.sh` "
        f"({meta.get('date', '?')}, commit {meta.get('commit', '?')}, {meta.get('cores', '?')} shared cores, "
        f"load {meta.get('load', '?')}; median of {meta.get('runs', '?')} run(s); "
        f"{meta.get('squashfuse', 'squashfuse')}, libfuse {meta.get('libfuse', '?')}). "
        "Every mount starts cold (a fresh mount), with the image itself in the page cache for every tool. "
        "Archives are signed; each figure's ratio compares tools measured in the same run."
    )
    out.append("")
    out.append("### Sequential read of every file")
    out.append("")
    mt = any(m == "seq_s" and k == "testermt" for (_, m, k) in res)
    out.append("`tar -cf - . | cat >/dev/null` inside the mount (tar skips reading files when it writes to "
               "/dev/null itself), one reader, against `tester -x` extracting the same archive to disk on one "
               "thread (`-j 1`)" + (" and at its default thread count" if mt else "") + ". Times in seconds.")
    out.append("")
    head = "| tree | MB | arcmount | tester -x -j 1 | arcmount / tester -x -j 1 |"
    rule = "|:---|---:|---:|---:|---:|"
    if mt:
        head += " tester -x (threads) | arcmount / tester -x (threads) |"
        rule += "---:|---:|"
    out.append(head + " squashfuse xz | squashfuse zstd | arcmount / squashfuse xz |")
    out.append(rule + "---:|---:|---:|")
    for t in trees:
        mb = res[(t, "bytes", "tree")] / 1e6
        o, x = res[(t, "seq_s", "orba")], res[(t, "seq_s", "tester")]
        sx, sz = res[(t, "seq_s", "sqxz")], res[(t, "seq_s", "sqzstd")]
        row = f"| {t} | {mb:.1f} | {o:.2f} | {x:.2f} | **{o / x:.2f}x** |"
        if mt:
            xm = res[(t, "seq_s", "testermt")]
            row += f" {xm:.2f} | {o / xm:.2f}x |"
        out.append(row + f" {sx:.2f} | {sz:.2f} | {o / sx:.2f}x |")
    out.append("")
    out.append("Target: arcmount within 1.5x of tester -x on one thread (time ratio at most 1.50).")
    out.append("")
    out.append("### Mount time of a 100 MB archive")
    out.append("")
    files = int(res.get(("big", "files", "tree"), 0))
    size = res.get(("big", "size", "orba"), 0) / 1e6
    out.append(f"An archive of {size:.0f} MB ({files} files); from the start of the command until the mount is there. "
               "Signed: the whole archive is read and its signature checked before the mount; "
               "`--noauth` skips the check.")
    out.append("")
    out.append("| arcmount signed | arcmount unsigned | arcmount --noauth | squashfuse xz | squashfuse zstd | signed / squashfuse xz |")
    out.append("|---:|---:|---:|---:|---:|---:|")
    g = lambda k: res[("big", "mount_s", k)]
    out.append(f"| {g('signed'):.3f} s | {g('unsigned'):.3f} s | {g('noauth'):.3f} s | {g('sqxz'):.3f} s | "
               f"{g('sqzstd'):.3f} s | {g('signed') / g('sqxz'):.2f}x |")
    out.append("")
    out.append(f"### Random 4 KiB reads from a {meta.get('ra_mib', '256')} MiB member")
    out.append("")
    out.append(f"Each reader a process doing {meta.get('ra_reads', '?')} `pread`s of 4 KiB at random 4 KiB-aligned "
               "offsets with readahead off (`POSIX_FADV_RANDOM`); text-like data, so each read decodes a chunk.")
    out.append("")
    out.append("| readers | arcmount reads/s | squashfuse xz | squashfuse zstd | arcmount / squashfuse xz | arcmount / squashfuse zstd |")
    out.append("|---:|---:|---:|---:|---:|---:|")
    for n in (1, 8):
        o, sx, sz = (res[("ra", f"reads_{n}", k)] for k in ("orba", "sqxz", "sqzstd"))
        out.append(f"| {n} | {o:.0f} | {sx:.0f} | {sz:.0f} | **{o / sx:.2f}x** | {o / sz:.2f}x |")
    out.append("")
    out.append("Target: arcmount at least squashfuse's reads/s on the xz image (ratio at least 1.00).")
    out.append("")
    out.append("### Peak memory")
    out.append("")
    out.append("Maximum resident set of the mount process (KiB), default cache settings.")
    out.append("")
    out.append("| run | arcmount | squashfuse xz | squashfuse zstd |")
    out.append("|:---|---:|---:|---:|")
    for t in trees:
        r = [res.get((t, "rss_seq", k)) for k in ("orba", "sqxz", "sqzstd")]
        out.append(f"| sequential, {t} | " + " | ".join(f"{v:.0f}" if v else "-" for v in r) + " |")
    for n in (1, 8):
        r = [res.get(("ra", f"rss_{n}", k)) for k in ("orba", "sqxz", "sqzstd")]
        out.append(f"| random, {n} reader(s) | " + " | ".join(f"{v:.0f}" if v else "-" for v in r) + " |")
    out.append("")
    out.append("Image sizes (bytes): " + "; ".join(
        f"{t}: archive {res[(t, 'size', 'orba')]:.0f}, xz {res[(t, 'size', 'sqxz')]:.0f}, zstd {res[(t, 'size', 'sqzstd')]:.0f}"
        for t in trees) + ".")
    out.append(END)
    return "\n".join(out) + "\n"


def main():
    work, md = sys.argv[1], sys.argv[2]
    res, meta = load(work)
    text = open(md).read() if os.path.exists(md) else "# Benchmarks\n"
    new = section(res, meta)
    if BEGIN in text and END in text:
        a = text.index(BEGIN)
        b = text.index(END) + len(END)
        if text[b:b + 1] == "\n":
            b += 1
        text = text[:a] + new + text[b:]
    else:
        text = text.rstrip("\n") + "\n\n" + new
    with open(md, "w") as f:
        f.write(text)


if __name__ == "__main__":
    main()
