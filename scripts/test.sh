#!/usr/bin/env bash
# Sets up a fresh Debian machine, builds everything with its tests and runs
# them under Wine.  CTest itself starts what they need (a throwaway PostgreSQL
# cluster on 127.0.0.1, a private Xvfb display) and stops it afterwards.
# Arguments go to ctest.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh --tests
cmake --preset mingw -DKOLV_BUILD_TESTS=ON
cmake --build --preset mingw
ctest --preset mingw "$@"
