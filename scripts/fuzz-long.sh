#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-2-Clause
# Long fuzzing runs (not part of CI). Runs the archive targets for MINUTES
# (default 30) in parallel and the codec and name targets one after another
# for a third of that, on at most 6 cores. Corpora grow under
# build-fuzz/long/corpus (seeded from fuzz/corpus); logs and crash inputs
# land in build-fuzz/long. Prints executions and coverage of every run.
# Usage: [FUZZ_BUILD=dir] scripts/fuzz-long.sh [minutes]
set -euo pipefail
cd "$(dirname "$0")/.."

MIN=${1:-30}
BUILD=${FUZZ_BUILD:-build-fuzz}
OUT=$BUILD/long
cmake --preset fuzz -B "$BUILD" >/dev/null
cmake --build "$BUILD" -j 4

export ASAN_OPTIONS=detect_leaks=1:allocator_may_return_null=1
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1

mkdir -p "$OUT"
run() {  # name workers seconds max_len
  local name=$1 workers=$2 secs=$3 maxlen=$4
  mkdir -p "$OUT/corpus/$name" "$OUT/artifacts/$name"
  cp -n fuzz/corpus/"$name"/* "$OUT/corpus/$name/" 2>/dev/null || true
  # -fork keeps going after a crash and keeps every crash input.
  "$BUILD/bin/$name" -fork="$workers" -ignore_crashes=1 -ignore_timeouts=1 -ignore_ooms=1 \
    -max_total_time="$secs" -max_len="$maxlen" -timeout=30 -rss_limit_mb=3072 \
    -artifact_prefix="$OUT/artifacts/$name/" "$OUT/corpus/$name" >"$OUT/$name.log" 2>&1 || true
}

secs=$((MIN * 60))
short=$((secs / 3))
run dir_fuzz 2 "$secs" 70000 &
run writer_fuzz 2 "$secs" 4096 &
run open_read_fuzz 1 "$secs" 70000 &
( run lz_unpack_fuzz 1 "$short" 70000
  run lz_roundtrip_fuzz 1 "$short" 70000
  run names_fuzz 1 "$short" 4096 ) &
wait

for name in dir_fuzz writer_fuzz open_read_fuzz lz_unpack_fuzz lz_roundtrip_fuzz names_fuzz; do
  last=$(grep -E '^#[0-9]+' "$OUT/$name.log" | tail -1 || true)
  crashes=$(ls "$OUT/artifacts/$name" 2>/dev/null | wc -l)
  echo "$name: $last; crash inputs: $crashes"
done
