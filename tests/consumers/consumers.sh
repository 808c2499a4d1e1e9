#!/bin/sh
# Builds host.c from the release zip alone, the way someone who takes the
# release and links in the MSVC style would (clang for the MSVC ABI, lld-link,
# kolv32.lib and ivlib.lib, no C runtime), and runs it under Wine against the
# zip's DLLs; the zip's pkg-config files must name the folder of both DLLs.
#   consumers.sh ZIP WORK_DIR
# KOLV_CONSUMER_CONNECTION names the database; the host must print
# "kolv32 <version>: hello from a host".  (The zip's example host, built with
# its Makefile and with CMake, is the quick start's test.)
set -eu
zip=$1 work=$2
here=$(cd "$(dirname "$0")" && pwd)
source_dir=$(cd "$here/../.." && pwd)

rm -rf "$work"
mkdir -p "$work/bin"
unzip -q "$zip" -d "$work"
release=$(echo "$work"/kolv32-*-win32)
version=$(sed -n 's/^#define KOLV32_VERSION  *"\(.*\)"$/\1/p' "$release/include/kolv32.h")
for pc in kolv32 ivlib; do
    bindir=$(PKG_CONFIG_PATH="$release/lib/pkgconfig" pkg-config --variable=bindir "$pc")
    [ -f "$bindir/kolv32.dll" ] && [ -f "$bindir/ivlib.dll" ] ||
        { echo "$pc.pc: bindir $bindir holds no kolv32.dll and ivlib.dll" >&2; exit 1; }
done

clang --target=i686-pc-windows-msvc -O2 -ffreestanding -fno-builtin -Wall -Werror \
      -I"$release/include" -c "$here/host.c" -o "$work/host.obj"
llvm-dlltool -m i386 -k -d "$here/kernel32.def" -l "$work/kernel32.lib"
lld-link /nologo /subsystem:console /entry:main /nodefaultlib /out:"$work/bin/host.exe" \
         "$work/host.obj" "$release/lib/kolv32.lib" "$release/lib/ivlib.lib" "$work/kernel32.lib"
cp "$release/bin/kolv32.dll" "$release/bin/ivlib.dll" "$work/bin/"
host=$work/bin/host.exe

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
