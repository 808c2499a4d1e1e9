#!/bin/sh
# Builds host.c against a release installed from BUILD_DIR, the way someone
# who takes the release would, and runs it under Wine against the real DLLs:
#   consumers.sh cmake BUILD_DIR WORK_DIR TOOLCHAIN   a CMake project: find_package(kolv32),
#                                                     kolv32::kolv32, kolv32::ivlib
#   consumers.sh msvc  BUILD_DIR WORK_DIR             clang for the MSVC ABI and lld-link,
#                                                     with kolv32.lib and ivlib.lib
# KOLV_CONSUMER_CONNECTION names the database; the host must print
# "kolv32 <version>: hello from a host".
set -eu
kind=$1 build=$2 work=$3
here=$(cd "$(dirname "$0")" && pwd)
source_dir=$(cd "$here/../.." && pwd)

rm -rf "$work"
mkdir -p "$work"
release=$work/release
cmake --install "$build" --prefix "$release" >/dev/null
version=$(sed -n 's/^#define KOLV32_VERSION  *"\(.*\)"$/\1/p' "$release/include/kolv32.h")
# pkg-config names the folder of both DLLs.
for pc in kolv32 ivlib; do
    bindir=$(PKG_CONFIG_PATH="$release/lib/pkgconfig" pkg-config --variable=bindir "$pc")
    [ -f "$bindir/kolv32.dll" ] && [ -f "$bindir/ivlib.dll" ] ||
        { echo "$pc.pc: bindir $bindir holds no kolv32.dll and ivlib.dll" >&2; exit 1; }
done

case $kind in
cmake)
    # A cross-build finds packages only under its root path, so the package
    # is named by its folder.
    cmake -S "$here/cmake_package" -B "$work/build" -DCMAKE_TOOLCHAIN_FILE="$4" \
          -Dkolv32_DIR="$release/lib/cmake/kolv32" >/dev/null
    cmake --build "$work/build" >/dev/null
    host=$work/build/consumer.exe
    ;;
msvc)
    mkdir -p "$work/bin"
    clang --target=i686-pc-windows-msvc -O2 -ffreestanding -fno-builtin -Wall -Werror \
          -I"$release/include" -c "$here/host.c" -o "$work/host.obj"
    llvm-dlltool -m i386 -k -d "$here/kernel32.def" -l "$work/kernel32.lib"
    lld-link /nologo /subsystem:console /entry:main /nodefaultlib /out:"$work/bin/host.exe" \
             "$work/host.obj" "$release/lib/kolv32.lib" "$release/lib/ivlib.lib" "$work/kernel32.lib"
    cp "$release/bin/kolv32.dll" "$release/bin/ivlib.dll" "$work/bin/"
    host=$work/bin/host.exe
    ;;
*)
    echo "usage: $0 cmake|msvc BUILD_DIR WORK_DIR [TOOLCHAIN]" >&2
    exit 2
    ;;
esac

# The import libraries bind by name: each import from the two DLLs has one
# (objdump shows an import by ordinal as "<none>").
imports=$(i686-w64-mingw32-objdump -p "$host" |
          awk '/DLL Name:/ { ours = /KOLV32\.dll|ivlib\.dll/; next } ours && NF == 3 && /^\t/ { print $3 }')
[ -n "$imports" ] || { echo "no imports from KOLV32.dll or ivlib.dll" >&2; exit 1; }
if echo "$imports" | grep -qx '<none>'; then
    echo "imports by ordinal:" >&2
    i686-w64-mingw32-objdump -p "$host" >&2
    exit 1
fi

expected="kolv32 $version: hello from a host"
printed=$("$source_dir/cmake/wine-run.sh" "$host" | tr -d '\r')
echo "$printed"
[ "$printed" = "$expected" ] || { echo "expected: $expected" >&2; exit 1; }
