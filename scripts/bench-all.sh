#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-2-Clause
# Measures every section of docs/benchmarks.md (and the README's summary)
# again on the code as it stands, in one run, and says which sections it
# refreshed. Each section's script runs on a copy of the page, and its
# section is brought back when the script succeeds, with a line naming the
# commit, the time, the CPUs and the load (uptime) at its start and end; a
# section whose script fails keeps its old figures, and the line says so.
# Last, the Targets section gets the rows other sections measure
# (bench-targets.py).
#
#   scripts/bench-all.sh                 every section, one after the other
#   scripts/bench-all.sh GROUP...        the named sections, group by group;
#                                        a GROUP is SECTION[@CPUS] or several
#                                        joined by "+", which run side by side
#                                        (each pinned to its own CPUs); a
#                                        SECTION,SECTION... runs one after
#                                        another on the same CPUs
#   e.g. scripts/bench-all.sh main@0-4+index,update@5-8+mount-tree@9 threads mount
#
# Sections, in page order: main (bench.sh main: sizes, packing, testing,
# extracting, random access, signature check), threads (bench-threads.sh),
# mount (bench-mount.sh), web (bench-web.sh), mount-tree
# (bench-mount-tree.sh), index (bench-index.sh), sign (bench-sign.sh),
# decode (bench-decode.sh), update (bench-update.sh), layers
# (bench-layers.sh); a script that does not exist is reported as not run.
#
# Environment:
#   BENCH_CPUS=LIST    pin every run to these CPUs (taskset -c LIST, e.g.
#                      0-12); the two-core runs of threads use its first two
#   BENCH_NOTE=TEXT    said in every section's line (e.g. what else ran)
#   BENCH_QUICK=1      passed on: one run per figure where a script has it
#   BENCH_FULL="SECTION..."  sections that run without BENCH_QUICK all the same
#   BENCH_CACHE, BENCH_DOCS, BENCH_CORPUS_SH, BENCH_BUILD_JOBS, BENCH_RUNS:
#                      as bench-lib.sh and the scripts take them
#   BENCH_REUSE_CORPUS=1  bench.sh keeps the corpus and tree in the cache
#   BENCH_INDEX_TREE=DIR  the tree of the index section (default /usr/share)
#   BENCH_THREADS_TREES="text ..."  the trees of the threads section (default
#                      all four)
#   BENCH_BASELINE=FILE   the older arcmount of the mount-tree section
#   BENCH_DECODE_OLD=DIR  the older tester of the decode section, and
#   BENCH_DECODE_OLD_NAME what it is (e.g. "commit 51b6bd4")
#
# Builds the Release programs once in build-bench (BENCH_BUILD_JOBS at a
# time) and hands them to every script. The logs are in CACHE/all/. Not
# part of CI.
set -euo pipefail
. "$(dirname "$0")/bench-lib.sh"

ALL="main threads mount web mount-tree index sign decode update layers"
GROUPS_=("$@")
((${#GROUPS_[@]})) || GROUPS_=($ALL)
CPUS=${BENCH_CPUS:-}
A=$CACHE/all
PAGE=$DOCS/benchmarks.md
[ -f "$PAGE" ] || die "no page at $PAGE"
README=${BENCH_README:-}
[ -z "$README" ] && [ "$DOCS" = "$ROOT/docs" ] && README=$ROOT/README.md
COMMIT=$(git -C "$ROOT" rev-parse --short HEAD 2>/dev/null || echo unknown)
# Changes to the report itself (docs/, README.md) are not changes to what is measured.
[ -n "$(git -C "$ROOT" status --porcelain --untracked-files=no -- . ':!docs' ':!README.md' 2>/dev/null)" ] &&
  COMMIT="$COMMIT (with local changes)"

for g in "${GROUPS_[@]}"; do
  for e in ${g//[+,]/ }; do
    case " $ALL " in *" ${e%@*} "*) ;; *) die "no section ${e%@*} (sections: $ALL)" ;; esac
  done
done

rm -rf "$A"
mkdir -p "$A"
note "building (Release) in $ROOT/build-bench"
bench_build "$ROOT/build-bench" arcmake arcmerge tester arcmount random_access_bench tree_shapes_bench sign_bench stack_read_bench
export ORBA_BINDIR=$ROOT/build-bench/bin BENCH_BIN=$ROOT/build-bench/bin
: > "$A/summary.txt"

load() { cut -d' ' -f1-3 /proc/loadavg; }

# The command of a section, run in $A/NAME with BENCH_DOCS=$A/NAME/docs.
section_cmd() {
  local t
  case $1 in
    main) echo "$ROOT/scripts/bench.sh main" ;;
    threads)
      echo -n "$ROOT/scripts/bench-threads.sh"
      for t in ${BENCH_THREADS_TREES:-text binary mixed smallfiles}; do echo -n " $CACHE/tree/$t"; done
      echo ;;
    mount) echo "$ROOT/scripts/bench-mount.sh" ;;
    web) echo "$ROOT/scripts/bench-web.sh $CACHE/tree" ;;
    mount-tree) echo "$ROOT/scripts/bench-mount-tree.sh" ;;
    index) echo "$ROOT/scripts/bench-index.sh ${BENCH_INDEX_TREE:-/usr/share}" ;;
    sign) echo "$ROOT/scripts/bench-sign.sh $CACHE/tree" ;;
    decode) echo "$ROOT/scripts/bench-decode.sh $CACHE/tree ${BENCH_DECODE_OLD:-}" ;;
    update) echo "$ROOT/scripts/bench-update.sh $CACHE/tree" ;;
    layers) echo "$ROOT/scripts/bench-layers.sh $CACHE/tree/mixed" ;;
  esac
}

