#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-2-Clause
# Single-thread speed of arcmake and tester against tar with gzip and xz on
# the same trees, in the same run, as ratios (peer time / our time, so above 1
# is faster): arcmake -z0 and -z1 against tar | gzip -6, arcmake -z3 against
# tar | xz -6, tester -t on the -z3 archive against xz -t. With a second build
# the same figures are printed for it too, for an old/new comparison.
#
# Usage: scripts/bench-codec-targets.sh CORPUS BINDIR [OLD_BINDIR]
#   CORPUS  a folder with the sub-trees to measure (SUBS, default
#           "text binary mixed smallfiles"; xz runs only on the first three)
# Each figure is the best of ROUNDS runs (default 2; xz -6 runs once).
# Not part of CI.
set -euo pipefail
. "$(dirname "$0")/bench-lib.sh"
CORPUS=$1
NEW=$2
OLD=${3:-}
ROUNDS=${ROUNDS:-2}
SUBS=${SUBS:-text binary mixed smallfiles}
W=$(mktemp -d)
trap 'rm -rf "$W"' EXIT

# Best wall-clock seconds of n runs of a shell command.
best() { best_ns "$1" bash -c "$2"; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }

# tester takes -j 1 where it knows the option (older builds are serial).
tester_cmd() {
  local bin=$1
  if "$bin/tester" --help 2>&1 | grep -q -- "-j N"; then echo "$bin/tester -j 1"; else echo "$bin/tester"; fi
}

for sub in $SUBS; do
  src="$CORPUS/$sub"
  [ -d "$src" ] || continue
  gz=$(best "$ROUNDS" "tar -cf - -C '$CORPUS' '$sub' | gzip -6 > '$W/t.tgz'")
  line="$sub: tar|gzip -6 $(ratio "$gz" 1000000000)s"
  xz="" xzt=""
  if [ "$sub" != smallfiles ]; then
    xz=$(best 1 "tar -cf - -C '$CORPUS' '$sub' | xz -6 -T1 > '$W/t.txz'")
    xzt=$(best "$ROUNDS" "xz -t -T1 '$W/t.txz'")
    line="$line  tar|xz -6 $(ratio "$xz" 1000000000)s  xz -t $(ratio "$xzt" 1000000000)s"
  fi
  echo "$line"
  for side in new old; do
    bin=$NEW
    [ "$side" = old ] && bin=$OLD
    [ -n "$bin" ] || continue
    z0=$(best "$ROUNDS" "'$bin/arcmake' -z0 -o '$W/a0.orba' '$src'")
    z1=$(best "$ROUNDS" "'$bin/arcmake' -z1 -o '$W/a1.orba' '$src'")
    out="  $side: -z0/gzip $(ratio "$gz" "$z0")  -z1/gzip $(ratio "$gz" "$z1")"
    if [ -n "$xz" ]; then
      z3=$(best 1 "'$bin/arcmake' -z3 -o '$W/a3.orba' '$src'")
      tt=$(best "$ROUNDS" "$(tester_cmd "$bin") -q -t -i '$W/a3.orba'")
      out="$out  -z3/xz $(ratio "$xz" "$z3")  tester -t/xz -t $(ratio "$xzt" "$tt")"
    fi
    echo "$out"
  done
done
