#!/usr/bin/python3
# SPDX-License-Identifier: BSD-2-Clause
"""bench-report.py WORK DOCS [README]: turns the figures that bench.sh left in
WORK into DOCS/benchmarks.md and DOCS/benchmarks.png (drawn with gnuplot), and
refreshes the summary between the benchmark markers of README.

Every time is the median of the runs; speeds are MB/s (10^6 bytes) of
original data; ratios compare figures of the same run.
"""
import collections
import math
import os
import statistics
import subprocess
import sys

SUBS = ["text", "binary", "mixed", "smallfiles"]

# config -> (label, family, pack command shown in the report)
CONFIGS = collections.OrderedDict([
    ("orba-1", ("arcmake --no-compression", "orba", "arcmake -j 1 -o A --no-compression DIR")),
    ("orba0", ("arcmake -z0", "orba", "arcmake -j 1 -o A -z0 DIR")),
    ("orba1", ("arcmake -z1", "orba", "arcmake -j 1 -o A -z1 DIR")),
    ("orba2", ("arcmake -z2", "orba", "arcmake -j 1 -o A -z2 DIR")),
    ("orba3", ("arcmake -z3", "orba", "arcmake -j 1 -o A -z3 DIR")),
    ("orba3s", ("arcmake -z3 -k new", "orba", "arcmake -j 1 -o A -z3 -k new DIR")),
    ("gzip6", ("tar | gzip -6", "gzip", "tar -cf - -C DIR --sort=name . | gzip -6")),
    ("gzip9", ("tar | gzip -9", "gzip", "tar ... | gzip -9")),
    ("xz6", ("tar | xz -6", "xz", "tar ... | xz -6 -T1")),
    ("xz9e", ("tar | xz -9e", "xz", "tar ... | xz -9e -T1")),
    ("zstd3", ("tar | zstd -3", "zstd", "tar ... | zstd -3 -T1")),
    ("zstd19", ("tar | zstd -19", "zstd", "tar ... | zstd -19 -T1")),
    ("zip6", ("zip -r -6", "zip", "cd DIR && zip -q -r -6 A .")),
    ("zip9", ("zip -r -9", "zip", "cd DIR && zip -q -r -9 A .")),
])

TEST_CMD = {
    "orba": "tester -q -j 1 -i A -t (signed: also --noauth)",
    "gzip": "gzip -t A",
    "xz": "xz -t -T1 A",
    "zstd": "zstd -t -q A",
    "zip": "unzip -tqq A",
}
EXTRACT_CMD = {
    "orba": "tester -q -j 1 -i A -x -d X",
    "gzip": "gzip -dc A | tar -xf - -C X",
    "xz": "xz -T1 -dc A | tar -xf - -C X",
    "zstd": "zstd -q -dc A | tar -xf - -C X",
    "zip": "unzip -qq A -d X",
}


def read_tsv(path):
    with open(path) as f:
        return [line.rstrip("\n").split("\t") for line in f if line.strip()]


