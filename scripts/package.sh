#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-2-Clause
# Builds the Debian packages (orba-tools, liborbavfs1, liborbawrite1,
# liborba-dev, and orba-mount when arcmount is built) with CPack, from a Release build with Debian's hardening
# flags, and checks them with lintian.
# Usage: scripts/package.sh [build-dir]   (default: build-deb)
# The packages are left in the build folder; their paths are printed last.
set -euo pipefail
cd "$(dirname "$0")/.."

BUILD_DIR=${1:-build-deb}
export DEB_BUILD_MAINT_OPTIONS=hardening=+all
cmake --preset release -B "$BUILD_DIR" -DORBA_PACKAGE_DEB=ON -DCMAKE_INSTALL_PREFIX=/usr \
      -DCMAKE_C_FLAGS="$(dpkg-buildflags --get CFLAGS) $(dpkg-buildflags --get CPPFLAGS)" \
      -DCMAKE_CXX_FLAGS="$(dpkg-buildflags --get CXXFLAGS) $(dpkg-buildflags --get CPPFLAGS)" \
      -DCMAKE_EXE_LINKER_FLAGS="$(dpkg-buildflags --get LDFLAGS)" \
      -DCMAKE_SHARED_LINKER_FLAGS="$(dpkg-buildflags --get LDFLAGS)" >/dev/null
cmake --build "$BUILD_DIR" -j "$(nproc)"
rm -f "$BUILD_DIR"/*.deb
(cd "$BUILD_DIR" && cpack -G DEB >/dev/null)

debs=("$BUILD_DIR"/*.deb)
# Errors fail the build; warnings are shown.
lintian --fail-on error --no-tag-display-limit "${debs[@]}"
printf '%s\n' "${debs[@]}"
