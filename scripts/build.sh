#!/usr/bin/env bash
# The main job: sets up a fresh Debian machine, builds kolv32.dll, ivlib.dll
# and kolvsql, installs them into dist/, builds the sample SQLite database from
# sample/schema.sql and runs the sample session through kolvsql.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
cmake --preset mingw -DKOLV_BUILD_TESTS=OFF
cmake --build --preset mingw
cmake --install build
echo "installed into $(pwd)/dist: $(cd dist && echo *)"

mkdir -p build/sample
database=$(pwd)/build/sample/shop.db
rm -f "$database"
connection="DRIVER={SQLite3};Database=$database"
kolvsql() { cmake/wine-run.sh dist/kolvsql.exe "$@"; }
kolvsql "$connection" -f sample/schema.sql >/dev/null
echo "sample database: $database"
echo
kolvsql "$connection" -f sample/session.sql