class Figures:
    def __init__(self, work):
        self.work = work
        self.meta = {k: v for k, v in read_tsv(os.path.join(work, "meta.tsv"))}
        self.tree = {r[0]: [int(x) for x in r[1:5]] for r in read_tsv(os.path.join(work, "tree.tsv"))}
        self.subs = [s for s in SUBS if s in self.tree]
        runs = collections.defaultdict(list)
        for sub, cfg, phase, _run, secs, kib in read_tsv(os.path.join(work, "results.tsv")):
            runs[(sub, cfg, phase)].append((float(secs), int(kib)))
        self.secs = {k: statistics.median(s for s, _ in v) for k, v in runs.items()}
        self.kib = {k: statistics.median(m for _, m in v) for k, v in runs.items()}
        self.nruns = {k: len(v) for k, v in runs.items()}
        self.size = {(r[0], r[1]): int(r[2]) for r in read_tsv(os.path.join(work, "sizes.tsv"))}
        for sub, _name, blocks, xz, raw in read_tsv(os.path.join(work, "blockxz.tsv")):
            self.size[(sub, "blockxz")] = int(xz)
            self.size[(sub, "blocklzma2")] = int(raw)
            self.size[(sub, "blocks")] = int(blocks)
        self.ra = {}
        with open(os.path.join(work, "random_access.txt")) as f:
            for line in f:
                k, v = line.split()
                self.ra[k] = float(v)
        with open(os.path.join(work, "corpus.txt")) as f:
            self.corpus = f.read().rstrip()
        ed = os.path.join(work, "ed25519.txt")
        self.ed25519 = open(ed).read().strip() if os.path.exists(ed) else ""

    def orig(self, sub):
        return self.tree[sub][1] if sub != "all" else sum(self.tree[s][1] for s in self.subs)

    def t(self, sub, cfg, phase):
        if sub == "all":
            parts = [self.secs.get((s, cfg, phase)) for s in self.subs]
            return None if None in parts else sum(parts)
        return self.secs.get((sub, cfg, phase))

    def bytes_of(self, sub, cfg):
        if sub == "all":
            parts = [self.size.get((s, cfg)) for s in self.subs]
            return None if None in parts else sum(parts)
        return self.size.get((sub, cfg))

    def speed(self, sub, cfg, phase):
        t = self.t(sub, cfg, phase)
        return self.orig(sub) / t / 1e6 if t else None

    def ratio(self, sub, cfg):
        b = self.bytes_of(sub, cfg)
        return self.orig(sub) / b if b else None


def fmt(v, nd=1):
    if v is None:
        return "–"
    return f"{v:,.{nd}f}"


def table(head, rows, align=None):
    """A Markdown table; align is one letter per column (l, r), default: first left."""
    align = align or "l" + "r" * (len(head) - 1)
    cell = lambda c: str(c).replace("|", "\\|")
    out = ["| " + " | ".join(cell(h) for h in head) + " |",
           "|" + "|".join(":---" if a == "l" else "---:" for a in align) + "|"]
    out += ["| " + " | ".join(cell(c) for c in r) + " |" for r in rows]
    return "\n".join(out)


def verdict(ok):
    return "**met**" if ok else "**missed**"


def targets(F):
    rows = []

    def ratio(a, b):
        return a / b if a and b else None

    # One core (every tool single-threaded, tester and arcmake at -j 1).
    for sub in F.subs + ["all"]:
        r = ratio(F.t(sub, "xz6", "test"), F.t(sub, "orba3", "test"))
        rows.append([f"one core: `tester -t` level 3 vs `xz -t` on `tar | xz -6`, "
                     f"{sub if sub == 'all' else sub + '/'}",
                     "≥ 1.0× speed", fmt(r, 2) + "×", verdict(r and r >= 1.0)])
    for sub in F.subs + ["all"]:
        r = ratio(F.t(sub, "xz6", "pack"), F.t(sub, "orba3", "pack"))
        rows.append([f"one core: arcmake -z3 vs `tar | xz -6`, {sub if sub == 'all' else sub + '/'}",
                     "≥ 10× speed", fmt(r, 2) + "×", verdict(r and r >= 10)])
    for cfg in ["orba0", "orba1"]:
        for sub in F.subs + ["all"]:
            r = ratio(F.t(sub, "gzip6", "pack"), F.t(sub, cfg, "pack"))
            rows.append([f"one core: {CONFIGS[cfg][0]} vs `tar | gzip -6`, "
                         f"{sub if sub == 'all' else sub + '/'}",
                         "≥ 1.2× speed", fmt(r, 2) + "×", verdict(r and r >= 1.2)])
    o, n, s = (F.secs.get(("whole", c, p)) for c, p in
               [("orba3s", "open"), ("orba3s", "open_noauth"), ("openssl", "sha512")])
    if o and s:
        rows.append(["open of the signed whole-corpus archive vs `openssl dgst -sha512`",
                     "≤ 1.4× time", fmt(o / s, 2) + "×", verdict(o / s <= 1.4)])
    if "smallfiles" in F.subs:
        r = ratio(F.t("smallfiles", "orba3", "pack"), F.t("smallfiles", "zip6", "pack"))
        rows.append(["smallfiles/: arcmake -z3 vs `zip -r -6`", "≤ 2× time", fmt(r, 2) + "×",
                     verdict(r and r <= 2)])
        r = ratio(F.t("smallfiles", "orba3", "test"), F.t("smallfiles", "zip6", "test"))
        rows.append(["smallfiles/: `tester -t` vs `unzip -t`", "≤ 2× time", fmt(r, 2) + "×",
                     verdict(r and r <= 2)])
    ra = F.ra
    ok = ra["aligned_max_decodes"] <= 1 and ra["aligned_read_per_chunk_decode"] <= 1.1
    rows.append(["random 4 KiB read vs one chunk decode (time per read / time per chunk of "
                 "a whole-member read)", "≤ 1 decode (≤ 1.1× time)",
                 f"{ra['aligned_read_per_chunk_decode']:.2f}×, "
                 f"{ra['aligned_decodes_per_read']:.3f} decodes/read", verdict(ok)])
    return rows


