#!/usr/bin/python3
# SPDX-License-Identifier: BSD-2-Clause
"""bench-threads-report.py WORK DOCS: turns the figures bench-threads.sh left
in WORK into the "Threads" section of DOCS/benchmarks.md (between the
threads markers, appended when they are missing) and the chart
DOCS/benchmarks-threads.png (gnuplot).

Every time is the median of the rounds; speeds are MB/s (10^6 bytes) of the
tree's data; every speedup compares figures of the same run.
"""
import collections
import os
import statistics
import subprocess
import sys

BEGIN = "<!-- threads:begin -->"
END = "<!-- threads:end -->"

OURS = [("arcmake-z3", "arcmake -z3 -j N"), ("arcmake-z1", "arcmake -z1 -j N"),
        ("tester-t", "tester -t -j N"), ("tester-x", "tester -x -j N")]
PEERS = [("xz-6", "tar \\| xz -6", "xz -T0 -6", "xz -T1 -6"),
         ("zstd-3", "tar \\| zstd -3", "zstd -T0 -3", "zstd -T1 -3"),
         ("zstd-19", "tar \\| zstd -19", "zstd -T0 -19", "zstd -T1 -19"),
         ("pigz-6", "tar \\| pigz -6", "pigz -6", "pigz -p 1 -6")]
PEER_TESTS = [("xz-t", "xz -t (of the xz -T0 -6 file)", "xz -T0 -t", "xz -T1 -t"),
              ("zstd-t", "zstd -t (of the zstd -T0 -19 file)", "zstd -T0 -t", "zstd -T1 -t"),
              ("pigz-t", "pigz -t (of the pigz -6 file)", "pigz -t", "pigz -p 1 -t")]


def read_tsv(path):
    with open(path) as f:
        return [line.rstrip("\n").split("\t") for line in f if line.strip()]


