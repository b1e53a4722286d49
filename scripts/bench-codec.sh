#!/usr/bin/env bash
# Builds the codec benchmark in Release and runs it.
# Usage: scripts/bench-codec.sh [MiB per data set] [repeats]   (default 8 3)
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR=${BUILD_DIR:-build-bench}
cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=Release -DORBA_TESTS=OFF >/dev/null
cmake --build "$BUILD_DIR" --target codec_bench -j 4 >/dev/null
"$BUILD_DIR/bin/codec_bench" "${1:-8}" "${2:-3}"
