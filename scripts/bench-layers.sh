#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-2-Clause
# Layers in the same run as their baselines, printed as a Markdown section:
# - patch size: arcmake --patch-from of the tree with 1% and with 10% of its
#   bytes changed (whole files, chosen evenly by path, first byte changed,
#   new time), patch bytes against the changed files' bytes;
# - arcmerge of the base and the 1% patch against a fresh arcmake of the
#   changed tree (-z3, signed with one key, -j 1 and all cores); the merge
#   is checked to be the fresh run's bytes;
# - random 4 KiB reads through a 3-layer stack (base, the 1% patch, then a
#   patch of a further 10% change) against one archive of the same final
#   tree: through the library (bench/stack_read_bench) and through arcmount
#   (open, pread, close of the same random paths and offsets);
# - one set above 2 GiB: arcmake --split-size 1G -z- of the tree plus large
#   incompressible files (BENCH_BIG_MB MB in all), then arcmount of the set
#   (mount, a full read of the big files, unmount) and tester -t --layer.
#
#   scripts/bench-layers.sh [TREE]   (default /work/tree/mixed)
#
# Environment:
#   BENCH_TMP=DIR      work files, deleted at the end (default $CACHE/layers)
#   BENCH_RUNS=N       runs per figure, the best (reads: the median) is reported (default 3)
#   BENCH_BIG_MB=N     size of the large set's tree in MB (default 2500; 0 skips it)
#   BENCH_READS=N      random reads per figure (default 20000; 4000 through the mount)
#   ORBA_BINDIR=DIR    use these programs instead of building them (stack_read_bench included)
#
# Needs FUSE for the mount figures (they are skipped without /dev/fuse).
# Not part of CI.
set -euo pipefail
. "$(dirname "$0")/bench-lib.sh"

TREE=${1:-/work/tree/mixed}
RUNS=${BENCH_RUNS:-3}
BIG_MB=${BENCH_BIG_MB:-2500}
READS=${BENCH_READS:-20000}
W=${BENCH_TMP:-$CACHE/layers}
[ -d "$TREE" ] || die "no tree at $TREE"

