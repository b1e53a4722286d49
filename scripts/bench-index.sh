#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-2-Clause
# The block index in the same run as its baselines: the open of a big signed
# archive with an index (against --noauth and the whole-file check), one
# small member extracted (against unsquashfs of an image of the same tree),
# random 4 KiB reads through arcmount (index against --noauth) and the
# index's size. Prints the results as a Markdown section.
#
#   scripts/bench-index.sh [TREE]   (default /usr/share: about 1.8 GB, packed stored)
#
# Environment:
#   BENCH_EXCLUDE=DIR  a folder of TREE left out of both images (default
#                      package-lists, so that /usr/share stays below the
#                      archive's 1.75 GiB of chunk records)
#   BENCH_TMP=DIR      work files, deleted at the end (default $CACHE/index)
#   BENCH_RUNS=N       runs per figure, the best is reported (default 5)
#   ORBA_BINDIR=DIR    use these arcmake, tester and arcmount instead of building
#
# Not part of CI. Needs /dev/fuse for the mount figures.
set -euo pipefail
. "$(dirname "$0")/bench-lib.sh"

TREE=${1:-/usr/share}
RUNS=${BENCH_RUNS:-5}
EXCLUDE=${BENCH_EXCLUDE-package-lists}
AX=() SX=()
if [ -n "$EXCLUDE" ]; then AX=(--exclude "$EXCLUDE/"); SX=(-e "$EXCLUDE"); fi
W=${BENCH_TMP:-$CACHE/index}
PACKAGES=(cmake ninja-build g++ libfuse3-dev fuse3 pkg-config squashfs-tools hyperfine python3)
"$ROOT/scripts"/install-packages.sh "${PACKAGES[@]}"

bench_programs arcmake tester arcmount

rm -rf "$W"
mkdir -p "$W/mnt" "$W/out"
trap 'mountpoint -q "$W/mnt" && fusermount3 -u "$W/mnt"; rm -rf "$W"' EXIT
A=$W/big.orba
S=$W/big.sqsh
KEY=$W/key.bin

note "packing $TREE (stored, signed, with an index)"
# Names that differ only in case, or that no member may have, are left out.
"$BIN/arcmake" -k file "$KEY" --index --no-compression --on-collision=skip --skip-bad-names "${AX[@]}" -o "$A" "$TREE" >/dev/null
note "mksquashfs $TREE"
mksquashfs "$TREE" "$S" -noappend -quiet -no-progress -processors 4 "${SX[@]}" >/dev/null

# A small member: the first file of 1..4 KiB in name order.
SMALL=$(cd "$TREE" && find . -type f -size -5k -size +1k -printf '%P\n' | grep -v "^$EXCLUDE/" | LC_ALL=C sort | sed -n 1p)
[ -n "$SMALL" ] || die "no small file in $TREE"

calc() { $PY -c "print($1)"; }
ms() { calc "f'{$1 / 1e6:.1f}'"; }
best() { best_ns "$RUNS" "$@"; }

# tester -l of a mask that selects nothing: the open alone.
open_index=$(best "$BIN/tester" -q -i "$A" -l no-such-member-xyz)
open_noauth=$(best "$BIN/tester" -q --noauth -i "$A" -l no-such-member-xyz)
open_full=$(best "$BIN/tester" -q --full-check -i "$A" -l no-such-member-xyz)
x_index=$(best "$BIN/tester" -q -F -i "$A" -x "$SMALL" -d "$W/out")
x_noauth=$(best "$BIN/tester" -q -F --noauth -i "$A" -x "$SMALL" -d "$W/out")
x_sq=$(best unsquashfs -f -q -n -d "$W/out/sq" "$S" "$SMALL")

