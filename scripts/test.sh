#!/usr/bin/env bash
# Sets up a fresh Debian machine, then builds everything with its tests and
# runs them under Wine, once built by GCC (build/) and once by Clang
# (build-clang/).  CTest itself starts what they need (throwaway PostgreSQL and
# MariaDB servers on 127.0.0.1, a private Xvfb display) and stops it
# afterwards.  Arguments go to both ctest runs.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh --tests
for compiler in mingw clang; do
    echo "=== $compiler"
    cmake --preset $compiler
    cmake --build --preset $compiler
    ctest --preset $compiler "$@"
done
