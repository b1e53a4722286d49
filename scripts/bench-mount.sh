#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-2-Clause
# arcmount beside squashfuse (images made with mksquashfs -b 65536, xz and
# zstd) and tester -x, on the same trees in the same run: mount time of a
# 100 MB archive signed and unsigned, sequential read of every file, random
# 4 KiB reads per second from a 256 MiB member with 1 and 8 readers, peak
# memory. Writes the "Mounting" section of docs/benchmarks.md.
#
#   scripts/bench-mount.sh [TREE...]     (default: the trees bench.sh made)
#
# Environment:
#   BENCH_QUICK=1      one run per figure, fewer random reads
#   BENCH_MOUNT_RA_MIB=N  the random-read member's size in MiB (default 256)
#   BENCH_RUNS=N       runs per figure, the median is reported (default 3)
#   BENCH_CACHE=DIR    work files (default ${XDG_CACHE_HOME:-~/.cache}/orba-bench)
#   BENCH_DOCS=DIR     where benchmarks.md is (default docs/ of the repository)
#   ORBA_BINDIR=DIR    use these arcmake, tester and arcmount instead of building
#
# Needs /dev/fuse. Not part of CI. Installs the Debian packages it needs.
set -euo pipefail
. "$(dirname "$0")/bench-lib.sh"

RUNS=${BENCH_RUNS:-3}
RA_READS=4000
if [ "${BENCH_QUICK:-0}" = 1 ]; then RUNS=1; RA_READS=1000; fi
RA_MIB=${BENCH_MOUNT_RA_MIB:-256}
W=$CACHE/mount

PACKAGES=(cmake ninja-build g++ libfuse3-dev fuse3 pkg-config squashfs-tools squashfuse tar time python3)
"$ROOT/scripts"/install-packages.sh "${PACKAGES[@]}"
[ -w /dev/fuse ] || die "/dev/fuse is missing or not writable: nothing to mount with"

bench_programs arcmake tester arcmount

