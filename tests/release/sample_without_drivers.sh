#!/usr/bin/env bash
# The main job's sample session where no ODBC driver is registered at all
# (unixODBC reads an empty odbcinst.ini and odbc.ini): the SQLite built into
# ivlib.dll makes the shop database and reads it, while a driver's string
# finds no driver.
#   sample_without_drivers.sh KOLVSQL_EXE WINE_RUN SAMPLE_DIR
set -eu
kolvsql=$1 wine_run=$2 sample=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
: > "$work/odbcinst.ini"
: > "$work/odbc.ini"
export ODBCSYSINI=$work ODBCINSTINI=odbcinst.ini ODBCINI=$work/odbc.ini
connection="IVLIB_ENGINE=sqlite;Database=$work/shop.db"
"$wine_run" "$kolvsql" "$connection" -f "$sample/schema.sql" > /dev/null
"$wine_run" "$kolvsql" "$connection" -f "$sample/session.sql" > "$work/session.txt"
grep -q "Core memory, 4 KiB" "$work/session.txt" || { echo "FAIL: the session printed"; cat "$work/session.txt"; exit 1; }
if "$wine_run" "$kolvsql" "DRIVER={SQLite3};Database=$work/shop.db" "SELECT 1" > /dev/null 2> "$work/err"; then
    echo "FAIL: a driver was found, so this proves nothing"
    exit 1
fi
echo "sample_without_drivers: the session ran with no ODBC driver registered ($(wc -l < "$work/session.txt") lines)"
