#!/usr/bin/env bash
# Builds and runs the read benchmark: 100,000 records of 4 columns as text,
# through kolv32.dll and ivlib.dll against direct ODBC on the same driver, on
# one SQLite file, or with --mariadb on a throwaway MariaDB server.
#   scripts/bench.sh [--mariadb] [RECORDS] [ROUNDS]
set -euo pipefail
cd "$(dirname "$0")/.."
server=
if [ "${1:-}" = --mariadb ]; then
    shift
    server=$(pwd)/build/bench/mariadb
fi
scripts/install-deps.sh ${server:+--tests}
cmake --preset mingw
cmake --build --preset mingw --target read_bench
mkdir -p build/bench
if [ -z "$server" ]; then
    exec cmake/wine-run.sh build/bin/read_bench.exe "$(pwd)/build/bench/bench.db" "$@"
fi
scripts/mariadb-server.sh start "$server" >/dev/null
trap 'scripts/mariadb-server.sh stop "$server"' EXIT
KOLV_BENCH_CONNECTION=$(cat "$server/connection") cmake/wine-run.sh build/bin/read_bench.exe - "$@"