def main(work, docs):
    meta = dict(read_tsv(os.path.join(work, "meta.tsv")))
    trees = collections.OrderedDict((r[0], (int(r[1]), int(r[2])))
                                    for r in read_tsv(os.path.join(work, "trees.tsv")))
    times = collections.defaultdict(list)
    peak = collections.defaultdict(list)
    cpu = collections.defaultdict(list)
    for tree, cfg, n, _run, secs, kib, cpus in read_tsv(os.path.join(work, "results.tsv")):
        times[tree, cfg, n].append(float(secs))
        peak[tree, cfg, n].append(int(kib))
        cpu[tree, cfg, n].append(float(cpus))
    digests = collections.defaultdict(dict)
    sizes = {}
    for tree, cfg, n, value in read_tsv(os.path.join(work, "outputs.tsv")):
        if n == "size":
            sizes[tree, cfg] = int(value)
        else:
            digests[tree, cfg][n] = value
    cores = meta["cores"]
    ns = sorted({int(n) for (_t, c, n) in times if c == "tester-t"})

    def t(tree, cfg, n):
        v = times.get((tree, cfg, str(n)))
        return statistics.median(v) if v else None

    def mbs(tree, secs):
        return trees[tree][0] / 1e6 / secs

    def fmt_x(x):
        return "%.2f×" % x

    out = [BEGIN, "", "## Threads", ""]
    out.append("Measured with `scripts/bench-threads.sh` (%s; %s cores, %s round(s), load average "
               "%s at the start and %s at the end; commit %s). Every speedup is against `-j 1` "
               "(or the peer's one-thread setting) in the same run; the machine is shared, so "
               "only the ratios mean anything." % (meta["date"], cores, meta["runs"],
                                                   meta["load_start"], meta["load_end"],
                                                   meta["commit"]))
    out.append("")
    out.append("Our cells give the speedup and, in brackets, the CPUs the run kept busy (its CPU "
               "time over its wall time): where that stays far below -j N the machine did not "
               "give the run the cores, and the speedup says nothing about the program.")
    out.append("")
    if meta.get("pack_j") != "1":
        out.append("This arcmake has no `-j` yet: its rows are left out.")
        out.append("")
    chart = []
    for tree, (nbytes, nfiles) in trees.items():
        out.append("### %s/ (%.1f MB in %d files)" % (tree, nbytes / 1e6, nfiles))
        out.append("")
        head = "| | -j 1 | " + " | ".join("-j %d" % n for n in ns[1:]) + \
               " | CPU time at " + ", ".join(str(n) for n in ns[1:]) + " against -j 1" + \
               " | peak memory at " + ", ".join(str(n) for n in ns) + " | same bytes at every -j |"
        out.append(head)
        out.append("|:---|" + "---:|" * len(ns) + ":---|:---|:---|")
        for cfg, label in OURS:
            base = t(tree, cfg, 1)
            if base is None:
                continue
            cells = ["%.1f MB/s" % mbs(tree, base)]
            for n in ns[1:]:
                v = t(tree, cfg, n)
                busy = statistics.median(cpu[tree, cfg, str(n)]) / v if v else 0
                cells.append("%s (%.1f)" % (fmt_x(base / v), busy) if v else "-")
            c1 = statistics.median(cpu[tree, cfg, "1"])
            cpus = ", ".join("%.2f×" % (statistics.median(cpu[tree, cfg, str(n)]) / c1) if c1 > 0 else "-"
                             for n in ns[1:] if (tree, cfg, str(n)) in cpu)
            mem = ", ".join("%.0f" % (max(peak[tree, cfg, str(n)]) / 1024) for n in ns
                            if (tree, cfg, str(n)) in peak) + " MiB"
            if cfg.startswith("arcmake"):
                d = digests.get((tree, cfg), {})
                same = "yes" if d and len(set(d.values())) == 1 else "NO"
            else:
                same = "(extracted tree = source)" if cfg == "tester-x" else ""
            out.append("| `%s` | %s | %s | %s | %s |" % (label, " | ".join(cells), cpus, mem, same))
            chart.append((tree, cfg, [(n, mbs(tree, t(tree, cfg, n))) for n in ns if t(tree, cfg, n)]))
        out.append("")
        out.append("| peer | one thread | all cores (CPUs busy) | speedup | peak memory (1 / all) | "
                   "output changes with the thread count | size against arcmake -z3 |")
        out.append("|:---|---:|---:|---:|---:|:---|---:|")
        for cfg, label, t0, t1 in PEERS + PEER_TESTS:
            a, b = t(tree, cfg, 1), t(tree, cfg, 0)
            if a is None or b is None:
                continue
            d = digests.get((tree, cfg), {})
            change = ("yes" if d.get("0") != d.get("1") else "no") if d else ""
            size = sizes.get((tree, cfg))
            ratio = "%.3f×" % (size / sizes[tree, "arcmake-z3"]) if size and (tree, "arcmake-z3") in sizes else ""
            busy = statistics.median(cpu[tree, cfg, "0"]) / b
            out.append("| %s (`%s` / `%s`) | %.1f MB/s | %.1f MB/s (%.1f) | %s | %.0f / %.0f MiB | %s | %s |" % (
                label, t1, t0, mbs(tree, a), mbs(tree, b), busy, fmt_x(a / b),
                max(peak[tree, cfg, "1"]) / 1024, max(peak[tree, cfg, "0"]) / 1024, change, ratio))
        out.append("")
        # Targets.
        lines = []
        t1, t8 = t(tree, "tester-t", 1), t(tree, "tester-t", 8)
        if t1 and t8:
            lines.append("`tester -t` at -j 8: %s against -j 1 (target 5×)" % fmt_x(t1 / t8))
        a1, a8 = t(tree, "arcmake-z3", 1), t(tree, "arcmake-z3", 8)
        if a1 and a8:
            lines.append("`arcmake -z3` at -j 8: %s against -j 1 (target 6×)" % fmt_x(a1 / a8))
        tall, xzt = t(tree, "tester-t", ns[-1]), t(tree, "xz-t", 0)
        if tall and xzt:
            lines.append("`tester -t -j %d` against `xz -T0 -t` of the tar.xz: %s as fast" %
                         (ns[-1], fmt_x(xzt / tall)))
        aall = t(tree, "arcmake-z3", ns[-1])
        for peer, label in (("zstd-19", "tar | zstd -T0 -19"), ("xz-6", "tar | xz -T0 -6")):
            p = t(tree, peer, 0)
            if aall and p:
                lines.append("`arcmake -z3 -j %d` against `%s`: %s as fast" % (ns[-1], label, fmt_x(p / aall)))
        for cfg, label in (("2cores-arcmake-z3", "arcmake -z3"), ("2cores-tester-t", "tester -t"),
                           ("2cores-tester-x", "tester -x")):
            base = t(tree, cfg, 1)
            if base is None:
                continue
            cells = []
            for n in ("2", "default"):
                v = times.get((tree, cfg, n))
                if v:
                    cells.append("%s %s" % ("-j 2" if n == "2" else "no -j", fmt_x(base / statistics.median(v))))
            lines.append("two cores (`taskset -c %s`), `%s` against -j 1: %s" % (
                meta.get("two_cores", "0,1"), label, ", ".join(cells)))
        out.extend("- " + l for l in lines)
        out.append("")
    out.append("![speed against threads](benchmarks-threads.png)")
    out.append("")
    out.append(END)
    section = "\n".join(out) + "\n"

    md = os.path.join(docs, "benchmarks.md")
    text = open(md).read() if os.path.exists(md) else ""
    if BEGIN in text and END in text:
        text = text[:text.index(BEGIN)] + section + text[text.index(END) + len(END) + 1:]
    else:
        text = text.rstrip("\n") + "\n\n" + section
    with open(md, "w") as f:
        f.write(text)

    # Chart: speed against threads; left packing, right testing and extracting.
    dat = os.path.join(work, "threads.dat")
    series = []
    with open(dat, "w") as f:
        for tree, cfg, pts in chart:
            f.write("# %s %s\n" % (tree, cfg))
            for n, v in pts:
                f.write("%d %.3f\n" % (n, v))
            f.write("\n\n")
            series.append((tree, cfg))
    def plots(prefix):
        parts = []
        for i, (tree, cfg) in enumerate(series):
            if cfg.startswith(prefix):
                parts.append("'%s' index %d with linespoints lw 2 title '%s %s'" %
                             (dat, i, tree + "/", dict(OURS)[cfg].replace(" -j N", "")))
        return ", ".join(parts)
    gp = os.path.join(work, "threads.gp")
    xt = ", ".join('"%d" %d' % (n, n) for n in ns)
    with open(gp, "w") as f:
        f.write("set terminal pngcairo size 1200,480 font ',10'\n")
        f.write("set output '%s'\n" % os.path.join(docs, "benchmarks-threads.png"))
        f.write("set multiplot layout 1,2\n")
        f.write("set logscale x 2\nset xtics (%s)\nset xlabel 'threads (-j N)'\n" % xt)
        f.write("set ylabel 'MB/s of original data'\nset grid\nset key top left\n")
        p = plots("arcmake")
        if p:
            f.write("set title 'packing'\nplot %s\n" % p)
        f.write("set title 'testing and extracting'\nplot %s\n" % plots("tester"))
        f.write("unset multiplot\n")
    subprocess.run(["gnuplot", gp], check=True)


if __name__ == "__main__":
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    main(sys.argv[1], sys.argv[2])
