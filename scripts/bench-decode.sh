#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-2-Clause
# One-core decoding: `tester -j 1 -t` of a -z3 archive against `xz -t -T1` of
# tar | xz -6 of the same tree, in the same run, with an optional second
# build (an older decoder) tested on the very same archive. Prints MB/s of the
# tree's bytes (the tar's size) and the ratio xz time / tester time (above 1
# means tester is faster), and the machine's load before and after.
#
# Usage: scripts/bench-decode.sh [CORPUS [OLD_BINDIR]]
#   CORPUS      folder with the sub-trees (SUBS, default "text binary mixed");
#               default: the bench cache's tree (bench.sh builds it)
#   OLD_BINDIR  folder with an older tester to compare (optional)
# The new programs: ORBA_BINDIR, or a Release build in build-bench.
# Each figure is the best of ROUNDS runs (default 5); the sides alternate
# within each round, so load changes touch both. Work files go to the bench
# cache. Not part of CI.
set -euo pipefail
. "$(dirname "$0")/bench-lib.sh"
CORPUS=${1:-$CACHE/tree}
OLD=${2:-}
ROUNDS=${ROUNDS:-5}
SUBS=${SUBS:-text binary mixed}
[ -d "$CORPUS" ] || die "no corpus at $CORPUS"
bench_programs arcmake tester
W=$CACHE/decode
mkdir -p "$W"

ns() { local t0 t1; t0=$(date +%s%N); "$@" >/dev/null 2>&1 || die "failed: $*"; t1=$(date +%s%N); echo $((t1 - t0)); }
mbps() { awk -v b="$1" -v t="$2" 'BEGIN { printf "%.1f", b / (t / 1e9) / 1e6 }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }

echo "load before: $(uptime | sed 's/.*load average: //')"
for sub in $SUBS; do
  [ -d "$CORPUS/$sub" ] || continue
  tar -cf "$W/$sub.tar" -C "$CORPUS" "$sub"
  bytes=$(stat -c %s "$W/$sub.tar")
  xz -6 -T1 -c "$W/$sub.tar" > "$W/$sub.tar.xz"
  rm -f "$W/$sub.tar"
  "$BIN/arcmake" -q -z3 -o "$W/$sub.orba" "$CORPUS/$sub" >/dev/null
  bx="" bn="" bo=""
  for _ in $(seq "$ROUNDS"); do
    t=$(ns xz -t -T1 "$W/$sub.tar.xz"); { [ -z "$bx" ] || [ "$t" -lt "$bx" ]; } && bx=$t
    t=$(ns "$BIN/tester" -j 1 -q -t -i "$W/$sub.orba"); { [ -z "$bn" ] || [ "$t" -lt "$bn" ]; } && bn=$t
    if [ -n "$OLD" ]; then
      t=$(ns "$OLD/tester" -j 1 -q -t -i "$W/$sub.orba"); { [ -z "$bo" ] || [ "$t" -lt "$bo" ]; } && bo=$t
    fi
  done
  line=$(printf '%-7s xz -t %6s MB/s   tester -t %6s MB/s (%s x xz)' "$sub" "$(mbps "$bytes" "$bx")" \
    "$(mbps "$bytes" "$bn")" "$(ratio "$bx" "$bn")")
  if [ -n "$OLD" ]; then
    line="$line   old %s MB/s (%s x xz), new/old %s"
    line=$(printf "$line" "$(mbps "$bytes" "$bo")" "$(ratio "$bx" "$bo")" "$(ratio "$bo" "$bn")")
  fi
  echo "$line"
done
echo "load after: $(uptime | sed 's/.*load average: //')"