TREES=("$@")
if ((${#TREES[@]} == 0)); then
  for sub in text binary mixed smallfiles; do TREES+=("$CACHE/tree/$sub"); done
fi
for t in "${TREES[@]}"; do [ -d "$t" ] || die "no tree at $t (run scripts/bench.sh, or name trees)"; done

rm -rf "$W"
mkdir -p "$W/mnt" "$W/out"
MNT=$W/mnt
KEY=$W/key.bin
"$BIN/arcmake" -k file "$KEY" -o "$W/keygen.orba" "${TREES[0]}" >/dev/null 2>&1 || true
[ -s "$KEY" ] || die "could not make a key file"

# Seconds (with fractions) that a command takes.
seconds() {
  local t0 t1
  t0=$(date +%s.%N)
  "$@" >/dev/null 2>&1
  t1=$(date +%s.%N)
  $PY -c "print(f'{$t1 - $t0:.4f}')"
}

# A mount in the foreground under /usr/bin/time (peak memory in $1.rss).
start_mount() {   # tag command...
  local tag=$1; shift
  /usr/bin/time -f %M -o "$W/$tag.rss" "$@" -f "$MNT" >"$W/$tag.log" 2>&1 &
  for _ in $(seq 1 3000); do mountpoint -q "$MNT" && return 0; sleep 0.01; done
  die "mount did not appear: $tag ($(cat "$W/$tag.log"))"
}
stop_mount() {
  fusermount3 -u "$MNT"
  wait
}
mount_cmd() {   # kind image -> the mount command, without the mount point
  case $1 in
    orba) echo "$BIN/arcmount $2" ;;
    sqxz|sqzstd) echo "squashfuse $2" ;;
  esac
}

# Sequential read of every file: tar writing to a pipe (to /dev/null tar
# would skip reading the files).
tar_all() { (cd "$MNT" && tar -cf - . | cat >/dev/null); }

# Random 4 KiB reads from one file by N processes, readahead off: reads/s.
RANDOM_PY='
import os, random, sys, time
from multiprocessing import Process, Barrier
path, n, reads = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
size = os.path.getsize(path)
def worker(k, bar):
    fd = os.open(path, os.O_RDONLY)
    os.posix_fadvise(fd, 0, 0, os.POSIX_FADV_RANDOM)
    rnd = random.Random(1000 + k)
    offs = [rnd.randrange(size // 4096) * 4096 for _ in range(reads)]
    bar.wait()
    for o in offs:
        if len(os.pread(fd, 4096, o)) != 4096: sys.exit(1)
bar = Barrier(n + 1)
ps = [Process(target=worker, args=(k, bar)) for k in range(n)]
for p in ps: p.start()
bar.wait(); t0 = time.monotonic()
for p in ps: p.join()
t = time.monotonic() - t0
if any(p.exitcode for p in ps): sys.exit(1)
print(f"{n * reads / t:.0f}")
'

# arcmake packs on 4 threads when it can (its archives are the same bytes
# whatever the thread count).
AJ=()
help=$("$BIN/arcmake" -h 2>&1 || true)
[[ $help == *"-j N"* ]] && AJ=(-j 4)

# tester -x is measured on one thread (-j 1), and at its default thread
# count as well when it has one.
TESTER_MT=""
help=$("$BIN/tester" -h 2>&1 || true)
[[ $help == *"-j N"* ]] && TESTER_MT=testermt

RESULTS=$W/results.tsv
: > "$RESULTS"
put() { printf '%s\t%s\t%s\t%s\n' "$@" >> "$RESULTS"; }   # tree measure tool value

# --- per tree: images, sequential reads, peak memory -------------------------
for tree in "${TREES[@]}"; do
  name=$(basename "$tree")
  note "$name: archive and images"
  "$BIN/arcmake" "${AJ[@]}" -k file "$KEY" -o "$W/$name.orba" "$tree" >/dev/null 2>&1
  mksquashfs "$tree" "$W/$name-xz.img" -b 65536 -comp xz -noappend -quiet -no-progress -processors 4 >/dev/null
  mksquashfs "$tree" "$W/$name-zstd.img" -b 65536 -comp zstd -noappend -quiet -no-progress -processors 4 >/dev/null
  put "$name" bytes tree "$(du -sb "$tree" | cut -f1)"
  put "$name" size orba "$(stat -c %s "$W/$name.orba")"
  put "$name" size sqxz "$(stat -c %s "$W/$name-xz.img")"
  put "$name" size sqzstd "$(stat -c %s "$W/$name-zstd.img")"
  declare -A seq=()
  for r in $(seq 1 "$RUNS"); do
    for kind in orba sqxz sqzstd tester $TESTER_MT; do
      case $kind in
        orba) img=$W/$name.orba ;;
        sqxz) img=$W/$name-xz.img ;;
        sqzstd) img=$W/$name-zstd.img ;;
      esac
      if [ $kind = tester ] || [ $kind = testermt ]; then
        rm -rf "$W/out" && mkdir -p "$W/out"
        jobs=()
        [ $kind = tester ] && [ -n "$TESTER_MT" ] && jobs=(-j 1)
        t=$(seconds "$BIN/tester" "${jobs[@]}" -q -x -F -d "$W/out" -i "$W/$name.orba")
      else
        # shellcheck disable=SC2046
        start_mount "$name-$kind-seq" $(mount_cmd $kind "$img")
        t=$(seconds tar_all)
        stop_mount
        put "$name" rss_seq "$kind" "$(cat "$W/$name-$kind-seq.rss")"
      fi
      seq[$kind]="${seq[$kind]:-} $t"
    done
  done
  rm -rf "$W/out"
  for kind in orba sqxz sqzstd tester $TESTER_MT; do
    put "$name" seq_s "$kind" "$(echo "${seq[$kind]}" | median)"
  done
  unset seq
done

# --- mount time of a 100 MB archive, signed and unsigned ----------------------
note "mount time: 100 MB archive"
BIG=$W/big
mkdir -p "$BIG"
# Copies of the trees until their archives (packed above) add up to 100 MB.
total=0
for copy in $(seq 1 50); do
  for tree in "${TREES[@]}"; do
    cp -r "$tree" "$BIG/$copy-$(basename "$tree")"
    total=$((total + $(stat -c %s "$W/$(basename "$tree").orba")))
    [ "$total" -ge 100000000 ] && break 2
  done
