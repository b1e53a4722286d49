#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-2-Clause
# The reader as WebAssembly against the native tester (test speed, open time
# of a signed ~100 MB archive, bytes fetched over HTTP): builds web/ and
# writes the "In the browser" section of docs/benchmarks.md.
# Usage: scripts/bench-web.sh [TREE]   (TREE: the corpus with text/ and binary/;
# default $CACHE/tree, the tree scripts/bench.sh makes)
#   ORBA_BIN=DIR       native programs (default: ORBA_BINDIR, else a Release
#                      build in build-bench, as the other benchmarks use)
#   ROUNDS=N           measured runs per figure (default 3)
#   BENCH_DOCS=DIR     where benchmarks.md is (default docs/ of the repository)
set -euo pipefail
. "$(dirname "$0")/bench-lib.sh"
TREE=$(cd "${1:-$CACHE/tree}" && pwd)
if [ -z "${ORBA_BIN:-}" ]; then
  bench_programs arcmake tester
  ORBA_BIN=$BIN
fi
export ORBA_BIN
cd "$ROOT/web"
# The benchmark needs only the module that build-wasm.sh makes (what `npm run
# build` runs): no npm packages, so no npm install and no registry.
scripts/build-wasm.sh >/dev/null
ORBA_WASM_ASYNCIFY=0 ORBA_WASM_OUT=build/noasync scripts/build-wasm.sh >/dev/null
ORBA_NOASYNC=build/noasync BIG_INPUTS=binary,text node bench/bench.mjs --docs "$DOCS/benchmarks.md" "$TREE/text" "$TREE"
