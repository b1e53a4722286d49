#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-2-Clause
# arcmount's tree against the directory's size: peak memory and mount time
# (from the start of the command until the mount is there: the directory
# read and the tree built) for archives of 1,000 to 1,000,000 empty members,
# flat (one folder) and deep (each member 7 folders deep under a folder of
# its own), and the hostile shape (220,000 members 122 folders deep), beside
# `tester -l` of the same archives; then the cost of the held file's
# identity check (one fstat per chunk fetched) on a sequential read. Writes
# the "Mount tree" section of docs/benchmarks.md.
#
#   scripts/bench-mount-tree.sh
#
# Environment:
#   BENCH_RUNS=N       runs per figure, the median is reported (default 3)
#   BENCH_QUICK=1      one run per figure, no 1,000,000-member archives
#   BENCH_BASELINE=FILE  an arcmount of another build (e.g. of the commit
#                      before the tree rewrite) measured beside, each run
#                      capped at 120 s and 16 GiB; BENCH_BASELINE_NAME says
#                      what it is in the report
#   BENCH_CACHE=DIR    work files (default ${XDG_CACHE_HOME:-~/.cache}/orba-bench)
#   BENCH_DOCS=DIR     where benchmarks.md is (default docs/ of the repository)
#   ORBA_BINDIR=DIR    use these programs (arcmount, tester, arcmake,
#                      tree_shapes_bench) instead of building
#
# Needs /dev/fuse. Not part of CI.
set -euo pipefail
. "$(dirname "$0")/bench-lib.sh"

RUNS=${BENCH_RUNS:-3}
SIZES="1000 10000 100000 1000000"
if [ "${BENCH_QUICK:-0}" = 1 ]; then RUNS=1; SIZES="1000 10000 100000"; fi
W=$CACHE/mount-tree

"$ROOT/scripts"/install-packages.sh cmake ninja-build g++ libfuse3-dev fuse3 pkg-config python3
[ -w /dev/fuse ] || die "/dev/fuse is missing or not writable: nothing to mount with"

bench_programs arcmake tester arcmount tree_shapes_bench
mkdir -p "$W"

note "archives in $W"
for n in $SIZES; do
  [ -s "$W/flat-$n.orba" ] || "$BIN/tree_shapes_bench" "$W/flat-$n.orba" "$n" flat
  [ -s "$W/deep-$n.orba" ] || "$BIN/tree_shapes_bench" "$W/deep-$n.orba" "$n" deep 7
done
[ -s "$W/hostile.orba" ] || "$BIN/tree_shapes_bench" "$W/hostile.orba" 220000 deep 122
# One member of 128 MiB of text-like bytes for the sequential read.
if [ ! -s "$W/big.orba" ]; then
  mkdir -p "$W/big"
  $PY - "$W/big/big.txt" <<'EOF'
import random, sys
r = random.Random(1)
words = [bytes(r.choice(b"etaoinshrdlucmfwyp") for _ in range(r.randint(2, 9))) for _ in range(5000)]
with open(sys.argv[1], "wb") as f:
    left = 128 << 20
    while left > 0:
        line = b" ".join(r.choice(words) for _ in range(12)) + b"\n"
        f.write(line[:left])
        left -= len(line[:left])
EOF
  "$BIN/arcmake" -o "$W/big.orba" "$W/big" >/dev/null
fi

commit=$(git -C "$ROOT" rev-parse --short HEAD 2>/dev/null || echo unknown)
# Changes to the report itself (docs/, README.md) are not changes to what is measured.
[ -n "$(git -C "$ROOT" status --porcelain --untracked-files=no -- . ':!docs' ':!README.md' 2>/dev/null)" ] &&
  commit="$commit (with local changes)"
$PY - "$W" "$BIN" "${BENCH_BASELINE:-}" "$RUNS" "$SIZES" "$commit" "$DOCS/benchmarks.md" \
    "${BENCH_BASELINE_NAME:-another build}" <<'EOF'
import os, statistics, subprocess, sys, time

W, BIN, BASE, RUNS, SIZES, COMMIT, DOC, BASE_NAME = sys.argv[1:9]
RUNS = int(RUNS)
SIZES = [int(x) for x in SIZES.split()]
MNT = os.path.join(W, "mnt")
os.makedirs(MNT, exist_ok=True)
DEV = subprocess.DEVNULL

def mounted():
    want = " " + os.path.realpath(MNT) + " "
    with open("/proc/self/mountinfo") as f:
        return any(want in line for line in f)

def unmount():
    if mounted():
        subprocess.run(["fusermount3", "-u", MNT], stderr=DEV)
    if mounted():
        subprocess.run(["fusermount3", "-u", "-z", MNT], stderr=DEV)

def limit_memory():
    import resource
    cap = 16 << 30
    resource.setrlimit(resource.RLIMIT_AS, (cap, cap))

def mount(arcmount, archive, capped=False):
    """Seconds until mounted and the peak resident KiB; None when it failed."""
    t0 = time.monotonic()
    p = subprocess.Popen([arcmount, "-f", archive, MNT], stdout=DEV, stderr=DEV,
                         preexec_fn=limit_memory if capped else None)
    while not mounted():
        if p.poll() is not None or time.monotonic() - t0 > 120:
            p.kill()
            p.wait()
            unmount()
            return None
        time.sleep(0.002)
    t = time.monotonic() - t0
    with open(f"/proc/{p.pid}/status") as f:
        hwm = next(int(l.split()[1]) for l in f if l.startswith("VmHWM:"))
    unmount()
    p.wait()
    return t, hwm