# Short point labels for the chart; the family is told by the colour.
CHART = collections.OrderedDict([
    ("orba-1", "store"), ("orba0", "-z0"), ("orba1", "-z1"), ("orba2", "-z2"),
    ("orba3", "-z3"), ("gzip6", "-6"), ("gzip9", "-9"), ("xz6", "-6"), ("xz9e", "-9e"),
    ("zstd3", "-3"), ("zstd19", "-19"), ("zip6", "-6"), ("zip9", "-9"),
])
FAMILIES = [("orba", "arcmake / tester", "#d62728"), ("gzip", "tar | gzip", "#1f77b4"),
            ("xz", "tar | xz", "#2ca02c"), ("zstd", "tar | zstd", "#9467bd"),
            ("zip", "zip / unzip", "#ff7f0e")]


def place_labels(points, xr, yr, char_w=0.0105, line_h=0.03):
    """Greedy placement of point labels in panel coordinates so that they do
    not cover each other or the points: tries right, left, above, below."""
    lx0, lx1 = math.log10(xr[0]), math.log10(xr[1])
    to_u = lambda x, y: ((math.log10(x) - lx0) / (lx1 - lx0), (y - yr[0]) / (yr[1] - yr[0]))
    from_u = lambda u, v: (10 ** (lx0 + u * (lx1 - lx0)), yr[0] + v * (yr[1] - yr[0]))
    boxes = [(u - 0.006, v - 0.01, u + 0.006, v + 0.01) for u, v in (to_u(x, y) for x, y, _ in points)]
    out = []
    for x, y, text in points:
        u, v = to_u(x, y)
        w, h = char_w * len(text), line_h
        tries = [(u + 0.012, v), (u - 0.012 - w, v), (u - w / 2, v + h), (u - w / 2, v - h),
                 (u + 0.012, v + h), (u + 0.012, v - h), (u - 0.012 - w, v + h),
                 (u - 0.012 - w, v - h), (u + 0.012, v + 2 * h), (u + 0.012, v - 2 * h)]
        for a, b in tries:
            box = (a, b - h / 2, a + w, b + h / 2)
            if not any(box[0] < o[2] and o[0] < box[2] and box[1] < o[3] and o[1] < box[3]
                       for o in boxes):
                break
        else:
            a, b = tries[0]
            box = (a, b - h / 2, a + w, b + h / 2)
        boxes.append(box)
        out.append((*from_u(a, b), text))
    return out


