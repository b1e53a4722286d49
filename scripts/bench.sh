#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-2-Clause
# Measures arcmake and tester beside the tools people use instead (tar with
# gzip, xz and zstd; zip and unzip) on the same bytes in the same run, and
# writes docs/benchmarks.md and docs/benchmarks.png from the figures.
#
#   scripts/bench.sh            everything, then the thread scaling, the
#                               mount and the browser sections
#   scripts/bench.sh main       only this script's own sections (sizes,
#                               packing, testing, extracting, random access,
#                               signature check; scripts/bench-all.sh runs
#                               the other sections itself)
#   scripts/bench.sh threads    only the thread scaling (bench-threads.sh) on
#                               the corpus; with BENCH_QUICK=1 one round, the
#                               text and binary sub-corpora
#   scripts/bench.sh corpus     only the corpus and its tree in the cache
#
# Environment:
#   BENCH_QUICK=1     one run per figure and a 64 MiB random-access member
#   BENCH_RA_MIB=N    the random-access member's size in MiB (default 256)
#   BENCH_RUNS=N      runs per figure, the median is reported (default 3)
#   BENCH_JOBS=N      sub-corpora measured side by side (default 4; each tool
#                     runs single-threaded, and every ratio compares figures
#                     of one sub-corpus, taken in interleaved rounds)
#   BENCH_SUBS="..."  sub-corpora to measure (default: text binary mixed smallfiles)
#   BENCH_CACHE=DIR   corpus and work files (default ${XDG_CACHE_HOME:-~/.cache}/orba-bench)
#   BENCH_DOCS=DIR    where the report goes (default docs/ of the repository)
#   BENCH_README=FILE whose summary follows the report (default README.md when
#                     the report goes to docs/, else none)
#   BENCH_NOTE=TEXT   a line on how the run was made (pinning, other load),
#                     shown under "Machine and run"
#   BENCH_REUSE_CORPUS=1  keep the corpus and tree an earlier run (or
#                     `bench.sh corpus`) left in the cache instead of copying
#                     them again (the corpus is the same while the packages are)
#
# Not part of CI. Installs the Debian packages it needs when they are missing.
set -euo pipefail
. "$(dirname "$0")/bench-lib.sh"

BUILD=$ROOT/build-bench
RUNS=${BENCH_RUNS:-3}
JOBS=${BENCH_JOBS:-4}
SUBS=${BENCH_SUBS:-text binary mixed smallfiles}
RA_MIB=256
RA_READS=2000
if [ "${BENCH_QUICK:-0}" = 1 ]; then
  RUNS=1
  RA_MIB=64
  RA_READS=300
fi
RA_MIB=${BENCH_RA_MIB:-$RA_MIB}
MODE=${1:-all}
case $MODE in
  all|main|corpus) ;;
  threads) [ "${BENCH_QUICK:-0}" = 1 ] && SUBS=${BENCH_SUBS:-text binary} ;;
  *) echo "usage: scripts/bench.sh [main|threads|corpus]" >&2; exit 2 ;;
esac

# --- tools -----------------------------------------------------------------
PACKAGES=(cmake ninja-build g++ libbenchmark-dev xz-utils gzip zstd pigz zip unzip tar time
          gnuplot-nox openssl python3 util-linux)
"$ROOT/scripts"/install-packages.sh "${PACKAGES[@]}"
CORPUS_SH=$(bench_corpus_script)

if [ "$MODE" != corpus ]; then
  note "building (Release) in $BUILD"
  bench_build "$BUILD" arcmake tester random_access_bench
fi
ARCMAKE=$BUILD/bin/arcmake
TESTER=$BUILD/bin/tester
RA_BENCH=$BUILD/bin/random_access_bench