bench_programs arcmake arcmerge arcmount tester stack_read_bench
for p in arcmake arcmerge arcmount tester stack_read_bench; do [ -x "$BIN/$p" ] || die "no $BIN/$p"; done
cleanup() {
  for m in "$W"/mnt-*; do [ -d "$m" ] && fusermount3 -u "$m" 2>/dev/null || true; done
  rm -rf "$W"
}
rm -rf "$W"
mkdir -p "$W"
trap cleanup EXIT
KEY=$W/key.bin
CORES=$(nproc)
secs() { awk -v n="$1" 'BEGIN{printf "%.2f", n/1e9}'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN{printf "%.2f", a/b}'; }

# change DIR PERCENT SEED: changes whole files holding PERCENT% of DIR's
# bytes; prints "files bytes total".
change() {
  "$PY" - "$@" <<'PYEOF'
import hashlib, os, sys
root, pct, seed = sys.argv[1], float(sys.argv[2]), sys.argv[3]
files = sorted(os.path.join(d, f) for d, _, fs in os.walk(root) for f in fs
               if os.path.isfile(os.path.join(d, f)) and not os.path.islink(os.path.join(d, f)))
sizes = {p: os.path.getsize(p) for p in files}
total = sum(sizes.values())
want, got, n = int(total * pct / 100), 0, 0
for p in sorted(files, key=lambda p: hashlib.sha256((seed + p).encode()).digest()):
    if got >= want: break
    if sizes[p] == 0 or sizes[p] > want - got + 65536: continue
    with open(p, 'r+b') as f:
        b = f.read(1); f.seek(0); f.write(bytes([b[0] ^ 0x55]))
    st = os.stat(p)
    os.utime(p, (st.st_atime, st.st_mtime + 3600))
    got += sizes[p]; n += 1
print(n, got, total)
PYEOF
}

LOAD_START=$(uptime | sed 's/.*load average: //')
note "copying $TREE"
cp -a "$TREE" "$W/t0"
NFILES=$(find "$W/t0" -type f | wc -l)
"$BIN/arcmake" -q -z3 -k file "$KEY" -o "$W/base.orba" "$W/t0" >/dev/null

# Patch sizes.
prow=()
for PCT in 1 10; do
  rm -rf "$W/t$PCT"
  cp -a "$W/t0" "$W/t$PCT"
  read -r n bytes total < <(change "$W/t$PCT" "$PCT" "a")
  "$BIN/arcmake" -q -z3 -k file "$KEY" --patch-from "$W/base.orba" -o "$W/p$PCT.orba" "$W/t$PCT" >/dev/null
  "$BIN/arcmake" -q -z3 -k file "$KEY" -o "$W/fresh$PCT.orba" "$W/t$PCT" >/dev/null
  psize=$(stat -c %s "$W/p$PCT.orba")
  fsize=$(stat -c %s "$W/fresh$PCT.orba")
  prow+=("| $PCT% | $n | $bytes | $psize | $(ratio "$psize" "$bytes") | $(awk -v a="$psize" -v b="$fsize" 'BEGIN{printf "%.1f%%", 100*a/b}') |")
done
TBYTES=$total

# Merge against a fresh pack of the 1% tree.
note "arcmerge against arcmake"
merge=$(best_ns "$RUNS" "$BIN/arcmerge" -k file "$KEY" -o "$W/merged.orba" "$W/base.orba" "$W/p1.orba")
cmp -s "$W/merged.orba" "$W/fresh1.orba" || die "the merge differs from the fresh run"
mrow=()
for J in 1 "$CORES"; do
  fresh=$(best_ns "$RUNS" "$BIN/arcmake" -q -z3 -j "$J" -k file "$KEY" -o "$W/fresh.orba" "$W/t1")
  mrow+=("| $J | $(secs "$fresh") | $(secs "$merge") | $(ratio "$fresh" "$merge")x |")
done

# The 3-layer stack: base, the 1% patch, a patch of a further 10% change.
note "3-layer stack reads"
"$BIN/arcmerge" -k file "$KEY" -o "$W/v1.orba" "$W/base.orba" "$W/p1.orba" >/dev/null
cp -a "$W/t1" "$W/t2"
change "$W/t2" 10 "b" >/dev/null
"$BIN/arcmake" -q -z3 -k file "$KEY" --patch-from "$W/v1.orba" -o "$W/p2.orba" "$W/t2" >/dev/null
"$BIN/arcmake" -q -z3 -k file "$KEY" -o "$W/one.orba" "$W/t2" >/dev/null
lib=$("$BIN/stack_read_bench" --reads "$READS" --runs "$((RUNS < 3 ? 3 : RUNS))" \
  "$W/one.orba" "$W/base.orba" "$W/p1.orba" "$W/p2.orba")
lib_one=$(awk '$1=="one_ns_per_read"{print $2}' <<<"$lib")
lib_stack=$(awk '$1=="stack_ns_per_read"{print $2}' <<<"$lib")
MOUNT_ROW="| arcmount | (no /dev/fuse) | | |"
if [ -e /dev/fuse ]; then
  mkdir -p "$W/mnt-one" "$W/mnt-stack"
  # mread MNT READS: ns per read of the random sequence, once, on a fresh
  # mount (so that no read is served from the page cache of an earlier run).
  mread() {
    "$PY" - "$1" "$2" <<'PYEOF'
import os, random, sys, time
root, reads = sys.argv[1], int(sys.argv[2])
files = sorted(os.path.relpath(os.path.join(d, f), root) for d, _, fs in os.walk(root) for f in fs)
files = [f for f in files if os.path.getsize(os.path.join(root, f)) > 0]
rng = random.Random(1)
seq = []
for _ in range(reads):
    f = rng.choice(files)
    seq.append((os.path.join(root, f), rng.randrange(os.path.getsize(os.path.join(root, f)))))
t0 = time.perf_counter_ns()
for p, o in seq:
    fd = os.open(p, os.O_RDONLY)
    os.pread(fd, 4096, o)
    os.close(fd)
print(f"{(time.perf_counter_ns() - t0) / reads:.0f}")
PYEOF
  }
  MREADS=$((READS / 5))
  m_one=() m_stack=()
  for _ in $(seq "$RUNS"); do
    "$BIN/arcmount" "$W/one.orba" "$W/mnt-one" >/dev/null
    m_one+=("$(mread "$W/mnt-one" "$MREADS")")
    fusermount3 -u "$W/mnt-one"
    "$BIN/arcmount" "$W/base.orba" "$W/p1.orba" "$W/p2.orba" "$W/mnt-stack" >/dev/null
    m_stack+=("$(mread "$W/mnt-stack" "$MREADS")")
    fusermount3 -u "$W/mnt-stack"
  done
  m_one=$(echo "${m_one[@]}" | median)
  m_stack=$(echo "${m_stack[@]}" | median)
  MOUNT_ROW="| arcmount (open, pread, close on a fresh mount; median of $RUNS, $MREADS reads) | $m_one | $m_stack | $(ratio "$m_stack" "$m_one") |"
fi

# One set above 2 GiB.
BIG_ROWS=""
if [ "$BIG_MB" -gt 0 ]; then
  note "a set of about $BIG_MB MB"
  rm -rf "$W/big"
  cp -a "$W/t0" "$W/big"
  have=$(du -sm "$W/big" | cut -f1)
  left=$((BIG_MB - have)); i=0
  while [ "$left" -gt 0 ]; do
    mb=$((left < 400 ? left : 400))
    head -c "$((mb * 1000000))" /dev/urandom >"$W/big/large$i.bin"
    left=$((left - mb)); i=$((i + 1))
  done
  BIGBYTES=$(du -sb "$W/big" | cut -f1)
  sync
  t_make=$(best_ns 1 "$BIN/arcmake" -q -z- -k file "$KEY" --split-size 1G -o "$W/set.orba" "$W/big")
  parts=("$W"/set.*.orba)
  SETBYTES=$(cat "${parts[@]}" | wc -c)
  layer_args=()
  for p in "${parts[@]:1}"; do layer_args+=(--layer "$p"); done
  t_test=$(best_ns 1 "$BIN/tester" -t -i "${parts[0]}" "${layer_args[@]}")
  t_mount="(no /dev/fuse)"; t_read="(no /dev/fuse)"
  if [ -e /dev/fuse ]; then
    mkdir -p "$W/mnt-set"
    t0=$(date +%s%N)
    "$BIN/arcmount" "${parts[@]}" "$W/mnt-set" >/dev/null
    t1=$(date +%s%N)
    cat "$W"/mnt-set/large*.bin | cmp -s - <(cat "$W"/big/large*.bin) || die "the mounted set differs from its tree"
    t2=$(date +%s%N)
    fusermount3 -u "$W/mnt-set"
    t_mount="$(secs $((t1 - t0))) s"
    t_read="$(secs $((t2 - t1))) s"
  fi
  BIG_ROWS="| arcmake -z- --split-size 1G, signed | $(secs "$t_make") s |
| arcmount of the set (every part fully checked) | $t_mount |
| full read of the large files through the mount, compared with the tree | $t_read |
| tester -t --layer of the set | $(secs "$t_test") s |"
  BIG_TEXT="The set: $((BIGBYTES / 1000000)) MB of tree ($TREE plus $i incompressible files), ${#parts[@]} parts, $((SETBYTES / 1000000)) MB in all."
  rm -rf "$W/big" "$W"/set.*.orba
fi
LOAD_END=$(uptime | sed 's/.*load average: //')

cat <<EOF2
## Layers

Patches, merging and stacked reads in the same run as their baselines
(scripts/bench-layers.sh, best of $RUNS): $(q "$TREE"), $NFILES files,
$((TBYTES / 1000000)) MB; archives at -z3, signed with one key. $CORES
cores, commit $(git -C "$ROOT" rev-parse --short HEAD), load average
$LOAD_START at the start, $LOAD_END at the end.

Patch size against the bytes changed (whole files changed; the patch
holds them, the deletion list and the archive's own framing):

| changed | files | changed bytes | patch bytes | patch / changed | patch / fresh archive |
|---:|---:|---:|---:|---:|---:|
$(printf '%s\n' "${prow[@]}")

arcmerge of the base and the 1% patch (one thread; it copies records)
against a fresh arcmake of the changed tree, byte-identical:

| arcmake -j | arcmake s | arcmerge s | arcmerge speed-up |
|---:|---:|---:|---:|
$(printf '%s\n' "${mrow[@]}")

Random 4 KiB reads (a random visible member, a random offset; lookup,
open, read, close) through the 3-layer stack of the base, the 1% patch
and a patch of a further 10% change, against one archive of the final
tree, in ns per read:

| through | one archive | 3-layer stack | stack / one |
|:---|---:|---:|---:|
| library (stack_read_bench, median of $((RUNS < 3 ? 3 : RUNS)), $READS reads) | $lib_one | $lib_stack | $(ratio "$lib_stack" "$lib_one") |
$MOUNT_ROW

A patch holds the changed files packed, so its size follows the changed
bytes times the tree's packing ratio. arcmerge reads and writes chunk
records without packing anything (a signed layer's records are copied as
they are), so it is one pass over the bytes however the layers were packed.
Through the library the stack pays its own lookup and member opens spread
over three archives and their chunk caches; through arcmount the FUSE round
trips hide most of that. The set past 2 GiB is made, mounted, read and
tested in the bench cache and deleted at the end of the run.
EOF2
if [ -n "$BIG_ROWS" ]; then
cat <<EOF2

A set past 2 GiB. $BIG_TEXT

| step | time |
|:---|---:|
$BIG_ROWS
EOF2
fi
