#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-2-Clause
# Fails when a tracked source, header, script or build file lacks the SPDX
# licence line in its first three lines. JSON, generated files, fuzz seeds,
# sample trees and test fixtures hold no comments and are left out.
# Usage: scripts/check-spdx.sh [SOURCE_DIR]
set -euo pipefail
cd "${1:-$(dirname "$0")/..}"
if ! git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  echo "check-spdx: not a git checkout, nothing to check"
  exit 0
fi
tag='SPDX-License-Identifier: BSD-2-Clause'
missing=0
while IFS= read -r -d '' f; do
  case "$f" in
    fuzz/corpus/*|samples/*|*/fixtures/*|*/node_modules/*|*.json) continue ;;
  esac
  case "$f" in
    *.c|*.cpp|*.h|*.h.in|*.sh|*.py|*.cmake|*.cmake.in|*.pc.in|*.map|*.js|*.mjs|*.ts|*.css|*.html \
    |*.[1-8]|*CMakeLists.txt|.ci/run|.gitignore|packaging/triggers) ;;
    *) continue ;;
  esac
  [ -f "$f" ] || continue
  if ! head -n 3 "$f" | grep -qF "$tag"; then
    echo "no SPDX line: $f"
    missing=1
  fi
done < <(git ls-files -z)
exit $missing
