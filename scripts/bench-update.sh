#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-2-Clause
# arcmake --update-from in the same run as its baseline: a tree with 1% of
# its bytes changed (whole files, chosen evenly by path, rewritten with a
# new time), its update from the archive of the unchanged tree against a
# fresh -z3 run of the changed tree, at one thread and at all cores; signed
# (times compared; and with --checksum) and unsigned under
# SOURCE_DATE_EPOCH (contents compared). Every update is checked to be the
# fresh run's bytes. Prints the results as a Markdown section.
#
#   scripts/bench-update.sh [TREE]   (default /work/tree, the archivable corpus)
#
# Environment:
#   BENCH_TMP=DIR      work files, deleted at the end (default $CACHE/update)
#   BENCH_RUNS=N       runs per figure, the best is reported (default 3)
#   ORBA_BINDIR=DIR    use this arcmake instead of building one
#
# Not part of CI.
set -euo pipefail
. "$(dirname "$0")/bench-lib.sh"

TREE=${1:-/work/tree}
RUNS=${BENCH_RUNS:-3}
W=${BENCH_TMP:-$CACHE/update}
[ -d "$TREE" ] || die "no tree at $TREE"

bench_programs arcmake
ARCMAKE=$BIN/arcmake

rm -rf "$W"
mkdir -p "$W"
trap 'rm -rf "$W"' EXIT
KEY=$W/key.bin
EPOCH=1700000000

note "copying $TREE"
cp -a "$TREE" "$W/tree"
"$ARCMAKE" -q -k file "$KEY" -o "$W/sign-old.orba" "$W/tree" >/dev/null
SOURCE_DATE_EPOCH=$EPOCH "$ARCMAKE" -q -o "$W/epoch-old.orba" "$W/tree"

# 1% of the bytes: files in an order spread over the tree (by a hash of
# the path) until they hold that much, each with its first byte changed
# and a new time.
CHANGED=$("$PY" - "$W/tree" <<'PYEOF'
import hashlib, os, sys
root = sys.argv[1]
files = sorted(os.path.join(d, f) for d, _, fs in os.walk(root) for f in fs
               if os.path.isfile(os.path.join(d, f)) and not os.path.islink(os.path.join(d, f)))
sizes = {p: os.path.getsize(p) for p in files}
total = sum(sizes.values())
want, got, n = total // 100, 0, 0
for p in sorted(files, key=lambda p: hashlib.sha256(p.encode()).digest()):
    if got >= want: break
    if sizes[p] == 0 or sizes[p] > want - got + 65536: continue
    with open(p, 'r+b') as f:
        b = f.read(1); f.seek(0); f.write(bytes([b[0] ^ 0x55]))
    st = os.stat(p)
    os.utime(p, (st.st_atime, st.st_mtime + 3600))
    got += sizes[p]; n += 1
print(f"{n} {len(files)} {got} {total}")
PYEOF
)
read -r NCHANGED NFILES CBYTES TBYTES <<<"$CHANGED"

CORES=$(nproc)
LOAD_START=$(uptime | sed 's/.*load average: //')
rows=()
for J in 1 "$CORES"; do
  for MODE in sign checksum epoch; do
    case $MODE in
      sign) ENV=(); KEYARGS=(-k file "$KEY"); OLD=$W/sign-old.orba; EXTRA=(); WHAT="signed, times" ;;
      checksum) ENV=(); KEYARGS=(-k file "$KEY"); OLD=$W/sign-old.orba; EXTRA=(--checksum); WHAT="signed, --checksum" ;;
      epoch) ENV=(SOURCE_DATE_EPOCH=$EPOCH); KEYARGS=(); OLD=$W/epoch-old.orba; EXTRA=(); WHAT="unsigned, SOURCE_DATE_EPOCH" ;;
    esac
    note "-j $J, $WHAT"
    fresh=$(best_ns "$RUNS" env "${ENV[@]}" "$ARCMAKE" -q -z3 -j "$J" "${KEYARGS[@]}" -o "$W/fresh.orba" "$W/tree")
    upd=$(best_ns "$RUNS" env "${ENV[@]}" "$ARCMAKE" -q -z3 -j "$J" "${KEYARGS[@]}" "${EXTRA[@]}" \
      --update-from "$OLD" -o "$W/update.orba" "$W/tree")
    cmp -s "$W/fresh.orba" "$W/update.orba" || die "-j $J $WHAT: the update differs from the fresh run"
    rows+=("| $J | $WHAT | $(awk -v n="$fresh" 'BEGIN{printf "%.2f", n/1e9}') | $(awk -v n="$upd" 'BEGIN{printf "%.3f", n/1e9}') | $(awk -v a="$fresh" -v b="$upd" 'BEGIN{printf "%.1fx", a/b}') |")
  done
done
LOAD_END=$(uptime | sed 's/.*load average: //')

cat <<EOF2
## Updating an archive

\`arcmake --update-from OLD\` against a fresh \`arcmake -z3\` of the same
changed tree, in the same run (scripts/bench-update.sh, best of $RUNS):
$(q "$TREE"), $NFILES files, $((TBYTES / 1000000)) MB; $NCHANGED files of
$((CBYTES / 1000)) kB ($(awk -v a="$CBYTES" -v b="$TBYTES" 'BEGIN{printf "%.1f", 100*a/b}')% of the bytes) changed. OLD is the -z3 archive of the
tree before the change; every update is the fresh run's bytes. $(nproc)
cores, commit $(git -C "$ROOT" rev-parse --short HEAD), load average
$LOAD_START at the start, $LOAD_END at the end.

| -j | OLD, comparison | fresh -z3 s | update s | speed-up |
|---:|:---|---:|---:|---:|
$(printf '%s\n' "${rows[@]}")
EOF2
