#!/usr/bin/env bash
# Installs what building and testing kolv32.dll needs on a Debian 12 machine:
# the i686 mingw-w64 toolchain, 32-bit Wine, Xvfb, CMake and GoogleTest's sources.
# Quick when everything is already there. Run as root or with sudo available.
set -euo pipefail

need=(cmake make g++-mingw-w64-i686-posix binutils-mingw-w64-i686 googletest
      wine wine32:i386 xvfb x11-utils)

sudo_cmd=()
if [ "$(id -u)" -ne 0 ]; then sudo_cmd=(sudo); fi

missing=()
for pkg in "${need[@]}"; do
  dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed' || missing+=("$pkg")
done

if [ ${#missing[@]} -gt 0 ]; then
  echo "installing: ${missing[*]}"
  if ! dpkg --print-foreign-architectures | grep -qx i386; then
    "${sudo_cmd[@]}" dpkg --add-architecture i386
  fi
  "${sudo_cmd[@]}" apt-get update -q
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
fi