# Random 4 KiB reads through the mount, from the largest member.
READS_PY='
import os, random, sys, time
path, reads = sys.argv[1], int(sys.argv[2])
size = os.path.getsize(path)
fd = os.open(path, os.O_RDONLY)
os.posix_fadvise(fd, 0, 0, os.POSIX_FADV_RANDOM)
rnd = random.Random(7)
offs = [rnd.randrange(size // 4096) * 4096 for _ in range(reads)]
t0 = time.monotonic()
for o in offs:
    if len(os.pread(fd, 4096, o)) != 4096: sys.exit(1)
print(f"{reads / (time.monotonic() - t0):.0f}")
'
RA=$W/ra
mkdir -p "$RA"
# Text-like data that packs, so that every read decodes a chunk.
$PY - "$RA/member.bin" "$TREE" <<'EOF'
import os, sys
out, tree = sys.argv[1], sys.argv[2]
want, n = 256 << 20, 0
with open(out, "wb") as o:
    for d, _, fs in sorted(os.walk(tree)):
        for f in sorted(fs):
            p = os.path.join(d, f)
            if os.path.islink(p) or not os.path.isfile(p) or not f.endswith((".txt", ".html", ".h", ".py", ".js", ".xml", ".pl", ".pm", ".c")): continue
            b = open(p, "rb").read()[: want - n]
            o.write(b); n += len(b)
            if n >= want: break
        if n >= want: break
EOF
"$BIN/arcmake" -k file "$KEY" --index -o "$W/ra.orba" "$RA" >/dev/null
rsize=$(stat -c %s "$RA/member.bin")   # up to 256 MiB: what the tree has
rm -rf "$RA"
reads() {   # arcmount options...
  "$BIN/arcmount" "$@" "$W/ra.orba" "$W/mnt" -f >/dev/null 2>&1 &
  for _ in $(seq 1 3000); do mountpoint -q "$W/mnt" && break; sleep 0.01; done
  $PY -c "$READS_PY" "$W/mnt/member.bin" 3000
  fusermount3 -u "$W/mnt"
  wait
}
ri="" rn=""
for _ in $(seq "$RUNS"); do
  ri="$ri $(reads)"
  rn="$rn $(reads --noauth)"
done
ri=$(echo "$ri" | median)
rn=$(echo "$rn" | median)

asize=$(stat -c %s "$A")
# The index's length: the trailer's last 8 bytes.
idx=$($PY -c "
import struct, sys
with open(sys.argv[1], 'rb') as f:
    f.seek(-16, 2); t = f.read(16)
print(struct.unpack('<Q', t[8:])[0] if t[:8] == b'ORBA-IDX' else 0)" "$A")

cat <<EOF
## Block index

$(date -u '+%Y-%m-%d %H:%M UTC'), commit $(git -C "$ROOT" rev-parse --short HEAD), $(nproc) cores, load $(cut -d' ' -f1-3 /proc/loadavg) at the end; best of $RUNS runs (reads: median).
\`$TREE\` (without \`$EXCLUDE/\`) packed stored and signed with \`arcmake --index --no-compression\`: $asize bytes; squashfs image of the same tree (mksquashfs defaults, gzip): $(stat -c %s "$S") bytes. Small member: \`$SMALL\` ($(stat -c %s "$TREE/$SMALL") bytes).

| figure | time | ratio | target |
|:---|---:|---:|:---|
| open with the index (\`tester -q -l\`, nothing selected) | $(ms "$open_index") ms | $(calc "f'{$open_index / $open_noauth:.2f}'")x \`--noauth\` | ≤ 50 ms, ≤ 2x \`--noauth\` |
| open, \`--noauth\` | $(ms "$open_noauth") ms | | |
| open, \`--full-check\` (whole-file signature) | $(ms "$open_full") ms | $(calc "f'{$open_full / $open_index:.1f}'")x the index open | |
| one small member, \`tester -x\` with the index | $(ms "$x_index") ms | $(calc "f'{$x_index / $x_sq:.2f}'")x unsquashfs | ≤ 2x unsquashfs |
| one small member, \`tester -x --noauth\` | $(ms "$x_noauth") ms | | |
| one small member, \`unsquashfs\` | $(ms "$x_sq") ms | | |
| random 4 KiB reads through arcmount, index | $ri reads/s | $(calc "f'{$rn / $ri:.3f}'")x the \`--noauth\` time per read | ≤ 1.05x |
| random 4 KiB reads through arcmount, \`--noauth\` | $rn reads/s | | |
| index size | $idx bytes | $(calc "f'{100 * $idx / ($asize - $idx):.3f}'")% of the archive | ≤ 0.3% |

Random reads: a member of $rsize bytes, the tree's text files end to end (at most 256 MiB), packed at the default level, signed with an index; 3000 \`pread\`s of 4 KiB at random aligned offsets, readahead off, one reader.
EOF