def chart(F, docs):
    """Ratio against packing and test speed (log scale), one point per tool and level."""
    pts = {"pack": [], "test": []}
    for cfg, label in CHART.items():
        r = F.ratio("all", cfg)
        for phase in pts:
            sp = F.speed("all", cfg, phase)
            if r and sp:
                pts[phase].append((sp, r, label, CONFIGS[cfg][1]))
    ratios = [p[1] for ph in pts.values() for p in ph]
    yr = (0.5, max(ratios) * 1.12)
    blocks, plots = [], []
    for phase, col in [("pack", "packing"), ("test", "test")]:
        xs = [p[0] for p in pts[phase]]
        xr = (10 ** math.floor(math.log10(min(xs)) - 0.15), 10 ** math.ceil(math.log10(max(xs)) + 0.15))
        data = os.path.join(F.work, f"chart-{phase}.dat")
        with open(data, "w") as f:
            for fam, _, _ in FAMILIES:
                f.write(f"# {fam}\n")
                for x, y, label, fm in pts[phase]:
                    if fm == fam:
                        f.write(f"{x:.4f} {y:.4f}\n")
                f.write("\n\n")
            labels = place_labels([(x, y, label) for x, y, label, _ in pts[phase]], xr, yr)
            for fam, _, _ in FAMILIES:
                f.write(f"# {fam} labels\n")
                for (lx, ly, text), (_, _, _, fm) in zip(labels, pts[phase]):
                    if fm == fam:
                        f.write(f'{lx:.5f} {ly:.5f} "{text}"\n')
                f.write("\n\n")
        n = len(FAMILIES)
        series = ", ".join(
            f"'{data}' index {i} using 1:2 with points pt 7 ps 1.5 lc rgb '{c}' title '{name}', "
            f"'' index {i + n} using 1:2:3 with labels left font ',10' tc rgb '{c}' notitle"
            for i, (_, name, c) in enumerate(FAMILIES))
        plots.append((xr, col, series))
    subs = ", ".join(s + "/" for s in F.subs)
    script = [
        "set terminal pngcairo size 1600,700 font 'DejaVu Sans,11'",
        f"set output '{os.path.join(docs, 'benchmarks.png')}'",
        f"set multiplot layout 1,2 title 'Compression ratio against speed: one thread, the whole "
        f"corpus ({subs}); up and right is better' font ',13'",
        "set logscale x",
        "set grid xtics mxtics ytics lc rgb '#e0e0e0'",
        "set ylabel 'compression ratio (original / packed)'",
        "set key top right box opaque",
        f"set yrange [{yr[0]}:{yr[1]:.3f}]",
    ]
    # The peer that keeps the same 64 KiB granularity has a size but no speed: a line.
    block = F.ratio("all", "blockxz")
    if block:
        script += [f"set arrow from graph 0, first {block:.4f} to graph 1, first {block:.4f} "
                   "nohead dt 2 lw 1.5 lc rgb '#2ca02c'",
                   f"set label 'xz -6 on each 64 KiB block alone' at graph 0.02, first "
                   f"{block:.4f} offset 0,0.7 font ',10' tc rgb '#2ca02c'"]
    titles = {"packing": "Packing (arcmake, tar | ..., zip)",
              "test": "Testing (tester -t, gzip -t, xz -t, zstd -t, unzip -t)"}
    for xr, col, series in plots:
        script += [f"set xrange [{xr[0]:g}:{xr[1]:g}]",
                   f"set xlabel '{col} speed, MB/s of original data (log scale)'",
                   f"set title '{titles[col]}'", f"plot {series}"]
    script.append("unset multiplot")
    gp = os.path.join(F.work, "chart.gp")
    with open(gp, "w") as f:
        f.write("\n".join(script) + "\n")
    subprocess.run(["gnuplot", gp], check=True)


