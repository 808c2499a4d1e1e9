#!/usr/bin/env bash
# kolvsql driven as a user drives it, case by case: what it prints, on which
# stream, and its exit status.
#   kolvsql_test.sh KOLVSQL_EXE WINE_RUN [BOX_BYSTANDER_EXE]
# With a display (KOLV_TEST_SERVICES_AND_DISPLAY), kolv32.dll's box really
# shows for a failing statement, and kolvsql must close it by itself, and
# no box of another program (box_bystander.c).
set -u
kolvsql=$1 wine_run=$2 bystander=${3:-}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# KOLVSQL_TEST_ENGINE=built-in: the SQLite file through the SQLite built
# into ivlib.dll rather than its ODBC driver.
db="DRIVER={SQLite3};Database=$work/shop.db"
[ "${KOLVSQL_TEST_ENGINE:-}" = built-in ] && db="IVLIB_ENGINE=sqlite;Database=$work/shop.db"
failures=0

# case NAME STATUS STDIN ARGS... : runs kolvsql (at most 60 s) and keeps
# its output in $work/out and $work/err.
case_() {
    name=$1 status=$2 input=$3
    shift 3
    printf '%s' "$input" > "$work/in"
    timeout 60 "$wine_run" "$kolvsql" "$@" < "$work/in" > "$work/out" 2> "$work/err"
    actual=$?
    if [ "$actual" != "$status" ]; then
        echo "FAIL $name: exit status $actual, wanted $status; stderr:"; cat "$work/err"
        failures=$((failures + 1))
        return 1
    fi
}
# out NAME TEXT / err NAME TEXT / no_err NAME TEXT: what the last case wrote.
out() {
    if [ "$(cat "$work/out")" != "$(printf '%b' "$2")" ]; then
        echo "FAIL $1: stdout is"; cat -A "$work/out"; echo "wanted"; printf '%b\n' "$2" | cat -A
        failures=$((failures + 1))
    fi
}
err() {
    if ! grep -qF -- "$2" "$work/err"; then
        echo "FAIL $1: stderr lacks '$2':"; cat "$work/err"
        failures=$((failures + 1))
    fi
}
no_err() {
    if grep -qF -- "$2" "$work/err"; then
        echo "FAIL $1: stderr shows '$2':"; cat "$work/err"
        failures=$((failures + 1))
    fi
}

case_ setup 0 "" "$db" "CREATE TABLE t (id INTEGER, name TEXT, note TEXT)" \
    "INSERT INTO t VALUES (1, 'Straße', 'plain'), (2, '', 'two
lines'), (3, NULL, 'a,\"b\"	c')"

# --- output modes: NULL apart from the empty text, awkward characters ----------
case_ table 0 "" "$db" "SELECT * FROM t ORDER BY id" --null '<null>'
out table 'id | name   | note\n---+--------+--------\n 1 | Straße | plain\n 2 |        | two    +\n   |        | lines\n 3 | <null> | a,"b"\tc\n(3 rows)'
case_ csv 0 "" --csv "$db" "SELECT * FROM t ORDER BY id"
out csv 'id,name,note\r\n1,Straße,plain\r\n2,"","two\nlines"\r\n3,,"a,""b""\tc"\r'
case_ tsv 0 "" "$db" --tsv --null '\N' "SELECT * FROM t ORDER BY id"
out tsv 'id\tname\tnote\n1\tStraße\tplain\n2\t\ttwo\\nlines\n3\t\\N\ta,"b"\\tc'
case_ json 0 "" "$db" "SELECT * FROM t ORDER BY id" --mode=json
out json '{"id":1,"name":"Straße","note":"plain"}\n{"id":2,"name":"","note":"two\\nlines"}\n{"id":3,"name":null,"note":"a,\\"b\\"\\tc"}'

# --- where statements come from --------------------------------------------------
printf "SELECT 'a;b' AS x; -- not; a statement\n/* nor; this */ SELECT \"id\" AS y FROM t WHERE id = 1" > "$work/script.sql"
for source in "-f $work/script.sql" "-f -" "-f /dev/stdin" "" ; do
    # shellcheck disable=SC2086
    case_ "input '$source'" 0 "$(cat "$work/script.sql")" "$db" --csv $source
    out "input '$source'" 'x\r\na;b\r\ny\r\n1\r'
done
case_ "several in one argument" 0 "" "$db" --csv "SELECT 1 AS a; SELECT 2 AS b"
out "several in one argument" 'a\r\n1\r\nb\r\n2\r'
case_ "-- ends the options" 0 "" --csv -- "$db" "SELECT -1 AS a"
out "-- ends the options" 'a\r\n-1\r'

