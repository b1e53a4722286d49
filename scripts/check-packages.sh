#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-2-Clause
# Builds the Debian packages (scripts/package.sh), installs them with
# apt-get, runs the installed programs and man, and removes the packages.
# Usage: scripts/check-packages.sh [build-dir]   (default: build-deb)
set -euo pipefail
cd "$(dirname "$0")/.."

BUILD_DIR=${1:-build-deb}
SUDO=""
[ "$(id -u)" -ne 0 ] && SUDO=sudo
packages=(orba-tools liborbavfs1 liborbawrite1 liborba-dev)

scripts/package.sh "$BUILD_DIR"
compgen -G "$BUILD_DIR/orba-mount_*.deb" >/dev/null && packages+=(orba-mount)
for p in "${packages[@]}"; do
    if dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
        echo "check-packages: $p is installed already; not touching it" >&2
        exit 1
    fi
done
remove() { DEBIAN_FRONTEND=noninteractive $SUDO apt-get purge -y -qq "${packages[@]}" >/dev/null; }
trap remove EXIT
debs=()
deb_dir=$(realpath "$BUILD_DIR")
for p in "${packages[@]}"; do debs+=("$deb_dir/${p}_"*.deb); done
DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq "${debs[@]}" >/dev/null

version=$(sed -n 's/^project(orba VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
[ "$(/usr/bin/arcmake --version)" = "arcmake $version" ] || { echo "arcmake --version" >&2; exit 1; }
[ "$(/usr/bin/arcmerge --version)" = "arcmerge $version" ] || { echo "arcmerge --version" >&2; exit 1; }
[ "$(/usr/bin/tester --version)" = "tester $version" ] || { echo "tester --version" >&2; exit 1; }
[ "$(/usr/bin/arckey --version)" = "arckey $version" ] || { echo "arckey --version" >&2; exit 1; }
if [[ " ${packages[*]} " == *" orba-mount "* ]]; then
    [ "$(/usr/bin/arcmount --version)" = "arcmount $version" ] || { echo "arcmount --version" >&2; exit 1; }
    man -w arcmount >/dev/null
fi
for page in arcmake arcmerge tester arckey "5 orba"; do
    man -w $page >/dev/null
done
pkg-config --exists 'orbavfs >= 1.0' 'orbawrite >= 1.0'
for p in "${packages[@]}"; do
    grep -q '^License: BSD-2-Clause$' "/usr/share/doc/$p/copyright" || { echo "$p: copyright" >&2; exit 1; }
done

# The shipped examples build from the installed packages alone, as a user
# of liborba-dev builds them: pkg-config against the shared and the static
# libraries, and CMake's find_package.
work=$(mktemp -d)
trap 'rm -rf "$work"; remove' EXIT
cflags=(-std=c99 -Wall -Wextra -Werror)
for ex in read_member:orbavfs write_archive:orbawrite; do
    name=${ex%%:*} lib=${ex##*:}
    cc "${cflags[@]}" "examples/$name.c" -o "$work/$name-shared" $(pkg-config --cflags --libs $lib)
    cc "${cflags[@]}" "examples/$name.c" -o "$work/$name-static" \
       $(pkg-config --cflags $lib) -Wl,-Bstatic $(pkg-config --static --libs $lib) -Wl,-Bdynamic
done
cmake -S examples -B "$work/cmake" -G Ninja -DCMAKE_C_FLAGS="${cflags[*]}" >/dev/null
cmake --build "$work/cmake" >/dev/null
echo "check-packages: installed, ran arcmake/arcmerge/tester/arckey --version and man -w, built the examples, removing"
