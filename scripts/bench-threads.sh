#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-2-Clause
# Thread scaling, measured on the given trees in one run:
#  - arcmake -z3 and -z1, tester -t and -x at -j 1, 2, 4, 8 and all cores,
#    each speed against -j 1 of the same round, with peak memory, and a
#    check that the archive is the same at every -j;
#  - the peers at their own thread settings on the same trees (tar | xz -T0
#    -6, zstd -T0 -3, zstd -T0 -19, pigz -6), their tests at -T0, and
#    whether their output changes with the thread count;
#  - the same programs pinned to two cores (taskset -c BENCH_TWO_CORES).
# Then writes the "Threads" section of docs/benchmarks.md and
# docs/benchmarks-threads.png (bench-threads-report.py).
#
#   scripts/bench-threads.sh TREE...        (bench.sh runs it on its corpus)
#
# Environment: BENCH_RUNS (default 3, BENCH_QUICK=1: 1), BENCH_BIN (the
# directory of arcmake and tester; default: a Release build in build-bench),
# BENCH_CACHE (work files), BENCH_DOCS (where the report goes),
# BENCH_TWO_CORES (the pair of the two-core runs, as taskset -c takes it;
# default: the first two CPUs this script may run on).
set -euo pipefail
. "$(dirname "$0")/bench-lib.sh"

