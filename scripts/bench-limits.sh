#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-2-Clause
# Near the format's limits (benchmark, not CI): a member just under 2 GiB,
# 1,000,000 empty members and 255-byte names, each written to a temporary
# file, opened and read back. Prints times against the baselines measured in
# the same run and the peak memory of each scenario.
# Needs about 4 GiB of free space in the temp dir.
# Usage: scripts/bench-limits.sh [build-dir] [temp-dir]
set -euo pipefail
. "$(dirname "$0")/bench-lib.sh"
cd "$ROOT"

BUILD=${1:-build-bench}
TMP=${2:-${TMPDIR:-/tmp}}
bench_build "$BUILD" limits_bench

for scenario in names many big; do
  echo "== $scenario"
  if [ -x /usr/bin/time ]; then
    /usr/bin/time -f "wall %e s, max RSS %M KiB" "$BUILD/bin/limits_bench" "$scenario" "$TMP"
  else
    "$BUILD/bin/limits_bench" "$scenario" "$TMP"
  fi
done
