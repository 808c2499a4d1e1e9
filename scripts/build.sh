#!/usr/bin/env bash
# The main job: sets up a fresh Debian machine, builds kolv32.dll, ivlib.dll
# and kolvsql (without the tests, in build-release/), installs them into
# dist/, makes the release zip, builds the sample SQLite database from
# sample/schema.sql and runs the sample session through kolvsql, on the
# SQLite built into ivlib.dll: no ODBC driver is needed.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
cmake --preset release
cmake --build --preset release
rm -rf dist
cmake --install build-release
cmake --build --preset release --target package
echo "installed into $(pwd)/dist: $(cd dist && echo *)"
echo "release: $(cat build-release/package/SHA256SUMS)"

mkdir -p build-release/sample
database=$(pwd)/build-release/sample/shop.db
rm -f "$database"
connection="IVLIB_ENGINE=sqlite;Database=$database"
kolvsql() { cmake/wine-run.sh dist/bin/kolvsql.exe "$@"; }
kolvsql "$connection" -f sample/schema.sql >/dev/null
echo "sample database: $database"
echo
kolvsql "$connection" -f sample/session.sql
