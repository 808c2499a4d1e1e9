#!/usr/bin/env bash
# Builds and runs the read benchmark: 100,000 records of 4 columns as text,
# through kolv32.dll and ivlib.dll against direct ODBC, on one SQLite file.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
cmake --preset mingw
cmake --build --preset mingw --target read_bench
mkdir -p build/bench
exec cmake/wine-run.sh build/bin/read_bench.exe "$(pwd)/build/bench/bench.db" "$@"
