#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-2-Clause
# arcmake's packing speed and peak memory, beside tar | xz -6, tar | gzip -6
# and zip -r -6 on the same trees in the same run (not part of the tests).
#
# Usage: scripts/bench-arcmake.sh [corpus-dir] [build-dir]
#   corpus-dir  made by the corpus script (BENCH_CORPUS_SH, see bench-lib.sh)
#               when it does not exist yet
#               (default: $TMPDIR/orba-bench-corpus, outside the repository)
#   build-dir   a Release build is configured there when arcmake is missing
#               (default: build-bench)
# REPEAT=n runs every command n times and keeps the fastest (default 1).
#
# Speeds are MB/s of source bytes (10^6 bytes per second of wall time);
# "x gzip" is the speed relative to tar | gzip -6 on the same tree. Peak RSS
# comes from /usr/bin/time -v. The last table packs single files of growing
# size to show that arcmake's memory does not grow with the data.
set -euo pipefail
. "$(dirname "$0")/bench-lib.sh"
cd "$ROOT"

CORPUS=${1:-${TMPDIR:-/tmp}/orba-bench-corpus}
BUILD_DIR=${2:-build-bench}
REPEAT=${REPEAT:-1}

if [ ! -x /usr/bin/time ]; then
  SUDO=""
  [ "$(id -u)" -ne 0 ] && SUDO=sudo
  $SUDO apt-get install -y -qq time
fi
for t in xz gzip zip tar; do command -v "$t" >/dev/null || { echo "missing: $t" >&2; exit 1; }; done

ARCMAKE=$BUILD_DIR/bin/arcmake
if [ ! -x "$ARCMAKE" ]; then
  bench_build "$BUILD_DIR" arcmake
fi
ARCMAKE=$(cd "$(dirname "$ARCMAKE")" && pwd)/arcmake

if [ ! -e "$CORPUS/.bench-corpus" ]; then
  echo "building the corpus in $CORPUS"
  bash "$(bench_corpus_script)" "$CORPUS"
fi

WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT

# measure NAME CMD...: runs CMD (in $WORK) REPEAT times; sets SECS (best
# wall time) and RSS_KB (peak resident set of that run).
measure() {
  local best="" rss=0 i line
  for ((i = 0; i < REPEAT; i++)); do
    line=$(cd "$WORK" && /usr/bin/time -f '%e %M' "$@" 2>&1 >/dev/null | tail -1)
    local s=${line% *} m=${line#* }
    if [ -z "$best" ] || awk -v a="$s" -v b="$best" 'BEGIN{exit !(a < b)}'; then
      best=$s
      rss=$m
    fi
  done
  SECS=$best
  RSS_KB=$rss
}

mbps() { awk -v b="$1" -v s="$2" 'BEGIN{ if (s < 0.005) s = 0.005; printf "%.1f", b / 1e6 / s }'; }
pct() { awk -v a="$1" -v b="$2" 'BEGIN{ printf "%.1f", 100 * a / b }'; }

tree_bytes() { find "$1" -type f -printf '%s\n' | awk '{s += $1} END {printf "%d", s}'; }

# An archive holds no two names that differ only in letter case (the Linux
# headers do): every tool packs a hard-linked copy of the tree without the
# later name of each such pair, so that all of them see the same files.
prepare_tree() {
  local sub=$1
  mkdir -p "$WORK/trees"
  cp -al "$CORPUS/$sub" "$WORK/trees/$sub"
  (cd "$WORK/trees" && find "$sub" -type f | sort | awk '{ if (seen[tolower($0)]++) print }') > "$WORK/dups"
  (cd "$WORK/trees" && xargs -r -d '\n' rm -f < "$WORK/dups")
  DROPPED=$(wc -l < "$WORK/dups")
}

bench_tree() {
  local sub=$1 bytes files gz_speed src
  prepare_tree "$sub"
  src=$WORK/trees/$sub
  bytes=$(tree_bytes "$src")
  files=$(find "$src" -type f | wc -l)
  echo
  echo "== $sub/: $files files, $(awk -v b="$bytes" 'BEGIN{printf "%.1f", b / 1048576}') MiB" \
       "($DROPPED names equal but for case left out)"
  printf '%-20s %9s %9s %8s %10s\n' tool MB/s "x gzip" size% peak-RSS
  # The baseline first, so that every other line can be put beside it.
  measure bash -c "tar -C '$WORK/trees' -cf - '$sub' | gzip -6 > out.tgz"
  gz_speed=$(mbps "$bytes" "$SECS")
  local rows=("tar | gzip -6;$SECS;$RSS_KB;$(stat -c %s "$WORK/out.tgz")")
  measure bash -c "tar -C '$WORK/trees' -cf - '$sub' | xz -6 > out.txz"
  rows+=("tar | xz -6;$SECS;$RSS_KB;$(stat -c %s "$WORK/out.txz")")
  measure bash -c "cd '$WORK/trees' && zip -q -r -6 '$WORK/out.zip' '$sub'"
  rows+=("zip -r -6;$SECS;$RSS_KB;$(stat -c %s "$WORK/out.zip")")
  rm -f "$WORK"/out.*
  for level in -z- -z0 -z1 -z2 -z3; do
    measure "$ARCMAKE" "$level" -o out.orba "$src"
    rows+=("arcmake $level;$SECS;$RSS_KB;$(stat -c %s "$WORK/out.orba")")
    rm -f "$WORK/out.orba"
  done
  local row name secs rss size speed
  for row in "${rows[@]}"; do
    IFS=';' read -r name secs rss size <<< "$row"
    speed=$(mbps "$bytes" "$secs")
    printf '%-20s %9s %9s %8s %7d KiB\n' "$name" "$speed" \
      "$(awk -v a="$speed" -v b="$gz_speed" 'BEGIN{printf "%.2f", a / b}')" "$(pct "$size" "$bytes")" "$rss"
  done
  rm -rf "${WORK:?}/trees"
}

echo "arcmake $(git -C "$ROOT" rev-parse --short HEAD 2>/dev/null || echo '?'), REPEAT=$REPEAT, $(nproc) cores"
for sub in text binary mixed smallfiles; do
  [ -d "$CORPUS/$sub" ] && bench_tree "$sub"
done

# Memory against data size: one member of growing size, built from the
# binary corpus (so that it packs like real data).
echo
echo "== peak RSS against member size"
printf '%-10s %-8s %9s %12s\n' MiB level MB/s peak-RSS
mkdir -p "$WORK/one"
find "$CORPUS/binary" -type f -print0 | sort -z | xargs -0 cat > "$WORK/pool.bin"
for mib in 16 64 256; do
  rm -f "$WORK/one/data.bin"
  while [ "$(stat -c %s "$WORK/one/data.bin" 2>/dev/null || echo 0)" -lt $((mib << 20)) ]; do
    cat "$WORK/pool.bin" >> "$WORK/one/data.bin"
  done
  truncate -s $((mib << 20)) "$WORK/one/data.bin"
  for level in -z- -z1; do
    [ "$level" = -z1 ] && [ "$mib" -gt 64 ] && continue   # keeps the run short
    measure "$ARCMAKE" "$level" -o out.orba "$WORK/one"
    printf '%-10s %-8s %9s %8d KiB\n' "$mib" "$level" "$(mbps $((mib << 20)) "$SECS")" "$RSS_KB"
    rm -f "$WORK/out.orba"
  done
done
