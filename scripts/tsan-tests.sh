#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-2-Clause
# Builds the test programs of threaded code under ThreadSanitizer and runs
# their threaded tests.
# Usage: scripts/tsan-tests.sh [build-dir]   (default: build-tsan)
set -euo pipefail
cd "$(dirname "$0")/.."

BUILD_DIR=${1:-build-tsan}
# One entry per threaded area: "test program:gtest filter".
TESTS=(
  "orbavfs_tests:ReadContext.*:ChunkRecord.*"
  "tester_tests:Threads.*"
  "arcmount_tests:MountHandlers.*:MountTest.ConcurrentAndRandomReads"
  "orbawrite_tests:PackedChunks.*"
  "arcmake_tests:Parallel.Same*:Parallel.Fail*:Parallel.Full*:Parallel.Signals*:SourceDateEpoch.Unsigned*"
)
# Programs the tests start, built with the same instrumentation.
EXTRA_TARGETS=(tester arcmount arcmake arcmake_fastclock arcmake_faults)

cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DORBA_WERROR=ON \
      -DORBA_TSAN=ON -DORBA_BENCH=OFF >/dev/null
targets=("${EXTRA_TARGETS[@]}")
for t in "${TESTS[@]}"; do targets+=("${t%%:*}"); done
cmake --build "$BUILD_DIR" -j "$(nproc)" --target "${targets[@]}"
for t in "${TESTS[@]}"; do
  ORBA_BIN="$PWD/$BUILD_DIR/bin" ORBA_SOURCE="$PWD" TSAN_OPTIONS="halt_on_error=1 ${TSAN_OPTIONS:-}" \
    "$BUILD_DIR/bin/${t%%:*}" --gtest_filter="${t#*:}"
done
