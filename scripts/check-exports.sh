#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-2-Clause
# Checks what the libraries export.
#   scripts/check-exports.sh shared HEADER LIB.so
#     the dynamic symbols LIB.so defines are exactly the functions and hook
#     variables HEADER declares;
#   scripts/check-exports.sh static LIB.a...
#     every external symbol the static libraries define carries the
#     libraries' prefix (orba_, orbawr_) or lives in namespace orba.
set -euo pipefail
NM=${NM:-nm}

header_names() {
    # Comments out, preprocessor lines out; then "name(" and "(*name)".
    perl -0777 -pe 's{/\*.*?\*/}{}gs; s{//[^\n]*}{}g' "$1" | grep -v '^\s*#' |
        perl -ne 'print "$1$2\n" while /\b(orba\w*)\s*\(|\(\s*\*\s*(orba\w*)\s*\)/g' | sort -u
}

case "${1:-}" in
shared)
    [ $# -eq 3 ] || { echo "usage: $0 shared HEADER LIB.so" >&2; exit 2; }
    diff_out=$(diff <(header_names "$2") \
                    <("$NM" -D --defined-only "$3" | awk '$2 != "A" {sub(/@.*/, "", $3); print $3}' | sort -u)) || {
        echo "$3 exports differ from the functions $2 declares (< header only, > library only):"
        echo "$diff_out"
        exit 1
    }
    echo "$3: exports match $2"
    ;;
static)
    shift
    [ $# -ge 1 ] || { echo "usage: $0 static LIB.a..." >&2; exit 2; }
    # Defined externals (weak ones too, but not the standard library's
    # template instances) that are neither prefixed nor in namespace orba.
    bad=$("$NM" -g --defined-only "$@" | awk 'NF == 3 {print $3}' |
          grep -Ev '^(ORBA_|DW\.ref\.__gxx_personality_v0|__odr_asan\.|orba_|orbawr_|_ZN4orba|_ZNK4orba|_Z[0-9]+orba|_ZN[0-9]+orba|_ZNK[0-9]+orba|_ZT[ISV]N?[0-9]*orba|_ZT[ISV]N4orba|_ZNSt|_ZNKSt|_ZSt|_ZN9__gnu_cxx|_ZNK9__gnu_cxx|_ZGVZN4orba)' |
          sort -u || true)
    if [ -n "$bad" ]; then
        echo "symbols without the orba_/orbawr_ prefix or namespace orba:"
        echo "$bad"
        exit 1
    fi
    echo "static libraries: every exported symbol is prefixed or in namespace orba"
    ;;
*)
    echo "usage: $0 shared HEADER LIB.so | static LIB.a..." >&2
    exit 2
    ;;
esac