# --- failures and exit status -----------------------------------------------------
case_ "bail" 1 "" "$db" --csv "SELECT 1 AS a" "SELEC 2" "SELECT 3 AS c"
out "bail" 'a\r\n1\r'
err "bail" "syntax error"
case_ "no-bail" 1 "" "$db" --csv --no-bail "SELECT 1 AS a" "SELEC 2" "SELECT 3 AS c"
out "no-bail" 'a\r\n1\r\nc\r\n3\r'
case_ "missing file" 1 "" "$db" -f "$work/none.sql"
err "missing file" "cannot open"
case_ "unknown option" 2 "" "$db" --tvs "SELECT 1"
err "unknown option" "unknown option --tvs"
case_ "no connection" 2 ""
case_ "bad connection" 1 "" "DRIVER={No Such Driver};Database=x" "SELECT 1"

# --- passwords ------------------------------------------------------------------------
case_ "password in a broken string" 1 "" "DRIVER={PostgreSQL ANSI;Server=127.0.0.1;Pwd=s3cret" "SELECT 1"
no_err "password in a broken string" "s3cret"
err "password in a broken string" "Pwd=***"
err "password in a broken string" "can be read by every local user"
printf '%s;PWD={x;y}\n' "$db" > "$work/private"
chmod 600 "$work/private"
case_ "connection file" 0 "" --connection-file "$work/private" --csv "SELECT 7 AS a"
out "connection file" 'a\r\n7\r'
chmod 644 "$work/private"
case_ "readable connection file" 1 "" -c "$work/private" "SELECT 7"
err "readable connection file" "may be read by others"
export KOLVSQL_CONNECTION=$db
case_ "connection from the environment" 0 "" --csv "SELECT 8 AS a"
out "connection from the environment" 'a\r\n8\r'
unset KOLVSQL_CONNECTION

# --- a database file by its name, whatever the name -----------------------------
# A file that is there is opened, as the first argument or in
# KOLVSQL_CONNECTION, by its full path or from its folder, though its name
# reads as a connection string, ends in a blank or a dot, or is a device's
# name to Windows; ';', '{' and '}' reach the library braced.
files=$work/files
mkdir "$files" "$files/dir=x.db" "$files/d=."
for file in 'a=b.db' 'x;y=1.db' 'c}=d}}.db' '{e=f}.db' 'Pwd=g;h}.db' 'Database=i.db' ' j=k.db' 'plain.db' \
    'name.db.' 'name.db ' 'con.db' 'nul.db' 'l=m.db.' 'n=o.db ' 'con.p=q.db' 'd=./r=s.db.'; do
    sqlite3 "$files/$file" "CREATE TABLE f (name TEXT); INSERT INTO f VALUES ('$file')"
    for how in argument environment folder; do
        label="the file '$file' by $how"
        case $how in
            argument) case_ "$label" 0 "" "$files/$file" --csv "SELECT name FROM f" ;;
            environment) KOLVSQL_CONNECTION=$files/$file case_ "$label" 0 "" --csv "SELECT name FROM f" ;;
            folder) cd "$files" && case_ "$label" 0 "" "$file" --csv "SELECT name FROM f"; cd - > /dev/null ;;
        esac
        out "$label" "name\r\n$file\r"
        no_err "$label" "can be read by every local user"
    done
done
for stray in 'name.db' 'l=m.db' 'n=o.db' 'd='; do
    [ -e "$files/$stray" ] && { echo "FAIL '$stray' was made beside the file of that name and more"; failures=$((failures + 1)); }
done
# What is not a file stays as it was: a connection string when it holds
# '=' (nothing made), else a SQLite file made there.
for row in "argument|1|$files/none=x.db" "environment|1|$files/none=x.db" "argument|1|$files/dir=x.db" \
    "argument|0|$files/new.db" "environment|0|$files/new-env.db"; do
    IFS='|' read -r how wanted path <<< "$row"
    label="'$path' by $how"
    if [ "$how" = argument ]; then
        case_ "$label" "$wanted" "" "$path" "SELECT 1"
    else
        KOLVSQL_CONNECTION=$path case_ "$label" "$wanted" "" "SELECT 1"
    fi
    if [ "$wanted" = 0 ]; then
        [ -f "$path" ] || { echo "FAIL $label: no file made"; failures=$((failures + 1)); }
    elif [ ! -d "$path" ] && [ -e "$path" ]; then
        echo "FAIL $label: a file was made"; failures=$((failures + 1))
    fi
done

