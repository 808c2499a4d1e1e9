#!/usr/bin/env bash
# The main job: sets up a fresh Debian machine, builds kolv32.dll and installs
# it, with its header, .def and import library, into dist/.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
cmake --preset mingw -DKOLV_BUILD_TESTS=OFF
cmake --build --preset mingw
cmake --install build
echo "installed into $(pwd)/dist:"
ls -l dist