def report(F, docs):
    m = F.meta
    subs = F.subs
    cols = [s + "/" for s in subs]
    L = []
    L.append("# Benchmarks\n")
    L.append("`arcmake` and `tester` beside the tools people pick instead, on the same bytes, "
             "in the same run. `scripts/bench-all.sh` measures every section again (each names "
             "the commit and the load it was measured at); this head and the chart come from "
             "`scripts/bench.sh`. Every figure here is the median of "
             f"{m['runs']} run(s); every tool runs single-threaded (`xz -T1`, `zstd -T1`). "
             f"The sub-corpora were measured {m['jobs']} at a time, each in interleaved rounds "
             "(every tool once per round), so the ratios below compare figures taken under "
             "the same load. Speeds are MB/s (10^6 bytes) of original data; sizes are exact "
             "bytes (an archive's bytes at each level are fixed by the format).\n")
    L.append("![ratio against packing and test speed](benchmarks.png)\n")
    L.append("## Machine and run\n")
    L.append(table(["", ""], [
        ["date", m["date"]], ["CPU", f"{m['cpu']}, {m['cores']} cores (shared)"],
        ["memory", m["memory"]], ["kernel", m["kernel"]], ["compiler", m["compiler"]],
        ["commit", m["commit"]], ["load average at start / end", f"{m['load_start']} / {m['load_end']}"],
        ["peers", "; ".join(m[k] for k in ["tar", "gzip", "xz", "zstd", "zip", "unzip", "openssl"])],
    ] + ([["run", m["note"]]] if m.get("note") else []), "ll") + "\n")
    L.append("## Corpus\n")
    L.append("Built by `shared/bench/corpus.sh` from files of installed Debian packages "
             "(its output, with the digest of each sub-corpus):\n")
    L.append("```\n" + F.corpus + "\n```\n")
    L.append("Every tool packs the same tree: the corpus without the names an archive cannot "
             "hold side by side (names equal when letter case is ignored, of which the first in "
             "byte order stays; names outside printable ASCII or longer than 255 bytes; "
             "dot-names, which a directory scan skips).\n")
    L.append(table(["sub-corpus", "files", "bytes", "files left out", "bytes left out"],
                   [[s + "/", f"{F.tree[s][0]:,}", f"{F.tree[s][1]:,}", f"{F.tree[s][2]:,}",
                     f"{F.tree[s][3]:,}"] for s in subs]) + "\n")

    L.append("## Targets\n")
    L.append(table(["target", "wanted", "measured", ""], targets(F), "llrl") + "\n")

    L.append("## Size\n")
    L.append("Bytes of each archive, and in brackets the size as a share of the original. "
             "The per-block rows compress every 64 KiB block of every file on its own, the "
             "granularity an archive keeps for random access (file data only: no names, no "
             "directory).\n")
    size_rows = []
    for cfg, (label, _, _) in CONFIGS.items():
        size_rows.append([label] + [f"{F.bytes_of(s, cfg):,} ({100 * F.bytes_of(s, cfg) / F.orig(s):.1f}%)"
                                    if F.bytes_of(s, cfg) else "–" for s in subs])
    for cfg, label in [("blockxz", "xz -6 per 64 KiB block (.xz each)"),
                       ("blocklzma2", "LZMA2 -6 per 64 KiB block (no container)")]:
        size_rows.append([label] + [f"{F.size[(s, cfg)]:,} ({100 * F.size[(s, cfg)] / F.orig(s):.1f}%)"
                                    for s in subs])
    L.append(table(["", *cols], [["original", *[f"{F.orig(s):,}" for s in subs]]] + size_rows) + "\n")

    def speed_table(phase, cfgs, note=None):
        rows = []
        for cfg in cfgs:
            label = CONFIGS[cfg][0] + (" --noauth" if phase == "test_noauth" else "")
            rows.append([label] + [fmt(F.speed(s, cfg, phase)) for s in subs + ["all"]])
        return table(["archive made by", *cols, "all"], rows)

    L.append("## Packing\n")
    L.append("Compression ratio (original / packed):\n")
    L.append(table(["", *cols, "all"], [[CONFIGS[c][0]] + [fmt(F.ratio(s, c), 2) for s in subs + ["all"]]
                                         for c in CONFIGS]) + "\n")
    L.append("Packing speed, MB/s (the `tar` side includes reading the tree, as `arcmake` and "
             "`zip` do):\n")
    L.append(speed_table("pack", CONFIGS) + "\n")
    L.append("Peak memory, MiB (`/usr/bin/time -f %M`; for a pipeline, its largest process):\n")
    L.append(table(["", *cols], [[CONFIGS[c][0]] + [fmt(F.kib.get((s, c, "pack"), 0) / 1024)
                                                     for s in subs] for c in CONFIGS]) + "\n")

    L.append("## Testing\n")
    L.append("Each tool checks its own output (`tester -t` reads every member and checks every "
             "CRC-32; `gzip -t`, `xz -t`, `zstd -t` check the compressed stream; `unzip -t` "
             "every member). MB/s of original data:\n")
    L.append(speed_table("test", CONFIGS) + "\n")
    L.append(speed_table("test_noauth", ["orba3s"]) + "\n")
    L.append("## Extracting\n")
    L.append("Into a fresh folder each time (the folder is emptied outside the timing). MB/s of "
             "original data:\n")
    L.append(speed_table("extract", CONFIGS) + "\n")

    ra = F.ra
    L.append("## Random access\n")
    mib = int(ra["member_bytes"]) >> 20
    L.append(f"`bench/random_access_bench`: one member of {mib} MiB (the corpus's files end to "
             f"end, repeated), packed at level {int(ra['level'])} with the writer library "
             f"({int(ra['chunks']):,} chunks), read with the reader library "
             f"({int(ra['reads']):,} reads of 4 KiB at random offsets per run, default cache of "
             "4 chunks). A tar.xz or zip reader has to decode from the start of the stream or "
             "member to reach an offset: on average half the whole-member time below.\n")
    d = lambda c: F.secs.get(("whole", c, "decode"))
    rows = [
        ["random 4 KiB read, 4 KiB-aligned offset", f"{ra['aligned_read_us']:,.0f} µs",
         f"{ra['aligned_reads_per_s']:,.0f} reads/s, {ra['aligned_decodes_per_read']:.3f} "
         f"chunk decodes per read (max {int(ra['aligned_max_decodes'])})"],
        ["random 4 KiB read, any byte offset", f"{ra['any_read_us']:,.0f} µs",
         f"{ra['any_reads_per_s']:,.0f} reads/s, {ra['any_decodes_per_read']:.3f} chunk "
         f"decodes per read (max {int(ra['any_max_decodes'])}: a read across a chunk border)"],
        ["one chunk, from a whole-member read", f"{ra['chunk_decode_us']:,.0f} µs",
         f"aligned read / chunk = {ra['aligned_read_per_chunk_decode']:.2f}×"],
        ["whole member, reader library (`orba_read`, 64 KiB reads)",
         f"{ra['full_decode_seconds']:.2f} s", f"{ra['full_decode_mb_s']:.1f} MB/s"],
    ]
    for cfg, label in [("orba3", "whole member, `tester -q -t`"),
                       ("xz6", "whole member, `xz -dc -T1` of its `xz -6`"),
                       ("zip6", "whole member, `unzip -p` of its `zip -6`")]:
        if d(cfg):
            rows.append([label, f"{d(cfg):.2f} s", f"{ra['member_bytes'] / d(cfg) / 1e6:.1f} MB/s"])
    L.append(table(["", "time", ""], rows, "lrl") + "\n")
    if d("xz6"):
        L.append(f"A random 4 KiB read costs {ra['aligned_read_us'] / 1e6 / (d('xz6') / 2):.5f}× "
                 "of what the average read costs a reader that decodes the .xz from its start "
                 f"(half of {d('xz6'):.2f} s), and {ra['aligned_read_us'] / 1e6 / (d('zip6') / 2):.5f}× "
                 "against the zip member.\n")
    sz = lambda n: F.size.get(("whole", n))
    L.append(table(["member as", "bytes"], [[n, f"{sz(n):,}"] for n in
                                            ["member.bin", "random_access.orba", "member.bin.xz",
                                             "member.zip"] if sz(n)]) + "\n")

    L.append("## Signature check\n")
    o, n, s = (F.secs.get(("whole", c, p)) for c, p in
               [("orba3s", "open"), ("orba3s", "open_noauth"), ("openssl", "sha512")])
    arc = sz("all-signed.orba")
    L.append(f"The whole corpus in one signed archive (`arcmake -z3 -k new`, {arc:,} bytes). "
             "Opening it checks every structure and, unless `--noauth`, the Ed25519 signature "
             "over everything after the head (SHA-512 of the file, then one verification). "
             "Measured as `tester -q -i A -l no-such-member` (opens, selects nothing).\n")
    rows = [["open, signature checked", f"{o * 1e3:,.1f} ms", f"{o / s:.2f}× openssl"],
            ["open, `--noauth`", f"{n * 1e3:,.1f} ms", f"{n / s:.2f}× openssl"],
            ["signature part (difference)", f"{(o - n) * 1e3:,.1f} ms", f"{(o - n) / s:.2f}× openssl"],
            ["`openssl dgst -sha512` of the same file", f"{s * 1e3:,.1f} ms",
             f"{arc / s / 1e6:,.0f} MB/s"]]
    L.append(table(["", "time", ""], rows, "lrl") + "\n")
    if F.ed25519:
        L.append("`tester --timing` on the same archive:\n\n```\n" + F.ed25519 + "\n```\n")

    L.append("## Commands\n")
    L.append("DIR is the sub-corpus tree, A the archive, X a fresh folder; `tar ...` stands for "
             "`tar -cf - -C DIR --sort=name --owner=0 --group=0 --numeric-owner .`.\n")
    rows = [[CONFIGS[c][0], f"`{CONFIGS[c][2]}`"] for c in CONFIGS]
    L.append(table(["", "pack"], rows, "ll") + "\n")
    L.append(table(["", "test", "extract"], [[f, f"`{TEST_CMD[f]}`", f"`{EXTRACT_CMD[f]}`"]
                                             for f in TEST_CMD], "lll") + "\n")
    L.append("Per-block sizes: `scripts/bench-blockxz.py DIR` (liblzma preset 6, the bytes "
             "`xz -6 -T1 -c` writes for each block). Random access: `random_access_bench "
             "--work W --size-mib N --reads N --runs N member.bin`. Signature: "
             "`tester -q [--noauth] -i A -l no-such-member` and `openssl dgst -sha512 A`.\n")
    path = os.path.join(docs, "benchmarks.md")
    with open(path + ".tmp", "w") as f:
        f.write("\n".join(L) + kept_sections(path))
    os.replace(path + ".tmp", path)


