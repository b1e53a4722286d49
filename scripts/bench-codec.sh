#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-2-Clause
# Builds the codec benchmark in Release and runs it.
# Usage: scripts/bench-codec.sh [MiB per data set] [repeats] [corpus]   (default 8 3)
# corpus: a folder with text/, binary/ and mixed/ (see bench/codec_bench.cpp).
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR=${BUILD_DIR:-build-bench}
cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=Release -DORBA_TESTS=OFF >/dev/null
cmake --build "$BUILD_DIR" --target codec_bench -j 4 >/dev/null
"$BUILD_DIR/bin/codec_bench" "${1:-8}" "${2:-3}" ${3:+"$3"}