# --- corpus ----------------------------------------------------------------
# corpus.sh copies files of installed Debian packages; the tree every tool is
# measured on is the part of it that an archive can hold (bench-tree.py).
# The corpus's listing and the tree's counts stay beside them in the cache,
# for a later run with BENCH_REUSE_CORPUS=1.
mkdir -p "$CACHE"
W=$CACHE/work
TREE=$CACHE/tree
rm -rf "$W"
mkdir -p "$W"
# The whole-corpus figures pack all of the tree: it must hold SUBS, no more.
have_tree() {
  local sub
  [ -s "$CACHE/corpus.txt" ] && [ -s "$CACHE/tree.tsv" ] || return 1
  [ "$(ls "$TREE" 2>/dev/null | sort)" = "$(printf '%s\n' $SUBS | sort)" ] || return 1
  for sub in $SUBS; do grep -q "^$sub	" "$CACHE/tree.tsv" || return 1; done
}
if [ "${BENCH_REUSE_CORPUS:-0}" = 1 ] && have_tree; then
  note "reusing the corpus and tree in $CACHE"
else
  rm -rf "$TREE" "$CACHE/corpus.txt" "$CACHE/tree.tsv"
  mkdir -p "$TREE"
  note "corpus in $CACHE/corpus"
  bash "$CORPUS_SH" "$CACHE/corpus" > "$CACHE/corpus.txt.part"
  : > "$CACHE/tree.tsv.part"
  for sub in $SUBS; do
    printf '%s\t%s\n' "$sub" "$($PY "$ROOT/scripts/bench-tree.py" "$CACHE/corpus/$sub" "$TREE/$sub" |
                               tr ' ' '\t')" >> "$CACHE/tree.tsv.part"
  done
  mv "$CACHE/corpus.txt.part" "$CACHE/corpus.txt"
  mv "$CACHE/tree.tsv.part" "$CACHE/tree.tsv"
fi
cp "$CACHE/corpus.txt" "$W/corpus.txt"
cat "$W/corpus.txt" >&2
for sub in $SUBS; do grep "^$sub	" "$CACHE/tree.tsv"; done > "$W/tree.tsv"
[ "$MODE" = corpus ] && exit 0

# --- thread scaling ----------------------------------------------------------
bench_threads() {
  local trees=() sub
  for sub in $SUBS; do trees+=("$TREE/$sub"); done
  BENCH_BIN=$BUILD/bin BENCH_CACHE=$CACHE BENCH_DOCS=$DOCS "$ROOT/scripts/bench-threads.sh" "${trees[@]}"
}
if [ "$MODE" = threads ]; then
  bench_threads
  exit 0
fi

# --- measuring -------------------------------------------------------------
# run_jobs JOBFILE SUB: runs every line "config<TAB>phase<TAB>prep<TAB>command"
# once per round, RUNS rounds, so drifting load hits every tool alike.
# Appends "sub config phase run seconds peak_KiB" to SUB's results.
run_jobs() {
  local jobs=$1 sub=$2 r cfg phase prep cmd t0 t1 tf=$W/$2/time.out ef=$W/$2/cmd.err
  for ((r = 1; r <= RUNS; r++)); do
    while IFS=$'\t' read -r cfg phase prep cmd; do
      [ "$prep" = - ] || bash -c "$prep" </dev/null
      t0=$(date +%s%N)
      if ! /usr/bin/time -f %M -o "$tf" bash -c "$cmd" </dev/null >/dev/null 2>"$ef"; then
        echo "bench.sh: $sub: $cfg $phase failed: $cmd" >&2
        cat "$ef" >&2
        return 1
      fi
      t1=$(date +%s%N)
      printf '%s\t%s\t%s\t%d\t%s\t%s\n' "$sub" "$cfg" "$phase" "$r" \
        "$(awk -v n=$((t1 - t0)) 'BEGIN{printf "%.6f", n / 1e9}')" "$(tail -n 1 "$tf")" \
        >> "$W/$sub/results.tsv"
    done < "$jobs"
  done
}

# arcmake packs on one thread (-j 1), as every tool here does: its default is
# every CPU it may run on.
ORBA_LEVELS="orba-1:-j_1_--no-compression orba0:-j_1_-z0 orba1:-j_1_-z1 orba2:-j_1_-z2 orba3:-j_1_-z3 orba3s:-j_1_-z3_-k_new"
TAR_PEERS="gzip6:gzip_-6 gzip9:gzip_-9 xz6:xz_-6_-T1 xz9e:xz_-9e_-T1 zstd3:zstd_-3_-T1_-q zstd19:zstd_-19_-T1_-q"
ZIP_PEERS="zip6:-6 zip9:-9"