done
"$BIN/arcmake" "${AJ[@]}" -o "$W/big-u.orba" "$BIG" >/dev/null 2>&1
"$BIN/arcmake" "${AJ[@]}" -k file "$KEY" -o "$W/big-s.orba" "$BIG" >/dev/null 2>&1
mksquashfs "$BIG" "$W/big-xz.img" -b 65536 -comp xz -noappend -quiet -no-progress -processors 4 >/dev/null
mksquashfs "$BIG" "$W/big-zstd.img" -b 65536 -comp zstd -noappend -quiet -no-progress -processors 4 >/dev/null
put big size orba "$(stat -c %s "$W/big-s.orba")"
put big files tree "$(find "$BIG" -type f | wc -l)"
declare -A mt=()
for r in $(seq 1 "$RUNS"); do
  for kind in signed unsigned noauth sqxz sqzstd; do
    case $kind in
      signed) cmd=("$BIN/arcmount" "$W/big-s.orba") ;;
      unsigned) cmd=("$BIN/arcmount" "$W/big-u.orba") ;;
      noauth) cmd=("$BIN/arcmount" --noauth "$W/big-s.orba") ;;
      sqxz) cmd=(squashfuse "$W/big-xz.img") ;;
      sqzstd) cmd=(squashfuse "$W/big-zstd.img") ;;
    esac
    cat "${cmd[-1]}" >/dev/null   # the image in the page cache for every tool
    t=$(seconds "${cmd[@]}" "$MNT")
    mountpoint -q "$MNT" || die "not mounted: $kind"
    fusermount3 -u "$MNT"
    mt[$kind]="${mt[$kind]:-} $t"
  done
done
for kind in signed unsigned noauth sqxz sqzstd; do put big mount_s "$kind" "$(echo "${mt[$kind]}" | median)"; done
rm -rf "$BIG"

# --- random 4 KiB reads from a 256 MiB member ---------------------------------
note "random reads: $RA_MIB MiB member"
RA=$W/ra
mkdir -p "$RA"
# Text-like data that packs (so every read decodes), cut to RA_MIB MiB.
$PY - "$RA/member.bin" "$RA_MIB" "${TREES[@]}" <<'EOF'
import os, sys
out, mib, trees = sys.argv[1], int(sys.argv[2]), sys.argv[3:]
want = mib << 20
with open(out, "wb") as o:
    n = 0
    while n < want:
        for t in trees:
            for d, _, fs in sorted(os.walk(t)):
                for f in sorted(fs):
                    p = os.path.join(d, f)
                    if os.path.islink(p) or not os.path.isfile(p): continue
                    b = open(p, "rb").read()[: want - n]
                    o.write(b); n += len(b)
                    if n >= want: break
                if n >= want: break
            if n >= want: break
EOF
"$BIN/arcmake" "${AJ[@]}" -k file "$KEY" -o "$W/ra.orba" "$RA" >/dev/null 2>&1
mksquashfs "$RA" "$W/ra-xz.img" -b 65536 -comp xz -noappend -quiet -no-progress -processors 4 >/dev/null
mksquashfs "$RA" "$W/ra-zstd.img" -b 65536 -comp zstd -noappend -quiet -no-progress -processors 4 >/dev/null
rm -rf "$RA"
declare -A rr=()
for r in $(seq 1 "$RUNS"); do
  for n in 1 8; do
    for kind in orba sqxz sqzstd; do
      case $kind in
        orba) img=$W/ra.orba ;;
        sqxz) img=$W/ra-xz.img ;;
        sqzstd) img=$W/ra-zstd.img ;;
      esac
      # shellcheck disable=SC2046
      start_mount "ra-$kind-$n" $(mount_cmd $kind "$img")
      v=$($PY -c "$RANDOM_PY" "$MNT/member.bin" "$n" "$RA_READS")
      stop_mount
      put ra "rss_$n" "$kind" "$(cat "$W/ra-$kind-$n.rss")"
      rr[$kind-$n]="${rr[$kind-$n]:-} $v"
    done
  done
done
for n in 1 8; do
  for kind in orba sqxz sqzstd; do put ra "reads_$n" "$kind" "$(echo "${rr[$kind-$n]}" | median)"; done
done

# --- the report ---------------------------------------------------------------
{
  echo "date	$(date -u '+%Y-%m-%d %H:%M UTC')"
  echo "commit	$(git -C "$ROOT" rev-parse --short HEAD 2>/dev/null || echo unknown)"
  echo "cores	$(nproc)"
  echo "load	$(cut -d' ' -f1-3 /proc/loadavg)"
  echo "runs	$RUNS"
  echo "ra_reads	$RA_READS"
  echo "ra_mib	$RA_MIB"
  echo "squashfuse	$(squashfuse --version 2>&1 | head -n 1)"
  echo "mksquashfs	$(mksquashfs -version 2>&1 | head -n 1)"
  echo "libfuse	$(pkg-config --modversion fuse3)"
} > "$W/meta.tsv"
mkdir -p "$DOCS"
$PY "$ROOT/scripts/bench-mount-report.py" "$W" "$DOCS/benchmarks.md"
note "wrote the mount section of $DOCS/benchmarks.md"