RUNS=${BENCH_RUNS:-3}
[ "${BENCH_QUICK:-0}" = 1 ] && RUNS=${BENCH_RUNS:-1}
W=$CACHE/threads
(($#)) || die "usage: bench-threads.sh TREE..."

for t in xz zstd pigz tar taskset; do command -v $t >/dev/null || die "$t is missing (scripts/bench.sh installs it)"; done
if [ -z "${BENCH_BIN:-}" ]; then
  BUILD=$ROOT/build-bench
  bench_build "$BUILD" arcmake tester
  BENCH_BIN=$BUILD/bin
fi
ARCMAKE=$BENCH_BIN/arcmake
TESTER=$BENCH_BIN/tester
CORES=$(nproc)
TWO=${BENCH_TWO_CORES:-$($PY -c 'import os; print(",".join(map(str, sorted(os.sched_getaffinity(0))[:2])))')}
NS="1 2 4 8"
[ "$CORES" -gt 8 ] && NS="$NS $CORES"

rm -rf "$W"
mkdir -p "$W"
# Whether arcmake takes -j yet; without it its rows are left out.
mkdir -p "$W/probe"
echo probe > "$W/probe/file"
PACK_J=0
"$ARCMAKE" -j 1 -z0 -o "$W/probe.orba" "$W/probe" >/dev/null 2>&1 && PACK_J=1
rm -rf "$W/probe.orba" "$W/probe"

# measure TREE CONFIG N CMD: one timed run, appended to results.tsv as
# "tree config n run seconds peak_KiB cpu_seconds" (user + system).
measure() {
  local tree=$1 cfg=$2 n=$3 cmd=$4 t0 t1
  t0=$(date +%s%N)
  /usr/bin/time -f '%M %U %S' -o "$W/time.out" bash -c "$cmd" </dev/null >/dev/null 2>"$W/cmd.err" ||
    { cat "$W/cmd.err" >&2; die "$tree: $cfg $n failed: $cmd"; }
  t1=$(date +%s%N)
  printf '%s\t%s\t%s\t%d\t%s\t%s\n' "$tree" "$cfg" "$n" "$r" \
    "$(awk -v n=$((t1 - t0)) 'BEGIN{printf "%.6f", n / 1e9}')" \
    "$(tail -n 1 "$W/time.out" | awk '{printf "%s\t%.2f", $1, $2 + $3}')" >> "$W/results.tsv"
}
digest() { sha256sum < "$1" | cut -c1-16; }

: > "$W/results.tsv"
: > "$W/outputs.tsv"
: > "$W/trees.tsv"
for T in "$@"; do
  [ -d "$T" ] || die "not a directory: $T"
  name=$(basename "$T")
  printf '%s\t%s\t%s\n' "$name" "$(du -sb --apparent-size "$T" | cut -f1)" \
    "$(find "$T" -type f | wc -l)" >> "$W/trees.tsv"
done

TAR_OPTS="--sort=name --owner=0 --group=0 --numeric-owner --mtime=@0"
# Unsigned archives draw random bytes unless SOURCE_DATE_EPOCH is set; one
# far in the future caps no time, so only the thread count could change them.
AM="SOURCE_DATE_EPOCH=4000000000 $(q "$ARCMAKE")"
note "threads: $* ($RUNS round(s), -j $NS)"
uptime > "$W/load.txt"
for ((r = 1; r <= RUNS; r++)); do
  for T in "$@"; do
    name=$(basename "$T") D=$W/$(basename "$T")
    mkdir -p "$D"
    TAR="tar -cf - -C $(q "$T") $TAR_OPTS ."
    # The archive that the tester runs read: -z3, packed serially.
    [ -f "$D/ref.orba" ] || "$ARCMAKE" -j 1 -z3 -o "$D/ref.orba" "$T" >/dev/null 2>&1 ||
      "$ARCMAKE" -z3 -o "$D/ref.orba" "$T" >/dev/null
    for n in $NS; do
      if [ "$PACK_J" = 1 ]; then
        measure "$name" arcmake-z3 "$n" "$AM -j $n -z3 -o $(q "$D/z3-$n.orba") $(q "$T")"
        measure "$name" arcmake-z1 "$n" "$AM -j $n -z1 -o $(q "$D/z1-$n.orba") $(q "$T")"
      fi
      measure "$name" tester-t "$n" "$(q "$TESTER") -q -j $n -i $(q "$D/ref.orba") -t"
      # The previous extraction goes before the clock starts.
      rm -rf "$D/x"
      measure "$name" tester-x "$n" "$(q "$TESTER") -q -j $n -i $(q "$D/ref.orba") -x -d $(q "$D/x")"
    done
    diff -r -q "$T" "$D/x" >&2 || die "$name: extracted tree differs from the source"
    rm -rf "$D/x"
    # Peers: at all cores (-T0, pigz's default) every round; one thread once,
    # for the output check and the speedup against it.
    measure "$name" xz-6 0 "$TAR | xz -T0 -6 > $(q "$D/xz6-0.tar.xz")"
    measure "$name" zstd-3 0 "$TAR | zstd -q -T0 -3 > $(q "$D/zstd3-0.tar.zst")"
    measure "$name" zstd-19 0 "$TAR | zstd -q -T0 -19 > $(q "$D/zstd19-0.tar.zst")"
    measure "$name" pigz-6 0 "$TAR | pigz -6 > $(q "$D/pigz6-0.tar.gz")"
    measure "$name" xz-t 0 "xz -T0 -t $(q "$D/xz6-0.tar.xz")"
    measure "$name" zstd-t 0 "zstd -q -T0 -t $(q "$D/zstd19-0.tar.zst")"
    measure "$name" pigz-t 0 "pigz -t $(q "$D/pigz6-0.tar.gz")"
    if [ "$r" = 1 ]; then
      measure "$name" xz-6 1 "$TAR | xz -T1 -6 > $(q "$D/xz6-1.tar.xz")"
      measure "$name" zstd-3 1 "$TAR | zstd -q -T1 -3 > $(q "$D/zstd3-1.tar.zst")"
      measure "$name" zstd-19 1 "$TAR | zstd -q -T1 -19 > $(q "$D/zstd19-1.tar.zst")"
      measure "$name" pigz-6 1 "$TAR | pigz -p 1 -6 > $(q "$D/pigz6-1.tar.gz")"
      measure "$name" xz-t 1 "xz -T1 -t $(q "$D/xz6-0.tar.xz")"
      measure "$name" zstd-t 1 "zstd -q -T1 -t $(q "$D/zstd19-0.tar.zst")"
      measure "$name" pigz-t 1 "pigz -p 1 -t $(q "$D/pigz6-0.tar.gz")"
    fi
    # Two cores: nothing may be slower than -j 1 there.
    for n in 1 2 default; do
      j="-j $n"
      [ "$n" = default ] && j=""
      if [ "$PACK_J" = 1 ]; then
        measure "$name" 2cores-arcmake-z3 "$n" "taskset -c $TWO env $AM $j -z3 -o $(q "$D/c2.orba") $(q "$T")"
      fi
      measure "$name" 2cores-tester-t "$n" "taskset -c $TWO $(q "$TESTER") -q $j -i $(q "$D/ref.orba") -t"
      rm -rf "$D/x"
      measure "$name" 2cores-tester-x "$n" "taskset -c $TWO $(q "$TESTER") -q $j -i $(q "$D/ref.orba") -x -d $(q "$D/x")"
    done
    rm -rf "$D/x"
  done
done
uptime >> "$W/load.txt"

# Whether the output depends on the thread count.
for T in "$@"; do
  name=$(basename "$T") D=$W/$(basename "$T")
  for cfg in z3 z1; do
    [ "$PACK_J" = 1 ] || continue
    for n in $NS; do printf '%s\tarcmake-%s\t%s\t%s\n' "$name" "$cfg" "$n" "$(digest "$D/$cfg-$n.orba")"; done
    printf '%s\tarcmake-%s\tsize\t%s\n' "$name" "$cfg" "$(stat -c %s "$D/$cfg-1.orba")"
  done
  for p in xz6:xz-6:tar.xz zstd3:zstd-3:tar.zst zstd19:zstd-19:tar.zst pigz6:pigz-6:tar.gz; do
    IFS=: read -r f cfg ext <<<"$p"
    for n in 1 0; do printf '%s\t%s\t%s\t%s\n' "$name" "$cfg" "$n" "$(digest "$D/$f-$n.$ext")"; done
    printf '%s\t%s\tsize\t%s\n' "$name" "$cfg" "$(stat -c %s "$D/$f-0.$ext")"
  done
  printf '%s\tarcmake-z3\tsize\t%s\n' "$name" "$(stat -c %s "$D/ref.orba")" >> "$W/outputs.tsv"
done >> "$W/outputs.tsv"

{
  echo "date	$(date -u '+%Y-%m-%d %H:%M UTC')"
  echo "cpu	$(grep -m1 '^model name' /proc/cpuinfo | cut -d: -f2- | sed 's/^ *//')"
  echo "cores	$CORES"
  echo "two_cores	$TWO"
  echo "commit	$(git -C "$ROOT" rev-parse --short HEAD 2>/dev/null || echo unknown)"
  echo "runs	$RUNS"
  echo "pack_j	$PACK_J"
  echo "load_start	$(head -n 1 "$W/load.txt" | sed 's/.*load average: //')"
  echo "load_end	$(tail -n 1 "$W/load.txt" | sed 's/.*load average: //')"
  echo "xz	$(xz --version | head -n 1)"
  echo "zstd	$(zstd --version | head -n 1)"
  echo "pigz	$(pigz --version 2>&1 | head -n 1)"
} > "$W/meta.tsv"
$PY "$ROOT/scripts/bench-threads-report.py" "$W" "$DOCS"
note "wrote the Threads section of $DOCS/benchmarks.md and $DOCS/benchmarks-threads.png"