def kept_sections(path):
    """The sections other scripts write (threads, mount, browser, ...), kept
    from the page as it is: everything from the first marker line after the
    Commands section on."""
    if not os.path.exists(path):
        return ""
    with open(path) as f:
        text = f.read()
    at = text.find("\n## Commands\n")
    at = text.find("\n<!-- ", at) if at >= 0 else -1
    return "\n" + text[at + 1:] if at >= 0 else ""


README_START = "<!-- benchmark summary: written by scripts/bench.sh -->"
README_END = "<!-- end of benchmark summary -->"


def summary(F):
    """The few rows the README shows: the whole corpus, main levels and peers."""
    rows = []
    for cfg in ["orba1", "orba3", "gzip6", "xz6", "zstd3", "zip6"]:
        b = F.bytes_of("all", cfg)
        rows.append([CONFIGS[cfg][0], f"{100 * b / F.orig('all'):.1f}%",
                     fmt(F.speed("all", cfg, "pack")), fmt(F.speed("all", cfg, "test")),
                     fmt(F.speed("all", cfg, "extract"))])
    ra = F.ra
    xz = F.secs.get(("whole", "xz6", "decode"))
    lines = [README_START,
             f"Whole corpus ({F.orig('all') / 1e6:,.0f} MB in {', '.join(s + '/' for s in F.subs)}), "
             f"one thread, {F.meta['cpu']}, {F.meta['date']}, commit {F.meta['commit']}, "
             f"load average {F.meta['load_start']} at the start:", "",
             table(["", "size", "pack MB/s", "test MB/s", "extract MB/s"], rows), "",
             f"A random 4 KiB read from a {int(ra['member_bytes']) >> 20} MiB member takes "
             f"{ra['aligned_read_us']:,.0f} µs ({ra['aligned_reads_per_s']:,.0f} reads/s)"
             + (f"; a tar.xz reader must first decode up to that offset, "
                f"{xz / 2:.1f} s on average." if xz else "."),
             README_END]
    return "\n".join(lines)


def update_readme(F, path):
    with open(path) as f:
        text = f.read()
    if README_START not in text or README_END not in text:
        return
    head, rest = text.split(README_START, 1)
    tail = rest.split(README_END, 1)[1]
    with open(path, "w") as f:
        f.write(head + summary(F) + tail)


def main():
    if len(sys.argv) not in (3, 4):
        sys.exit("usage: bench-report.py WORK DOCS [README]")
    F = Figures(sys.argv[1])
    report(F, sys.argv[2])
    chart(F, sys.argv[2])
    if len(sys.argv) == 4:
        update_readme(F, sys.argv[3])


if __name__ == "__main__":
    main()