# --- what users reach for: headers, the expanded form, files, arguments --------------
case_ "--no-header" 0 "" "$db" --no-header "SELECT id, name FROM t WHERE id = 1"
out "--no-header" '1 | Straße'
case_ ".headers off" 0 "" "$db" ".mode csv" ".headers off" "SELECT id FROM t WHERE id < 3 ORDER BY id"
out ".headers off" '1\r\n2\r'
case_ "--line" 0 "" "$db" --line --null NULL "SELECT id, name, note FROM t WHERE id >= 2 ORDER BY id"
out "--line" '-[ RECORD 1 ]---\nid   | 2\nname | \nnote | two\n     | lines\n-[ RECORD 2 ]-\nid   | 3\nname | NULL\nnote | a,"b"\tc'
# --version: kolvsql's and each DLL's version record; with a connection the
# driver's and the database's as the driver names them.
case_ "--version" 0 "" --version
grep -q '^kolvsql [0-9]*\.[0-9]*\.[0-9]*$' "$work/out" && grep -qx 'kolv32.dll 3.0.0.0' "$work/out" &&
    grep -q '^ivlib.dll [0-9.]*$' "$work/out" || { echo "FAIL --version: $(cat "$work/out")"; failures=$((failures + 1)); }
case_ "--version with a connection" 0 "" --version "$db"
grep -q '^driver .' "$work/out" && grep -q '^database SQLite [0-9]' "$work/out" ||
    { echo "FAIL --version with a connection: $(cat "$work/out")"; failures=$((failures + 1)); }
# psql's commands beside the dot-commands, from the one table; .schema alone
# lists every table's columns.
case_ "psql's commands" 0 "" "$db" --csv '\dt t' '\d t' '\x' 'SELECT 1 AS a' '\x' 'SELECT 2 AS b' '\q' 'SELECT 3'
# COLUMN_SIZE: the ODBC driver's catalog says 9 and 0, the built-in engine
# the widths that a result's columns of these types have (10, 65536).
sizes='9 0'
[ "${KOLVSQL_TEST_ENGINE:-}" = built-in ] && sizes='10 65536'
read -r integer_size text_size <<< "$sizes"
out "psql's commands" 'TABLE_NAME,TABLE_TYPE\r\nt,TABLE\r\nCOLUMN_NAME,TYPE_NAME,COLUMN_SIZE,IS_NULLABLE\r\nid,INTEGER,'"$integer_size"',YES\r\nname,TEXT,'"$text_size"',YES\r\nnote,TEXT,'"$text_size"',YES\r\nExpanded display is on.\n\n-[ RECORD 1 ]-\na | 1\nExpanded display is off.\nb\r\n2\r'
case_ ".schema of every table" 0 "" "DRIVER={SQLite3};Database=$work/two.db" --csv "CREATE TABLE t (id INTEGER)" \
    "CREATE TABLE u (k TEXT)" ".schema"
grep -qx 'TABLE t' "$work/out" && grep -qx 'TABLE u' "$work/out" && grep -q '^k,TEXT' "$work/out" ||
    { echo "FAIL .schema of every table:"; cat -A "$work/out"; failures=$((failures + 1)); }
case_ "a dot-command argument" 0 "" "$db" --csv .tables
out "a dot-command argument" 'TABLE_NAME,TABLE_TYPE\r\nt,TABLE\r'
case_ ".once and .output" 0 "" "$db" --csv ".once $work/once.csv" "SELECT 1 AS a" "SELECT 2 AS b" \
    ".output $work/all.csv" "SELECT 3 AS c" "SELECT 4 AS d" ".output" "SELECT 5 AS e"
out ".once and .output" 'b\r\n2\r\ne\r\n5\r'
[ "$(cat "$work/once.csv")" = "$(printf 'a\r\n1\r')" ] && [ "$(cat "$work/all.csv")" = "$(printf 'c\r\n3\r\nd\r\n4\r')" ] ||
    { echo "FAIL .once and .output: the files hold"; cat -A "$work/once.csv" "$work/all.csv"; failures=$((failures + 1)); }
case_ ".output to no folder" 1 "" "$db" ".output $work/none/x.csv"
err ".output to no folder" "cannot write $work/none/x.csv"
# Input that never ends is refused, not run out of memory or stack: a script
# that reads itself, a line without end.
printf '.read %s/loop.sql\n' "$work" > "$work/loop.sql"
case_ ".read of itself" 1 "" "$db" ".read $work/loop.sql"
err ".read of itself" "files read within files go 16 deep"
case_ ".read of an endless line" 1 "" "$db" ".read /dev/zero"
err ".read of an endless line" "/dev/zero:1: a line longer than 64 MiB; the rest of the file is not read"