def tester_list(archive):
    t0 = time.monotonic()
    p = subprocess.Popen([os.path.join(BIN, "tester"), "-i", archive, "-l"], stdout=DEV, stderr=DEV)
    _, status, ru = os.wait4(p.pid, 0)
    return time.monotonic() - t0, ru.ru_maxrss

def median(f):
    got = [f() for _ in range(RUNS)]
    if any(g is None for g in got):
        return None
    return statistics.median(g[0] for g in got), statistics.median(g[1] for g in got)

def fmt_s(x): return "–" if x is None else f"{x:.3f}"
def fmt_mb(x): return "–" if x is None else f"{x / 1024:.1f}"

rows = []
shapes = [(f"flat-{n}", f"{n:,} in one folder", n, 2) for n in SIZES]
shapes += [(f"deep-{n}", f"{n:,}, 7 deep", n, 1 + 7 * n) for n in SIZES]
shapes.append(("hostile", "220,000, 122 deep", 220000, 1 + 122 * 220000))
for name, label, members, folders in shapes:
    a = os.path.join(W, name + ".orba")
    print(f"== {name}", file=sys.stderr)
    t = median(lambda: tester_list(a))
    m = median(lambda: mount(os.path.join(BIN, "arcmount"), a))
    b = median(lambda: mount(BASE, a, capped=True)) if BASE else None
    rows.append((label, members, folders, os.path.getsize(a), t, m, b))

# Sequential read of one 128 MiB member (2048 chunks, one fstat each).
def cat(arcmount):
    p = subprocess.Popen([arcmount, "-f", os.path.join(W, "big.orba"), MNT], stdout=DEV, stderr=DEV)
    while not mounted():
        time.sleep(0.002)
    t0 = time.monotonic()
    with open(os.path.join(MNT, "big.txt"), "rb") as f:
        while f.read(1 << 20):
            pass
    t = time.monotonic() - t0
    unmount()
    p.wait()
    return t, 0
# Rounds alternate between the two programs, so that both meet the same load.
seq = {"new": [], "base": []}
for _ in range(max(RUNS, 5)):
    seq["new"].append(cat(os.path.join(BIN, "arcmount"))[0])
    if BASE:
        seq["base"].append(cat(BASE)[0])
seq_new = statistics.median(seq["new"])
seq_base = statistics.median(seq["base"]) if BASE else None

load = open("/proc/loadavg").read().split()[:3]
when = time.strftime("%Y-%m-%d %H:%M UTC", time.gmtime())
out = ["<!-- mount tree section: scripts/bench-mount-tree.sh -->", "## Mount tree (arcmount)", ""]
out.append(f"The tree of a mount against the size of the archive's directory, in one run of "
           f"`scripts/bench-mount-tree.sh` ({when}, commit {COMMIT}, {os.cpu_count()} shared cores, "
           f"load {' '.join(load)}; median of {RUNS} run(s)). Archives of empty members, unsigned; "
           f"mount time runs from the start of `arcmount -f` until the mount is there (the directory "
           f"read and the tree built), peak memory is the mount process's maximum resident set. "
           f"`tester -l` lists the same archive." + (f" The baseline is the arcmount of {BASE_NAME}, each run capped at 120 s and 16 GiB of address space (– where it failed)." if BASE else ""))
out.append("")
head = "| members | folders | archive bytes | tester -l s | tester -l MB | arcmount s | arcmount MB | MB / tester -l MB |"
sep = "|:---|---:|---:|---:|---:|---:|---:|---:|"
if BASE:
    head += " baseline s | baseline MB |"
    sep += "---:|---:|"
out += [head, sep]
for label, members, folders, size, t, m, b in rows:
    ratio = "–" if (t is None or m is None) else f"{m[1] / t[1]:.2f}x"
    line = (f"| {label} | {folders:,} | {size:,} | {fmt_s(t and t[0])} | {fmt_mb(t and t[1])} | "
            f"{fmt_s(m and m[0])} | {fmt_mb(m and m[1])} | {ratio} |")
    if BASE:
        line += f" {fmt_s(b and b[0])} | {fmt_mb(b and b[1])} |"
    out.append(line)
out.append("")
out.append("Folders counts the root. The tree holds a 12-byte node and a kind byte per folder and per "
           "member and each name once; the reader's own directory (what `tester -l` holds) comes on top.")
out.append("")
out.append("### The held file's identity check")
out.append("")
line = (f"Reading one 128 MiB member of text-like bytes through the mount (2048 chunks, one `fstat` of the "
        f"archive's descriptor after each chunk's read), median of {len(seq['new'])} rounds: {fmt_s(seq_new)} s")
if seq_base:
    line += (f"; the baseline, which does not check, {fmt_s(seq_base)} s in the same rounds "
             f"(ratio {seq_new / seq_base:.2f}x)")
out.append(line + ".")
out.append("<!-- end of mount tree section -->")
section = "\n".join(out) + "\n"

text = open(DOC).read()
begin, end = "<!-- mount tree section", "<!-- end of mount tree section -->"
if begin in text:
    i = text.index(begin)
    j = text.index(end, i) + len(end) + 1
    text = text[:i] + section + text[j:]
else:
    text = text.rstrip("\n") + "\n\n" + section
open(DOC, "w").write(text)
print(section)
EOF
note "wrote the mount tree section of $DOCS/benchmarks.md"
