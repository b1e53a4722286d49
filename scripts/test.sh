#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-2-Clause
# Installs what is missing, builds everything and runs every test.
# Usage: scripts/test.sh [build-dir]   (default: build)
# ORBA_PRESET names the configure preset (CMakePresets.json; default dev:
# RelWithDebInfo, warnings as errors); ORBA_CMAKE_ARGS adds configure
# arguments, ORBA_CTEST_ARGS ctest arguments (-LE slow leaves the slow test out).
set -euo pipefail
cd "$(dirname "$0")/.."

BUILD_DIR=${1:-build}
PACKAGES=(cmake ninja-build g++ clang libclang-rt-dev libgtest-dev libgmock-dev libbenchmark-dev libssl-dev
          xz-utils gzip zstd zip unzip libfuse3-dev fuse3 pkg-config groff-base man-db dpkg-dev file
          lintian jq python3 python3-pytest emscripten nodejs chromium)
# npm comes with some builds of nodejs; Debian's own nodejs needs Debian's npm.
command -v npm >/dev/null 2>&1 || PACKAGES+=(npm)

scripts/install-packages.sh "${PACKAGES[@]}"

cmake --preset "${ORBA_PRESET:-dev}" -B "$BUILD_DIR" ${ORBA_CMAKE_ARGS:-}
cmake --build "$BUILD_DIR" -j "$(nproc)"
ctest --test-dir "$BUILD_DIR" --output-on-failure -j "$(nproc)" ${ORBA_CTEST_ARGS:-}

# The reader in the browser and in Node (web/): WebAssembly build, the
# package's tests and the viewer's in headless Chromium, against the
# arcmake just built.
BIN_DIR=$(cd "$BUILD_DIR" && pwd)/bin
(cd web && npm install --no-audit --no-fund && npm run build && ORBA_BIN="$BIN_DIR" npm test)