# What cannot be written (a full device) fails the statement or command: the
# reason, and exit status 1.
for written in ".output /dev/full|SELECT 1 AS a" ".once /dev/full|SELECT 1 AS a" ".output /dev/full|.tables"; do
    case_ "$written" 1 "" "$db" "${written%|*}" "${written#*|}"
    err "$written" "cannot write the results"
done

# Widths in the columns a terminal shows: wide characters count two, combining
# marks none.
case_ "display widths" 0 "" "$db" \
    "SELECT CASE id WHEN 1 THEN '漢字' WHEN 2 THEN 'e'||char(769) ELSE 'ｱｲ' END AS w, id AS n FROM t ORDER BY id"
out "display widths" 'w    | n\n-----+--\n漢字 | 1\ne\xcc\x81    | 2\nｱｲ   | 3\n(3 rows)'

# Nobody reads any more (head): the rest of the result is not read.
start=$SECONDS
timeout 120 "$wine_run" "$kolvsql" "$db" --csv \
    "WITH RECURSIVE c(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM c WHERE i < 1000000000) SELECT i FROM c" \
    2> "$work/err" | head -2 > "$work/out"
status=${PIPESTATUS[0]}
[ "$status" = 0 ] && [ "$(cat "$work/out")" = "$(printf 'i\r\n1\r')" ] && [ ! -s "$work/err" ] ||
    { echo "FAIL head: status $status after $((SECONDS - start)) s, output"; cat -A "$work/out" "$work/err"; failures=$((failures + 1)); }

# The library's own keys leave the string; one it does not know is refused.
case_ "a key of the library's" 0 "" "$db;IVLIB_TIMEOUT=3;IVLIB_RETRIES=1" --csv "SELECT 1 AS a"
out "a key of the library's" 'a\r\n1\r'
case_ "a key the library does not know" 1 "" "$db;IVLIB_TIMEOT=3" "SELECT 1"
err "a key the library does not know" "IVLIB_TIMEOT is not a key of ivlib's"
case_ "a value it does not take" 1 "" "$db;IVLIB_TIMEOUT=soon" "SELECT 1"
err "a value it does not take" "IVLIB_TIMEOUT=soon is not a value it takes"

# --- a session at the prompt ----------------------------------------------------------
session=".mode csv
.nullvalue NULL
SELECT NULL AS a, '' AS b;
SELEC 1;
SELECT 2
AS c;
.tables t%
.quit
SELECT 3;
"
case_ "interactive" 1 "$session" -i "$db"
out "interactive" 'kolvsql> kolvsql> kolvsql> a,b\r\nNULL,""\r\nkolvsql> kolvsql>    ...> c\r\n2\r\nkolvsql> TABLE_NAME,TABLE_TYPE\r\nt,TABLE\r\nkolvsql> '
err "interactive" "syntax error"

# On SQLite, numbers from expressions stand right as a column's do; a text
# that is not all numbers stays left.
case_ "numbers of expressions" 0 "" "$db" "SELECT id * id * 7 AS sq, id * 2.5 AS d, '12' || 'a' AS t FROM t ORDER BY id LIMIT 2"
out "numbers of expressions" 'sq | d   | t\n---+-----+----\n 7 | 2.5 | 12a\n28 | 5.0 | 12a\n(2 rows)'

# .import: CSV as RFC 4180 has it into a new table (the first record names
# its columns) and into one that exists (--skip 1 leaves the header out);
# all or nothing.
printf 'name,note\r\nAda,"says ""hi"", twice"\r\nGrace,"two\nlines"\r\n\\back,\r\n' > "$work/people.csv"
imports="DRIVER={SQLite3};Database=$work/imports.db"
case_ ".import into a new table" 0 "" "$imports" --csv ".import $work/people.csv people" \
    "SELECT name, note FROM people ORDER BY rowid"
out ".import into a new table" 'name,note\r\nAda,"says ""hi"", twice"\r\nGrace,"two\nlines"\r\n\\back,""\r'
case_ ".import into a table that exists" 0 "" "$imports" --csv ".import --skip 1 $work/people.csv people" \
    "SELECT count(*) AS n FROM people"
