#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-2-Clause
# Installs a build into a temporary prefix and proves the installed package
# works as a user would use it: both examples built with find_package and
# with pkg-config, against the static and the shared libraries, run on an
# archive arcmake made; a program that links both libraries, each way, gets
# no duplicate symbol; the shared libraries export exactly their headers.
# Usage: scripts/check-install.sh [build-dir]   (default: build)
set -euo pipefail
cd "$(dirname "$0")/.."
SRC=$PWD
BUILD_DIR=$(realpath "${1:-build}")
CC=${CC:-cc}

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix
cmake --install "$BUILD_DIR" --prefix "$prefix" >/dev/null
libdir=$(dirname "$(find "$prefix" -name liborbavfs.so -print -quit)")
export PKG_CONFIG_PATH=$libdir/pkgconfig
export LD_LIBRARY_PATH=$libdir

fail() { echo "check-install: $*" >&2; exit 1; }

# No internal header is installed.
headers=$(cd "$prefix/include" && find . -type f | sort | tr '\n' ' ')
[ "$headers" = "./orba/orbavfs.h ./orba/orbawrite.h ./orba/version.h " ] ||
    fail "installed headers: $headers"
for lib in orbavfs orbawrite; do
    scripts/check-exports.sh shared "$prefix/include/orba/$lib.h" "$libdir/lib$lib.so" >/dev/null
done

# The examples, four ways each.
cflags=(-std=c99 -Wall -Wextra -Werror)
for kind in static shared; do
    shared=OFF; [ $kind = shared ] && shared=ON
    cmake -S examples -B "$work/cmake-$kind" -G Ninja -DCMAKE_PREFIX_PATH="$prefix" \
          -DBUILD_SHARED_LIBS=$shared -DCMAKE_C_FLAGS="${cflags[*]}" >/dev/null
    cmake --build "$work/cmake-$kind" >/dev/null
    mkdir -p "$work/pc-$kind"
    for ex in read_member:orbavfs write_archive:orbawrite; do
        name=${ex%%:*} lib=${ex##*:}
        if [ $kind = shared ]; then
            # The one-line build of the README.
            $CC "${cflags[@]}" "examples/$name.c" -o "$work/pc-$kind/$name" \
                $(pkg-config --cflags --libs $lib)
        else
            $CC "${cflags[@]}" "examples/$name.c" -o "$work/pc-$kind/$name" \
                $(pkg-config --cflags $lib) -Wl,-Bstatic $(pkg-config --static --libs $lib) -Wl,-Bdynamic
        fi
    done
done
for kind in static shared; do
    for dir in cmake-$kind pc-$kind; do
        ldd "$work/$dir/read_member" | grep -q liborbavfs.so && have=shared || have=static
        [ $have = $kind ] || fail "$dir/read_member links the $have library"
    done
done

# Both libraries in one program: every object of both static libraries
# (a duplicate definition fails the link), and both shared libraries (no
# name exported by both).
$CC "${cflags[@]}" examples/write_archive.c -o "$work/both-static" $(pkg-config --cflags orbawrite) \
    -L"$libdir" -Wl,--whole-archive -Wl,-Bstatic -lorbavfs -lorbawrite -lorbashared \
    -Wl,--no-whole-archive -lstdc++ -Wl,-Bdynamic
$CC "${cflags[@]}" examples/write_archive.c -o "$work/both-shared" \
    $(pkg-config --cflags --libs orbavfs orbawrite) -Wl,--no-as-needed
common=$(comm -12 <(nm -D --defined-only "$libdir/liborbavfs.so" | awk '{print $3}' | sed 's/@.*//' | sort) \
                  <(nm -D --defined-only "$libdir/liborbawrite.so" | awk '{print $3}' | sed 's/@.*//' | sort))
[ -z "$common" ] || fail "exported by both shared libraries: $common"

# Run them: an archive from arcmake, read back; an archive from the writer
# example, tested by tester and read back.
data=$work/data
mkdir -p "$data/src/sub"
printf 'hello, archive\n' > "$data/src/hello.txt"
seq 1 30000 > "$data/src/sub/numbers.txt"
keytext=$(cd "$data" && "$prefix/bin/arcmake" -k new -k print -o made.orba src 2>/dev/null |
          sed -n 's/^private key: //p')
[ ${#keytext} -eq 45 ] || fail "no key text from arcmake -k print"
"$prefix/bin/arckey" range "$data/made.orba" >/dev/null || fail "arckey range refused arcmake's archive"
expect_numbers=$(head -c 70100 "$data/src/sub/numbers.txt" | tail -c +101)
for prog in "$work"/{cmake,pc}-{static,shared}/read_member; do
    out=$("$prog" "$data/made.orba" hello.txt)
    [ "$out" = "hello, archive" ] || fail "$prog: read \"$out\""
    out=$("$prog" "$data/made.orba" sub/numbers.txt 100 70000)
    [ "$out" = "$expect_numbers" ] || fail "$prog: wrong bytes from sub/numbers.txt"
    "$prog" "$data/made.orba" nothing.txt 2>/dev/null && fail "$prog: found a missing member"
done
for prog in "$work"/{cmake,pc}-{static,shared}/write_archive "$work"/both-{static,shared}; do
    rm -f "$data/written.orba"
    (cd "$data/src" && "$prog" "$data/written.orba" "$keytext" hello.txt sub/numbers.txt)
    "$prefix/bin/tester" -t -q -i "$data/written.orba" >/dev/null || fail "$prog: tester -t refused its archive"
    out=$("$work/pc-shared/read_member" "$data/written.orba" sub/numbers.txt 100 70000)
    [ "$out" = "$expect_numbers" ] || fail "$prog: wrong bytes read back"
done
# The Python package, as installed: it finds the installed libraries by
# itself and reads arcmake's archive.
pkg=$(find "$prefix" -path '*/orba/__init__.py' -print -quit)
if [ -n "$pkg" ]; then
    out=$(PYTHONPATH=$(dirname "$(dirname "$pkg")") LD_LIBRARY_PATH= /usr/bin/python3 -c '
import sys, orba
with orba.open(sys.argv[1]) as a:
    sys.stdout.write(a.read("hello.txt").decode())' "$data/made.orba")
    [ "$out" = "hello, archive" ] || fail "the installed Python package read \"$out\""
    lic=$(PYTHONPATH=$(dirname "$(dirname "$pkg")") /usr/bin/python3 -c '
from importlib import metadata
print(metadata.metadata("orba")["License"])')
    [ "$lic" = "BSD-2-Clause" ] || fail "the installed Python package declares licence \"$lic\""
fi
echo "check-install: installed package, examples, Python package and exports OK"