# run_section NAME CPUS: runs it, leaves NAME.rc and the section in $A/NAME.
run_section() {
  local name=$1 cpus=$2 d=$A/$1 cmd pin=() two=""
  mkdir -p "$d/docs"
  cp "$PAGE" "$d/docs/benchmarks.md"
  cp "$PAGE" "$d/orig.md"
  [ -z "$README" ] || cp "$README" "$d/README.md"
  cmd=$(section_cmd "$name")
  if [ ! -x "${cmd%% *}" ]; then
    echo "no script ${cmd%% *}" > "$d/why"
    echo 127 > "$d/rc"
    return
  fi
  if [ -n "$cpus" ]; then
    pin=(taskset -c "$cpus")
    two=$(taskset -c "$cpus" $PY -c 'import os; print(",".join(map(str, sorted(os.sched_getaffinity(0))[:2])))')
  fi
  echo "$(date -u '+%H:%M')	$(load)" > "$d/start"
  local rc=0 quick=()
  case " ${BENCH_FULL:-} " in *" $name "*) quick=(-u BENCH_QUICK) ;; esac
  # shellcheck disable=SC2086
  env "${quick[@]}" BENCH_DOCS="$d/docs" ${README:+BENCH_README="$d/README.md"} ${two:+BENCH_TWO_CORES=$two} \
    "${pin[@]}" $cmd > "$d/out.md" 2> "$d/log" </dev/null || rc=$?
  echo "$(date -u '+%H:%M')	$(load)" > "$d/end"
  echo "$rc" > "$d/rc"
  [ "$rc" = 0 ] || { echo "exit status $rc: $(tail -n 3 "$d/log" | tr '\n' ' ')" > "$d/why"; }
}

# merge NAME CPUS: brings NAME's section into the page, or says why not.
merge() {
  local name=$1 cpus=$2 d=$A/$1 rc src run where
  rc=$(cat "$d/rc")
  where=${cpus:+, CPUs $cpus (taskset)}
  if [ "$rc" = 0 ]; then
    src=$d/docs/benchmarks.md
    if [ "$name" = index ]; then
      { echo "<!-- block index section: scripts/bench-index.sh -->"; cat "$d/out.md"
        echo "<!-- end of block index section -->"; } > "$d/section.md"
      src=$d/section.md
    elif [ "$name" = decode ]; then
      $PY "$ROOT/scripts/bench-decode-report.py" "$d/out.md" "$COMMIT" "${ROUNDS:-5}" \
        "$(taskset -c "${cpus:-0-$(($(nproc --all) - 1))}" nproc)" ${BENCH_DECODE_OLD_NAME:+"$BENCH_DECODE_OLD_NAME"} \
        > "$d/section.md" 2>> "$d/log" || true
      src=$d/section.md
    elif cmp -s "$src" "$d/orig.md" && grep -q '^## ' "$d/out.md"; then
      src=$d/out.md   # a script that prints its section instead of writing it
    fi
    if $PY "$ROOT/scripts/bench-sections.py" take "$PAGE" "$name" "$src" 2>> "$d/log"; then
      IFS=$'\t' read -r t0 l0 < "$d/start"
      IFS=$'\t' read -r t1 l1 < "$d/end"
      run="measured by \`scripts/bench-all.sh\` at commit $COMMIT, $t0 to $t1 UTC$where, load $l0 at the start and $l1 at the end${BENCH_NOTE:+; $BENCH_NOTE}."
      $PY "$ROOT/scripts/bench-sections.py" note "$PAGE" "$name" "$run"
      for png in "$d"/docs/*.png; do [ -e "$png" ] && cp "$png" "$DOCS/"; done
      if [ "$name" = main ] && [ -n "$README" ] && [ -f "$d/README.md" ]; then cp "$d/README.md" "$README"; fi
      printf '%s\trefreshed\t%s to %s UTC, load %s / %s\n' "$name" "$t0" "$t1" "$l0" "$l1" >> "$A/summary.txt"
      return
    fi
    echo "its output has no $name section" > "$d/why"
  fi
  printf '%s\tNOT refreshed\t%s\n' "$name" "$(cat "$d/why")" >> "$A/summary.txt"
  if $PY "$ROOT/scripts/bench-sections.py" note "$PAGE" "$name" \
      "not refreshed by the run of $(date -u '+%Y-%m-%d') at commit $COMMIT ($(cat "$d/why" | cut -c1-200)); the figures below are of the commit the section names." 2>/dev/null; then :; fi
}

# run_chain NAMES CPUS: the comma-separated sections one after another.
run_chain() {
  local name
  for name in ${1//,/ }; do
    note "$name${2:+ on CPUs $2}"
    run_section "$name" "$2"
  done
}
for g in "${GROUPS_[@]}"; do
  pids=()
  names=()
  for e in ${g//+/ }; do
    chain=${e%@*} cpus=$CPUS
    [[ $e == *@* ]] && cpus=${e#*@}
    run_chain "$chain" "$cpus" &
    pids+=($!)
    for name in ${chain//,/ }; do names+=("$name@$cpus"); done
  done
  for p in "${pids[@]}"; do wait "$p" || true; done
  for e in "${names[@]}"; do merge "${e%@*}" "${e#*@}"; done
done

$PY "$ROOT/scripts/bench-targets.py" "$CACHE" "$PAGE" || note "bench-targets.py failed: the Targets section lacks the rows of other sections"
note "sections (page: $PAGE):"
column -t -s $'\t' "$A/summary.txt" >&2
