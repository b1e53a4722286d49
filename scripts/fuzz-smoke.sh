#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-2-Clause
# Builds the libFuzzer targets with clang (AddressSanitizer and UBSan) in
# build-fuzz and runs each for a short fixed time on its checked-in corpus.
# Fails on any crash, leak, sanitizer report or broken property.
# Usage: scripts/fuzz-smoke.sh [seconds-scale]   (default 1: about 3 minutes)
set -euo pipefail
cd "$(dirname "$0")/.."

SCALE=${1:-1}
BUILD=build-fuzz
cmake --preset fuzz -B "$BUILD" >/dev/null
cmake --build "$BUILD" -j "$(nproc)"

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:allocator_may_return_null=1
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1

# Every target the build made runs (fuzz/CMakeLists.txt lists them, so a new
# one cannot be left out): 20 seconds with inputs up to 70000 bytes unless
# named here as "target seconds max_len".
DEFAULT="20 70000"
SETTINGS=(
  "dir_fuzz 50 70000"
  "writer_fuzz 40 4096"
  "open_read_fuzz 30 70000"
  "chunk_record_fuzz 15 70000"
  "names_fuzz 20 4096"
  "packed_chunk_fuzz 20 200000"
  "checked_read_fuzz 15 200000"
  "block_index_fuzz 15 8192"
  "extract_fuzz 10 2048"
)
mapfile -t TARGETS < "$BUILD/fuzz/targets.txt"
((${#TARGETS[@]})) || { echo "fuzz smoke: no targets in $BUILD/fuzz/targets.txt"; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failed=0
for name in "${TARGETS[@]}"; do
  setting=$DEFAULT
  for entry in "${SETTINGS[@]}"; do
    [ "${entry%% *}" = "$name" ] && setting=${entry#* }
  done
  read -r secs maxlen <<<"$setting"
  secs=$((secs * SCALE))
  mkdir -p "$work/$name/new" "$work/$name/artifacts" "$work/$name/seeds"
  seeds=fuzz/corpus/$name
  [ -d "$seeds" ] || seeds=$work/$name/seeds
  echo "== $name: ${secs}s"
  # New inputs go to the scratch directory; the checked-in corpus is only read.
  if "$BUILD/bin/$name" -max_total_time="$secs" -max_len="$maxlen" -timeout=30 \
       -rss_limit_mb=3072 -print_final_stats=1 \
       -artifact_prefix="$work/$name/artifacts/" \
       "$work/$name/new" "$seeds" >"$work/$name/log" 2>&1; then
    grep -E '^#[0-9]+.*(DONE|cov:)' "$work/$name/log" | tail -1
  else
    failed=1
    echo "FAILED: $name"
    tail -60 "$work/$name/log"
    for a in "$work/$name/artifacts/"*; do
      [ -e "$a" ] && { echo "reproducer: $a"; od -A x -t x1z "$a" | head -40; }
    done
  fi
done
if [ "$failed" -ne 0 ]; then
  echo "fuzz smoke: failures"
  exit 1
fi
echo "fuzz smoke: all targets ran clean"