out ".import into a table that exists" 'n\r\n6\r'
printf 'name,note\nEdsger,ok\nBarbara\n' > "$work/short.csv"
case_ ".import of a record that does not fit" 1 "" "$imports" ".import --skip 1 $work/short.csv people"
err ".import of a record that does not fit" "short.csv:3: 1 values, where people has 2 columns; nothing was imported"
case_ ".import of a record that does not fit" 1 "" "$imports" ".import $work/short.csv fresh"
case_ "nothing of either was imported" 0 "" "$imports" --csv "SELECT count(*) AS n FROM people" ".tables fresh"
out "nothing of either was imported" 'n\r\n6\r\nTABLE_NAME,TABLE_TYPE\r'

# .dump: SQL that makes the tables again with their rows, on the same kind of
# database; a round trip (dump, drop, load, dump) gives the same SQL.  On
# SQLite every table; on the servers CTest starts, a table of this test's.
sqlite3 "$work/dumped.db" "CREATE TABLE items (id INTEGER NOT NULL, name VARCHAR(40), price NUMERIC(8,2), note TEXT, data BLOB);
    INSERT INTO items VALUES (1, 'it''s', 2.5, 'two
lines \\ b', X'00FF41'), (2, NULL, NULL, NULL, NULL);
    CREATE TABLE \"odd \"\"name\" (x TEXT); INSERT INTO \"odd \"\"name\" VALUES ('y');"
round_trip() {  # NAME CONNECTION [TABLE]: dump, drop what was dumped, load, dump again
    case_ "$1: .dump" 0 "" "$2" ".dump${3:+ $3}" && cp "$work/out" "$work/first.sql"
    if [ -n "${3:-}" ]; then case_ "$1: drop" 0 "" "$2" "DROP TABLE $3"; else rm -f "$work/dumped.db"; fi
    case_ "$1: load" 0 "" "$2" -f "$work/first.sql"
    case_ "$1: .dump again" 0 "" "$2" ".dump${3:+ $3}"
    cmp -s "$work/first.sql" "$work/out" ||
        { echo "FAIL $1: the round trip changed the dump:"; diff "$work/first.sql" "$work/out"; failures=$((failures + 1)); }
    grep -qF "two" "$work/first.sql" || { echo "FAIL $1: no rows dumped"; cat "$work/first.sql"; failures=$((failures + 1)); }
}
round_trip "SQLite" "DRIVER={SQLite3};Database=$work/dumped.db"
services=${KOLV_TEST_SERVICES_AND_DISPLAY:-}
for server in postgres mariadb; do
    [ -n "$services" ] && [ -s "$services/$server/connection" ] || continue
    table=kolvsql_dump_$$
    connection=$(cat "$services/$server/connection")
    blob=$([ $server = postgres ] && echo "bytea" || echo "BLOB")
    case_ "$server: the table" 0 "" "$connection" "DROP TABLE IF EXISTS $table" \
        "CREATE TABLE $table (id INTEGER NOT NULL, name VARCHAR(40), price DECIMAL(8,2), note TEXT, data $blob)" \
        "INSERT INTO $table VALUES (1, 'it''s', 2.5, 'two
lines', NULL), (2, NULL, NULL, NULL, NULL)"
    round_trip "$server" "$connection" "$table"
    case_ "$server: drop" 0 "" "$connection" "DROP TABLE $table"
done

# The prompt shows a transaction the host's SQL opened, as psql's does.
case_ "a transaction in the prompt" 0 "BEGIN;
SELECT 1 AS one;
COMMIT;
" -i --csv "$db"
out "a transaction in the prompt" 'kolvsql> kolvsql*> one\r\n1\r\nkolvsql*> kolvsql> '

# kolvsql presses OK on kolv32.dll's boxes alone, and never waits for one,
# while another program's boxes come and go.
if [ -n "$bystander" ] && [ -n "${KOLV_TEST_SERVICES_AND_DISPLAY:-}" ]; then
    "$wine_run" "$bystander" "Z:$work/bystander-shown" "Z:$work/bystander-done" &
    bystanding=$!
    for _ in $(seq 600); do [ -e "$work/bystander-shown" ] && break; sleep 0.1; done
    case_ "boxes beside another program's" 1 "$(for i in $(seq 12); do echo "SELEC $i;"; done)" --no-bail "$db"
    [ "$(grep -c 'syntax error' "$work/err")" = 12 ] || { echo "FAIL boxes beside another program's: not every statement ran"; failures=$((failures + 1)); }
    touch "$work/bystander-done"
    if ! wait "$bystanding"; then
        echo "FAIL boxes beside another program's: kolvsql pressed OK on the other program's box"
        failures=$((failures + 1))
    fi
fi

if [ "$failures" -ne 0 ]; then
    echo "kolvsql_test: $failures failed"
    exit 1
fi
echo "kolvsql_test: every case as wanted"
