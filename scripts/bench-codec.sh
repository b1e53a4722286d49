#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-2-Clause
# Builds the codec benchmark in Release and runs it.
# Usage: scripts/bench-codec.sh [MiB per data set] [repeats] [corpus]   (default 8 3)
# corpus: a folder with text/, binary/ and mixed/ (see bench/codec_bench.cpp).
set -euo pipefail
. "$(dirname "$0")/bench-lib.sh"
cd "$ROOT"
BUILD_DIR=${BUILD_DIR:-build-bench}
bench_build "$BUILD_DIR" codec_bench
"$BUILD_DIR/bin/codec_bench" "${1:-8}" "${2:-3}" ${3:+"$3"}
