#!/usr/bin/env bash
# Installs what building, running and testing kolv32.dll needs on a Debian 12
# machine: the i686 mingw-w64 toolchain (with gcc-mingw-w64-i686 and unzip,
# which the release's quick start names), llvm-dlltool (the import libraries
# for MSVC-style linkers), Python (the release zip), 32-bit Wine, Xvfb, CMake,
# GoogleTest's sources, unixODBC (i386), and with --tests the SQLite ODBC
# driver (i386), Clang and lld (the second compiler, the MSVC-style host), the
# PostgreSQL server with both of its i386 ODBC drivers, the MariaDB server
# with Galera and rsync (the clusters' tests) and its i386 ODBC driver, the
# sqlite3 shell, pkg-config (the consumers'
# test), tmux (the prompt's test, at a real terminal) and the locales whose
# code pages the text tests run in.
# Quick when everything is already there.  Run as root or with sudo.
set -euo pipefail

need=(cmake make unzip gcc-mingw-w64-i686 g++-mingw-w64-i686-posix g++-mingw-w64-i686-win32 binutils-mingw-w64-i686
      llvm python3 googletest wine wine32:i386 xvfb libodbc2:i386 unixodbc)
tests=no
[ "${1:-}" = --tests ] && tests=yes
if [ $tests = yes ]; then
    need+=(libsqliteodbc:i386 postgresql odbc-postgresql:i386 libpq5:i386 mariadb-server galera-4 rsync odbc-mariadb:i386 sqlite3 locales clang lld
           pkgconf tmux)
fi
# Wine takes a process's ANSI code page from the locale it starts in.
test_locales=(de_DE ru_RU pl_PL ja_JP)

sudo_cmd=()
if [ "$(id -u)" -ne 0 ]; then sudo_cmd=(sudo); fi

installed() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q 'install ok installed'; }

make_locales() {
    [ $tests = yes ] || return 0
    local have
    have=$(locale -a 2>/dev/null)
    for name in "${test_locales[@]}"; do
        grep -qx "$name.utf8" <<< "$have" || "${sudo_cmd[@]}" localedef -i "$name" -f UTF-8 "$name.UTF-8"
    done
}

missing=()
for pkg in "${need[@]}"; do
    installed "$pkg" || missing+=("$pkg")
done
if [ ${#missing[@]} -eq 0 ]; then
    make_locales
    exit 0
fi

echo "installing: ${missing[*]}"
if ! dpkg --print-foreign-architectures | grep -qx i386; then
    "${sudo_cmd[@]}" dpkg --add-architecture i386
fi
"${sudo_cmd[@]}" apt-get update -q
apt_install() { DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -q --no-install-recommends "$@"; }

# The server first, so that libpq5:i386 can be pinned to the version of the
# amd64 libpq5 it brought: a different one would make apt upgrade the server.
if [ $tests = yes ] && ! installed postgresql; then
    apt_install postgresql
fi
pinned=()
for pkg in "${missing[@]}"; do
    case "$pkg" in
        postgresql) ;;
        libpq5:i386) pinned+=("libpq5:i386=$(dpkg-query -W -f='${Version}' libpq5)") ;;
        *) pinned+=("$pkg") ;;
    esac
done
[ ${#pinned[@]} -eq 0 ] || apt_install "${pinned[@]}"
make_locales
