#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-2-Clause
# Speed of `tester -t` and `tester -x` against the reader library's own
# sequential reads (bench/tester_read_bench), with `xz -t` and `unzip -t` on
# the same data, all measured in one run. Not part of CI.
#
# Usage: scripts/bench-tester.sh [BUILD_DIR] [TREE]
#   BUILD_DIR  build directory (default: build); its bin/ must hold arcmake,
#              tester and tester_read_bench (they are built when missing)
#   TREE       a directory of many files (default: the smallfiles tree that
#              scripts/bench.sh leaves in $BENCH_CACHE/tree; it must not hold
#              names that differ only in letter case)
# A second data set of four large files (64 MiB each, cut from the shared
# libraries under /usr/lib) shows the per-byte cost without per-file cost.
# Each figure is the best of ROUNDS runs (default 3).
set -euo pipefail
. "$(dirname "$0")/bench-lib.sh"
cd "$ROOT"
BUILD_DIR=${1:-build}
TREE=${2:-$CACHE/tree/smallfiles}
[ -d "$TREE" ] || die "no tree at $TREE (run scripts/bench.sh, or name one)"
ROUNDS=${ROUNDS:-3}
BIN=$BUILD_DIR/bin

if [ ! -x "$BIN/arcmake" ] || [ ! -x "$BIN/tester" ] || [ ! -x "$BIN/tester_read_bench" ]; then
  cmake --build "$BUILD_DIR" --target arcmake tester tester_read_bench
fi
for t in xz unzip zip tar; do command -v $t >/dev/null || { echo "missing: $t" >&2; exit 1; }; done

WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT

# Best wall-clock seconds of ROUNDS runs of a command.
best_of() { best_ns "$ROUNDS" "$@"; }

mbps() { awk -v b="$1" -v ns="$2" 'BEGIN { printf "%8.1f", b / (ns / 1e9) / 1e6 }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f", b / a }'; }

# One data set: directory $1 named $2.
bench_set() {
  local src=$1 name=$2 dir=$WORK/$2
  mkdir -p "$dir"
  "$BIN/arcmake" -o "$dir/a.orba" --fast "$src" >/dev/null
  tar -C "$src" -cf "$dir/a.tar" .
  xz -T0 -6 -k "$dir/a.tar"
  (cd "$src" && zip -q -r -6 "$dir/a.zip" .)
  local bytes
  bytes=$("$BIN/tester_read_bench" "$dir/a.orba" 1 | awk '{print $2}')

  local reader small tester_t tester_x xz_t unzip_t
  reader=$(best_of "$BIN/tester_read_bench" "$dir/a.orba" 1)
  small=$(best_of "$BIN/tester_read_bench" "$dir/a.orba" 1 1021)
  tester_t=$(best_of "$BIN/tester" -q -t -i "$dir/a.orba")
  # Each round extracts into a fresh directory; removing them is not timed.
  tester_x=$(best_of sh -c "exec '$BIN/tester' -q -x -d \"\$(mktemp -d -p '$dir')\" -i '$dir/a.orba'")
  rm -rf "$dir"/tmp.*
  xz_t=$(best_of xz -t -T1 "$dir/a.tar.xz")
  unzip_t=$(best_of unzip -tqq "$dir/a.zip")

  echo "== $name: $(find "$src" -type f | wc -l) files, $bytes bytes;" \
       "archive $(stat -c %s "$dir/a.orba"), tar.xz $(stat -c %s "$dir/a.tar.xz"), zip $(stat -c %s "$dir/a.zip")"
  printf "  %-24s %s MB/s\n" "reader (64 KiB reads)" "$(mbps "$bytes" "$reader")"
  printf "  %-24s %s MB/s   time ratio to reader %s\n" "reader (1021-byte reads)" "$(mbps "$bytes" "$small")" "$(ratio "$reader" "$small")"
  printf "  %-24s %s MB/s   time ratio to reader %s\n" "tester -t" "$(mbps "$bytes" "$tester_t")" "$(ratio "$reader" "$tester_t")"
  printf "  %-24s %s MB/s   time ratio to reader %s\n" "tester -x" "$(mbps "$bytes" "$tester_x")" "$(ratio "$reader" "$tester_x")"
  printf "  %-24s %s MB/s   time ratio to tester -t %s\n" "xz -t (1 thread)" "$(mbps "$bytes" "$xz_t")" "$(ratio "$tester_t" "$xz_t")"
  printf "  %-24s %s MB/s   time ratio to tester -t %s\n" "unzip -t" "$(mbps "$bytes" "$unzip_t")" "$(ratio "$tester_t" "$unzip_t")"
}

mkdir -p "$WORK/large-src"
find /usr/lib -type f -size +1M -name '*.so*' 2>/dev/null | sort | xargs cat 2>/dev/null |
  head -c $((4 * 64 * 1024 * 1024)) > "$WORK/large-src/all" || true
split -b $((64 * 1024 * 1024)) -d "$WORK/large-src/all" "$WORK/large-src/part"
rm "$WORK/large-src/all"

bench_set "$TREE" tree
bench_set "$WORK/large-src" large
