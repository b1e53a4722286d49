#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-2-Clause
# The main job on a bundled sample: pack samples/tree into a signed archive
# with a fresh key, list and test it, extract it and compare with the source.
set -euo pipefail
cd "$(dirname "$0")/.."

BUILD_DIR=${BUILD_DIR:-build}
if [ ! -x "$BUILD_DIR/bin/arcmake" ] || [ ! -x "$BUILD_DIR/bin/tester" ]; then
  scripts/test.sh "$BUILD_DIR"
fi
BIN=$BUILD_DIR/bin
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT

echo "== packing samples/tree (signed, new key)"
"$BIN/arcmake" -o "$WORK/sample.orba" -k file "$WORK/key" -k print \
  -A "demo" -T "sample tree" -C "packed by scripts/demo.sh" samples/tree
echo "== archive information"
"$BIN/tester" -q -q -i "$WORK/sample.orba" -l
echo "== listing"
"$BIN/tester" -i "$WORK/sample.orba" -l
echo "== testing"
"$BIN/tester" -i "$WORK/sample.orba" -t
echo "== extracting and comparing"
"$BIN/tester" -q -i "$WORK/sample.orba" -x -d "$WORK/out"
diff -r samples/tree "$WORK/out"
# Modification times travel with the members as well.
stamps() { (cd "$1" && find . -type f -exec stat -c '%n %Y' {} + | sort); }
if [ "$(stamps samples/tree)" != "$(stamps "$WORK/out")" ]; then
  echo "modification times differ" >&2
  exit 1
fi
echo "extracted tree is identical to the source (bytes and modification times)"
