#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-2-Clause
# Builds the tests under ThreadSanitizer (preset tsan) and runs every test
# labelled "threads" (tests/CMakeLists.txt names them beside each program).
# Usage: scripts/tsan-tests.sh [build-dir]   (default: build-tsan)
set -euo pipefail
cd "$(dirname "$0")/.."

BUILD_DIR=${1:-build-tsan}
cmake --preset tsan -B "$BUILD_DIR" >/dev/null
cmake --build "$BUILD_DIR" -j "$(nproc)"
TSAN_OPTIONS="halt_on_error=1 ${TSAN_OPTIONS:-}" \
  ctest --test-dir "$BUILD_DIR" -L threads --no-tests=error --output-on-failure -j "$(nproc)"
