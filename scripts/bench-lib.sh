# SPDX-License-Identifier: BSD-2-Clause
# What the benchmark scripts share; sourced, never run:
#   . "$(dirname "$0")/bench-lib.sh"
# Sets ROOT (the checkout), CACHE (work files: BENCH_CACHE, by default
# ${XDG_CACHE_HOME:-~/.cache}/orba-bench), DOCS (BENCH_DOCS, by default
# docs/), PY and LC_ALL=C.
export LC_ALL=C
ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
CACHE=${BENCH_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/orba-bench}
DOCS=${BENCH_DOCS:-$ROOT/docs}
PY=/usr/bin/python3
BENCH_NAME=$(basename "$0")

die() { echo "$BENCH_NAME: $*" >&2; exit 1; }
note() { echo "== $*" >&2; }
q() { printf '%q' "$1"; }

# bench_build DIR TARGET...: configures DIR with the bench preset (Release,
# no tests) and builds the named targets, BENCH_BUILD_JOBS at a time
# (default 4).
bench_build() {
  local dir=$1; shift
  cmake --preset bench -S "$ROOT" -B "$dir" >/dev/null
  cmake --build "$dir" -j "${BENCH_BUILD_JOBS:-4}" --target "$@" >/dev/null
}

# bench_programs TARGET...: sets BIN to ORBA_BINDIR when given, else builds
# the targets (Release) in build-bench and sets BIN to its bin/.
bench_programs() {
  if [ -n "${ORBA_BINDIR:-}" ]; then
    BIN=$ORBA_BINDIR
  else
    note "building (Release) in $ROOT/build-bench"
    bench_build "$ROOT/build-bench" "$@"
    BIN=$ROOT/build-bench/bin
  fi
}

# The corpus script (copies files of installed Debian packages into a
# folder); BENCH_CORPUS_SH names it, by default shared/bench/corpus.sh beside
# the checkout.
bench_corpus_script() {
  local sh=${BENCH_CORPUS_SH:-$ROOT/../shared/bench/corpus.sh}
  [ -f "$sh" ] || die "corpus script not found: $sh (set BENCH_CORPUS_SH)"
  echo "$sh"
}

# best_ns N CMD...: the best wall time in nanoseconds of N runs of CMD
# (its output discarded; a failing run stops the script).
best_ns() {
  local n=$1 best="" t0 t1; shift
  for _ in $(seq "$n"); do
    t0=$(date +%s%N)
    "$@" >/dev/null 2>&1 || die "failed: $*"
    t1=$(date +%s%N)
    if [ -z "$best" ] || [ $((t1 - t0)) -lt "$best" ]; then best=$((t1 - t0)); fi
  done
  echo "$best"
}

# The median of the numbers on standard input (space or line separated).
median() { tr ' ' '\n' | grep . | sort -g | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