# Every archive of one sub-corpus: pack, test, extract.
bench_sub() {
  local sub=$1 T=$TREE/$1 D=$W/$1 cfg arg out tool
  mkdir -p "$D/out" "$D/x"
  : > "$D/results.tsv"
  : > "$D/sizes.tsv"
  local TAR="tar -cf - -C $(q "$T") --sort=name --owner=0 --group=0 --numeric-owner ."
  {
    for e in $ORBA_LEVELS; do
      cfg=${e%%:*} arg=${e#*:}
      printf '%s\tpack\t-\t%s -o %s %s %s\n' "$cfg" "$(q "$ARCMAKE")" "$(q "$D/out/$cfg.orba")" \
        "${arg//_/ }" "$(q "$T")"
    done
    for e in $TAR_PEERS; do
      cfg=${e%%:*} arg=${e#*:}
      printf '%s\tpack\t-\t%s | %s > %s\n' "$cfg" "$TAR" "${arg//_/ }" "$(q "$D/out/$cfg.tar.c")"
    done
    for e in $ZIP_PEERS; do
      cfg=${e%%:*} arg=${e#*:}
      printf '%s\tpack\trm -f %s\tcd %s && zip -q -r %s %s .\n' "$cfg" "$(q "$D/out/$cfg.zip")" \
        "$(q "$T")" "$arg" "$(q "$D/out/$cfg.zip")"
    done
  } > "$D/pack.jobs"
  run_jobs "$D/pack.jobs" "$sub"
  for f in "$D"/out/*; do
    cfg=$(basename "$f")
    printf '%s\t%s\t%s\n' "$sub" "${cfg%%.*}" "$(stat -c %s "$f")" >> "$D/sizes.tsv"
  done
  printf '%s\tblockxz\t%s\n' "$sub" "$($PY "$ROOT/scripts/bench-blockxz.py" "$T" | tr ' ' '\t')" \
    >> "$D/blockxz.tsv"

  local x=$D/x/dir clean="rm -rf $(q "$D/x/dir") && mkdir $(q "$D/x/dir")"
  {
    for e in $ORBA_LEVELS; do
      cfg=${e%%:*} out=$(q "$D/out/$cfg.orba")
      printf '%s\ttest\t-\t%s -q -j 1 -i %s -t\n' "$cfg" "$(q "$TESTER")" "$out"
      if [ "$cfg" = orba3s ]; then
        printf '%s\ttest_noauth\t-\t%s -q -j 1 --noauth -i %s -t\n' "$cfg" "$(q "$TESTER")" "$out"
      fi
    done
    for e in $TAR_PEERS; do
      cfg=${e%%:*} tool=${e#*:} tool=${tool%%_*} out=$(q "$D/out/$cfg.tar.c")
      case $tool in
        gzip) printf '%s\ttest\t-\tgzip -t %s\n' "$cfg" "$out" ;;
        xz) printf '%s\ttest\t-\txz -t -T1 %s\n' "$cfg" "$out" ;;
        zstd) printf '%s\ttest\t-\tzstd -t -q %s\n' "$cfg" "$out" ;;
      esac
    done
    for e in $ZIP_PEERS; do
      printf '%s\ttest\t-\tunzip -tqq %s\n' "${e%%:*}" "$(q "$D/out/${e%%:*}.zip")"
    done
  } > "$D/test.jobs"
  run_jobs "$D/test.jobs" "$sub"

  {
    for e in $ORBA_LEVELS; do
      cfg=${e%%:*}
      printf '%s\textract\t%s\t%s -q -j 1 -i %s -x -d %s\n' "$cfg" "$clean" "$(q "$TESTER")" \
        "$(q "$D/out/$cfg.orba")" "$(q "$x")"
    done
    for e in $TAR_PEERS; do
      cfg=${e%%:*} tool=${e#*:} tool=${tool%%_*}
      case $tool in xz) tool="xz -T1" ;; zstd) tool="zstd -q" ;; esac
      printf '%s\textract\t%s\t%s -dc %s | tar -xf - -C %s\n' "$cfg" "$clean" "$tool" \
        "$(q "$D/out/$cfg.tar.c")" "$(q "$x")"
    done
    for e in $ZIP_PEERS; do
      printf '%s\textract\t%s\tunzip -qq %s -d %s\n' "${e%%:*}" "$clean" \
        "$(q "$D/out/${e%%:*}.zip")" "$(q "$x")"
    done
  } > "$D/extract.jobs"
  run_jobs "$D/extract.jobs" "$sub"
  # The last extraction is zip's; check ours reproduces the tree as well.
  bash -c "$clean"
  "$TESTER" -q -i "$D/out/orba3s.orba" -x -d "$x" >/dev/null
  diff -r -q "$T" "$x" >&2 || die "$sub: extracted tree differs from the source"
  rm -rf "$D/x"
  echo "$sub done" >&2
}

# Inputs of the random-access and signature figures, made while the
# sub-corpora are measured: one member of RA_MIB MiB (the corpus's files end
# to end, repeated), its .xz and .zip, and a signed archive of the whole tree.
prepare_whole() {
  local P=$W/whole sum n
  mkdir -p "$P"
  find "$TREE" -type f -print0 | sort -z | xargs -0 cat > "$P/all.bin"
  n=$(( (RA_MIB << 20) / $(stat -c %s "$P/all.bin") + 1 ))
  for ((; n > 0; n--)); do cat "$P/all.bin"; done | head -c $((RA_MIB << 20)) > "$P/member.bin" || true
  [ "$(stat -c %s "$P/member.bin")" -eq $((RA_MIB << 20)) ] || die "member not built"
  rm -f "$P/all.bin"
  # xz -6 of 256 MiB takes minutes: keep it beside the corpus while the bytes stay the same.
  sum=$(sha256sum < "$P/member.bin" | cut -c1-32)
  if [ ! -f "$CACHE/member-$sum.xz" ]; then
    rm -f "$CACHE"/member-*.xz
    xz -6 -T1 -c "$P/member.bin" > "$CACHE/member-$sum.xz.part"
    mv "$CACHE/member-$sum.xz.part" "$CACHE/member-$sum.xz"
  fi
  ln -sf "$CACHE/member-$sum.xz" "$P/member.bin.xz"
  (cd "$P" && zip -q -6 member.zip member.bin)
  # The whole tree (every measured sub-corpus) in one signed archive.
  # One thread, beside the sub-corpora measured meanwhile (the same bytes at any -j).
  "$ARCMAKE" -j 1 -o "$P/all-signed.orba" -z3 -k new "$TREE" >/dev/null
}

note "measuring ${SUBS// /, } ($RUNS run(s) per figure, $JOBS at a time)"
uptime > "$W/load.txt"
prepare_whole > "$W/prepare.log" 2>&1 &
prep_pid=$!
pids=()
for sub in $SUBS; do
  while (( $(jobs -rp | grep -cvx "$prep_pid") >= JOBS )); do wait -n || true; done
  bench_sub "$sub" > "$W/$sub.log" 2>&1 &
  pids+=("$!:$sub")
done
status=0
for e in "${pids[@]}"; do
  wait "${e%%:*}" || { echo "bench.sh: ${e#*:} failed:" >&2; tail -n 20 "$W/${e#*:}.log" >&2; status=1; }
done
wait "$prep_pid" || { cat "$W/prepare.log" >&2; status=1; }
[ "$status" = 0 ] || die "measuring failed"
uptime >> "$W/load.txt"

# --- whole-corpus figures, measured alone ----------------------------------
P=$W/whole
note "random access (${RA_MIB} MiB member)"
"$RA_BENCH" --work "$P" --size-mib "$RA_MIB" --reads "$RA_READS" --runs "$RUNS" \
  "$P/member.bin" > "$W/random_access.txt"
mkdir -p "$W/whole"
: > "$W/whole/results.tsv"
{
  printf 'xz6\tdecode\t-\txz -dc -T1 %s\n' "$(q "$P/member.bin.xz")"
  printf 'zip6\tdecode\t-\tunzip -p %s member.bin\n' "$(q "$P/member.zip")"
  printf 'orba3\tdecode\t-\t%s -q -j 1 -i %s -t\n' "$(q "$TESTER")" "$(q "$P/random_access.orba")"
} > "$W/whole/decode.jobs"
run_jobs "$W/whole/decode.jobs" whole

note "signature check (whole corpus, signed)"
SIG_RUNS=$((RUNS < 5 ? 5 : RUNS))
{
  printf 'orba3s\topen\t-\t%s -q -i %s -l no-such-member\n' "$(q "$TESTER")" "$(q "$P/all-signed.orba")"
  printf 'orba3s\topen_noauth\t-\t%s -q --noauth -i %s -l no-such-member\n' "$(q "$TESTER")" \
    "$(q "$P/all-signed.orba")"
  printf 'openssl\tsha512\t-\topenssl dgst -sha512 %s\n' "$(q "$P/all-signed.orba")"
} > "$W/whole/sig.jobs"
RUNS=$SIG_RUNS run_jobs "$W/whole/sig.jobs" whole
"$TESTER" -q --timing -i "$P/all-signed.orba" -l no-such-member > "$W/ed25519.txt" 2>&1 || true
for f in member.bin member.bin.xz member.zip random_access.orba all-signed.orba; do
  printf 'whole\t%s\t%s\n' "$f" "$(stat -L -c %s "$P/$f")"
done > "$W/whole/sizes.tsv"

# --- the report -------------------------------------------------------------
{
  echo "date	$(date -u '+%Y-%m-%d %H:%M UTC')"
  echo "cpu	$(grep -m1 '^model name' /proc/cpuinfo | cut -d: -f2- | sed 's/^ *//')"
  echo "cores	$(nproc)"
  echo "memory	$(free -g | awk '/^Mem:/{print $2 " GiB"}')"
  echo "kernel	$(uname -r)"
  echo "commit	$(git -C "$ROOT" rev-parse --short HEAD 2>/dev/null || echo unknown)"
  echo "compiler	$(c++ --version | head -n 1)"
  echo "runs	$RUNS"
  echo "jobs	$JOBS"
  echo "ra_reads	$RA_READS"
  echo "load_start	$(head -n 1 "$W/load.txt" | sed 's/.*load average: //')"
  echo "load_end	$(tail -n 1 "$W/load.txt" | sed 's/.*load average: //')"
  echo "gzip	$(gzip --version | head -n 1)"
  echo "xz	$(xz --version | head -n 1)"
  echo "zstd	$(zstd --version | head -n 1)"
  echo "zip	$(zip -v | sed -n 2p | sed 's/^ *//')"
  echo "unzip	$(unzip -v | head -n 1)"
  echo "tar	$(tar --version | head -n 1)"
  echo "openssl	$(openssl version)"
  echo "note	${BENCH_NOTE:-}"
} > "$W/meta.tsv"
cat "$W"/*/results.tsv > "$W/results.tsv"
cat "$W"/*/sizes.tsv > "$W/sizes.tsv"
cat "$W"/*/blockxz.tsv > "$W/blockxz.tsv"
mkdir -p "$DOCS"
# The README's summary follows the report only when the report goes to docs/
# (or BENCH_README names one).
README=${BENCH_README:-}
[ -z "$README" ] && [ "$DOCS" = "$ROOT/docs" ] && README=$ROOT/README.md
$PY "$ROOT/scripts/bench-report.py" "$W" "$DOCS" ${README:+"$README"}
note "wrote $DOCS/benchmarks.md and $DOCS/benchmarks.png"
[ "$MODE" = main ] && exit 0
note "thread scaling"
bench_threads
"$ROOT/scripts/bench-mount.sh" $(printf "$TREE/%s " $SUBS) || note "bench-mount.sh failed: the mount section of $DOCS/benchmarks.md is not refreshed"
BENCH_DOCS=$DOCS "$ROOT/scripts/bench-sign.sh" "$TREE" || note "bench-sign.sh failed: the signing section of $DOCS/benchmarks.md is not refreshed"
BENCH_DOCS=$DOCS "$ROOT/scripts/bench-web.sh" "$TREE" || note "bench-web.sh failed: the web section of $DOCS/benchmarks.md is not refreshed"
