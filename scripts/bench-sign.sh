#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-2-Clause
# Signing and the signature check in the same run as `openssl dgst -sha512`:
# SHA-512 and the two signing passes (bench/sign_bench on a 256 MiB file),
# the signed open (`tester -q -i A -l no-such-member`, the whole-file check)
# of a signed archive of about 60 MB and of the whole tree against openssl on
# the same file, and the share of signing in an all-core `arcmake -z1` of the
# tree (from the "creating signature" line to the end). Prints the results
# as a Markdown section and puts it into docs/benchmarks.md between its
# marker lines (in place of the one there, else at the end).
#
#   scripts/bench-sign.sh [TREE]   (default $CACHE/tree, bench.sh's corpus tree)
#
# Environment:
#   BENCH_SMALL=DIR  the tree of the ~60 MB archive, packed stored
#                    (default TREE/text)
#   BENCH_TMP=DIR    work files, deleted at the end (default $CACHE/sign)
#   BENCH_DOCS=DIR   where benchmarks.md is (default docs/ of the repository)
#   BENCH_RUNS=N     runs per figure, the best is reported (default 7)
#   ORBA_BINDIR=DIR  use these arcmake, tester and sign_bench instead of building
#
# Not part of CI.
set -euo pipefail
. "$(dirname "$0")/bench-lib.sh"

TREE=$(cd "${1:-$CACHE/tree}" && pwd)
SMALL=${BENCH_SMALL:-$TREE/text}
RUNS=${BENCH_RUNS:-7}
W=${BENCH_TMP:-$CACHE/sign}
"$ROOT/scripts"/install-packages.sh cmake ninja-build g++ libssl-dev openssl python3
bench_programs arcmake tester sign_bench
[ -d "$SMALL" ] || die "no tree $SMALL"
rm -rf "$W"
mkdir -p "$W"
trap 'rm -rf "$W"' EXIT

note "sign_bench (256 MiB file)"
"$BIN/sign_bench" > "$W/sign_bench.txt"

note "packing the signed archives"
"$BIN/arcmake" -q -o "$W/small.orba" --no-compression -k new "$SMALL" >/dev/null
"$BIN/arcmake" -q -o "$W/all.orba" -z3 -k new "$TREE" >/dev/null

# open_row NAME ARCHIVE: a table row of the signed and --noauth opens against openssl.
open_row() {
  local a=$2 o t n
  o=$(best_ns "$RUNS" openssl dgst -sha512 "$a")
  t=$(best_ns "$RUNS" "$BIN/tester" -q -i "$a" -l no-such-member)
  n=$(best_ns "$RUNS" "$BIN/tester" -q --noauth -i "$a" -l no-such-member)
  "$PY" - "$1" "$(stat -c %s "$a")" "$o" "$t" "$n" <<'PY'
import sys
name, size, o, t, n = sys.argv[1], int(sys.argv[2]), *map(int, sys.argv[3:])
ms = lambda v: f"{v / 1e6:.1f} ms"
print(f"| {name}, {size:,} bytes | {ms(t)} | {ms(n)} | {ms(o)} ({size / o * 1e3:.0f} MB/s) "
      f"| **{t / o:.2f}×** | {(t - n) / o:.2f}× |")
PY
}

note "signed opens"
ROWS=$(open_row "$(basename "$SMALL")/ stored" "$W/small.orba"; open_row "whole tree -z3" "$W/all.orba")

note "signing share of arcmake -z1 -j $(nproc)"
SHARE=$("$PY" - "$BIN/arcmake" "$W/z1.orba" "$TREE" "$RUNS" "$(nproc)" <<'PY'
import os, subprocess, sys, time
arcmake, out, tree, runs, cores = sys.argv[1:6]
best = None
for _ in range(int(runs)):
    if os.path.exists(out):
        os.unlink(out)
    t0, ts = time.monotonic(), None
    # stdbuf: arcmake's stdout is a pipe here, whose lines stdio would hold back
    p = subprocess.Popen(["stdbuf", "-o0", arcmake, "-o", out, "-z1", "-k", "new", "-j", cores, tree],
                         stdout=subprocess.PIPE, stderr=subprocess.STDOUT, bufsize=0)
    tail = b""
    while True:
        c = p.stdout.read(1)
        if not c:
            break
        tail = (tail + c)[-64:]
        if ts is None and b"creating signature" in tail:
            ts = time.monotonic()
    if p.wait() != 0 or ts is None:
        sys.exit("arcmake failed or printed no signing line")
    t1 = time.monotonic()
    if best is None or t1 - t0 < best[0]:
        best = (t1 - t0, t1 - ts)
print(f"{best[0]:.3f} s, of which signing {best[1]:.3f} s ({100 * best[1] / best[0]:.1f}%)")
PY
)

SB() { grep -m1 "$1" "$W/sign_bench.txt" | sed 's/^[^:]*: *//'; }
BEGIN="<!-- signing section: scripts/bench-sign.sh -->" END="<!-- end of signing section -->"
cat > "$W/section.md" <<MD
$BEGIN
## Signing and the whole-file check

One run of \`scripts/bench-sign.sh\` ($(date -u '+%Y-%m-%d %H:%M UTC'), commit $(git -C "$ROOT" rev-parse --short HEAD), $(nproc) cores, load $(cut -d' ' -f1-3 /proc/loadavg) at the end; best of $RUNS runs; $(openssl version | cut -d' ' -f1-2)). Opening a signed archive checks every structure and the Ed25519 signature over everything after the head: one SHA-512 pass over the file that also tags every 16 KiB block for the later reads. Measured as \`tester -q -i A -l no-such-member\` (opens, selects nothing), beside \`openssl dgst -sha512\` of the same file.

| archive | open, signature checked | open, \`--noauth\` | \`openssl dgst -sha512\` | open / openssl | signature part / openssl |
|:---|---:|---:|---:|---:|---:|
$ROWS

\`bench/sign_bench\` on a 256 MiB file: SHA-512 $(SB 'SHA-512 (1 MiB') against openssl $(SB 'openssl dgst' | cut -d' ' -f1-2) (ours/openssl $(SB 'throughput ratio')); verification through 16 KiB reads $(SB 'verify, file reader'); signing (two passes) $(SB 'sign (two passes)').

\`arcmake -z1 -k new -j $(nproc)\` of the tree: $SHARE.
$END
MD
cat "$W/section.md"
mkdir -p "$DOCS"
"$PY" - "$W/section.md" "$DOCS/benchmarks.md" "$BEGIN" "$END" <<'PY'
import os, sys
new, md, begin, end = open(sys.argv[1]).read(), sys.argv[2], sys.argv[3], sys.argv[4]
text = open(md).read() if os.path.exists(md) else "# Benchmarks\n"
if begin in text and end in text:
    a, b = text.index(begin), text.index(end) + len(end) + 1
    text = text[:a] + new + text[b:]
else:
    text = text.rstrip("\n") + "\n\n" + new
open(md, "w").write(text)
PY
note "wrote the signing section of $DOCS/benchmarks.md"
