#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-2-Clause
# Compiles the reader library (src/liborba/orbavfs and shared) and the bridge
# into dist/orba-wasm.js: one ES module with the WebAssembly inside.
# Needs Debian's emscripten (em++); nothing else is fetched.
set -euo pipefail
# Debian installs the optimizer's helpers (node-acorn) where its own nodejs looks.
export NODE_PATH=${NODE_PATH:+$NODE_PATH:}/usr/share/nodejs:/usr/lib/nodejs
cd "$(dirname "$0")/.."
ROOT=..
OUT=${ORBA_WASM_OUT:-dist}
# ORBA_WASM_ASYNCIFY=0 builds without asyncify (memory sources only): for
# the benchmark of what asyncify costs, never for the package.
ASYNC=(-sASYNCIFY=1 -sASYNCIFY_IMPORTS='["orba_js_read"]' -sASYNCIFY_STACK_SIZE=65536)
[ "${ORBA_WASM_ASYNCIFY:-1}" = 0 ] && ASYNC=(-sASYNCIFY=0)
GEN=build/include/orba
mkdir -p "$OUT" "$GEN"

# The version header, as CMake makes it from its template.
read -r MAJOR MINOR PATCH < <(sed -n 's/^project(orba VERSION \([0-9]*\)\.\([0-9]*\)\.\([0-9]*\).*/\1 \2 \3/p' "$ROOT/CMakeLists.txt")
sed -e "s/@PROJECT_VERSION_MAJOR@/$MAJOR/; s/@PROJECT_VERSION_MINOR@/$MINOR/; s/@PROJECT_VERSION_PATCH@/$PATCH/" \
    -e "s/@PROJECT_VERSION@/$MAJOR.$MINOR.$PATCH/" "$ROOT/cmake/version.h.in" > "$GEN/version.h.tmp"
cmp -s "$GEN/version.h.tmp" "$GEN/version.h" || mv "$GEN/version.h.tmp" "$GEN/version.h"
rm -f "$GEN/version.h.tmp"

EXPORTS=$(sed -n 's/^EMSCRIPTEN_KEEPALIVE [^(]*[ *]\(wo_[a-z_]*\)(.*/"_\1"/p' src/bridge.cpp | paste -sd, -)
CXXFLAGS=(-std=c++20 -O3 -DNDEBUG -Wall -Wextra
          -I"$ROOT/include" -I"$ROOT/include/orba" -Ibuild/include -Ibuild/include/orba
          -I"$ROOT/src/liborba/orbavfs" -I"$ROOT/src/liborba/shared")

# One object per source.
HEADER_DIRS=("$ROOT/include/orba" "$ROOT/src/liborba/orbavfs" "$ROOT/src/liborba/shared" "$GEN")
OBJ=build/obj
mkdir -p "$OBJ"
objs=()
pids=()
for src in "$ROOT"/src/liborba/orbavfs/*.cpp "$ROOT"/src/liborba/shared/*.cpp src/bridge.cpp; do
  o="$OBJ/$(echo "${src#$ROOT/}" | tr / _).o"
  objs+=("$o")
  # Rebuilt when the source or any header it may include is newer.
  if [ ! -e "$o" ] || [ "$src" -nt "$o" ] ||
     [ -n "$(find "${HEADER_DIRS[@]}" -maxdepth 1 -name '*.h' -newer "$o" -print -quit)" ]; then
    em++ "${CXXFLAGS[@]}" -c "$src" -o "$o" &
    pids+=($!)
    # at most 4 compilers at once
    if [ ${#pids[@]} -ge 4 ]; then wait "${pids[0]}"; pids=("${pids[@]:1}"); fi
  fi
done
for p in "${pids[@]}"; do wait "$p"; done

em++ ${ORBA_WASM_LINK_FLAGS:--O3} "${objs[@]}" -o "$OUT/orba-wasm.js" \
  --js-library src/library.js \
  "${ASYNC[@]}" \
  -sMODULARIZE=1 -sEXPORT_ES6=1 -sEXPORT_NAME=createOrbaModule \
  -sENVIRONMENT=web,worker,node -sSINGLE_FILE=1 \
  -sALLOW_MEMORY_GROWTH=1 -sINITIAL_MEMORY=16MB \
  -sEXPORTED_FUNCTIONS="[$EXPORTS,\"_malloc\",\"_free\"]" \
  -sEXPORTED_RUNTIME_METHODS='["ccall","UTF8ToString","stringToUTF8","lengthBytesUTF8"]' \
  -sINCOMING_MODULE_JS_API='["orbaSources","print","printErr"]' \
  -sFILESYSTEM=0 -sEXIT_RUNTIME=0 \
  -sNODEJS_CATCH_EXIT=0 -sNODEJS_CATCH_REJECTION=0
# The WebAssembly is inside the file, so the glue never needs its own folder;
# in an ES module under Node __dirname does not exist, so it is not asked.
perl -pi -e 's/scriptDirectory\s*=\s*__dirname\s*\+\s*["\x27]\/["\x27]/scriptDirectory=""/g' "$OUT/orba-wasm.js"
grep -q __dirname "$OUT/orba-wasm.js" && { echo "build-wasm: __dirname left in the glue" >&2; exit 1; }
cp src/orba.js src/sources.js src/orba.d.ts "$OUT/"
echo "built $OUT/orba-wasm.js ($(wc -c < "$OUT/orba-wasm.js") bytes)"
