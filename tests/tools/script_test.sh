#!/usr/bin/env bash
# Scripts that must never run other than what they say: each case is a
# script kolvsql runs against a table t of the ids 1, 2, 3; what is then in t
# (read by the sqlite3 shell, or psql), the exit status and the message on
# stderr are checked.
#   script_test.sh KOLVSQL_EXE WINE_RUN [POSTGRES_CONNECTION_FILE [MARIADB_CONNECTION_FILE]]
set -u
kolvsql=$1 wine_run=$2 postgres=${3:-} mariadb=${4:-}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
B=$'\xEF\xBB\xBF' N=$'\x01'  # a byte-order mark; N stands for a NUL byte (bash strings hold none)

# check NAME EXIT IDS STDERR SCRIPT: SCRIPT (N for NUL) as a file, kolvsql -f
# on SQLite; IDS: the ids in t afterwards, comma-separated.
check() {
    local name=$1 status=$2 ids=$3 message=$4
    rm -f "$work/t.db"
    sqlite3 "$work/t.db" "CREATE TABLE t (id INTEGER); INSERT INTO t VALUES (1), (2), (3);"
    printf '%s' "$5" | tr '\001' '\000' > "$work/script.sql"
    timeout 60 "$wine_run" "$kolvsql" "DRIVER={SQLite3};Database=$work/t.db" -f "$work/script.sql" \
        > "$work/out" 2> "$work/err"
    report "$name" "$?" "$status" "$(sqlite3 "$work/t.db" "SELECT group_concat(id) FROM (SELECT id FROM t ORDER BY id)")" \
        "$ids" "$message"
}
report() {
    local name=$1 actual=$2 status=$3 left=$4 ids=$5 message=$6
    local said=yes
    if [ -n "$message" ]; then grep -qF -- "$message" "$work/err" || said=no; else [ ! -s "$work/err" ] || said=no; fi
    if [ "$actual" != "$status" ] || [ "$left" != "$ids" ] || [ $said = no ]; then
        echo "FAIL $name: exit $actual (wanted $status), t holds '$left' (wanted '$ids'), stderr:"
        cat "$work/err"; echo "(wanted: $message)"
        failures=$((failures + 1))
    fi
}

# name                       exit ids       stderr                                   script
check "NUL in a statement"      1 "1,2,3"   "script.sql:1: a NUL byte on line 1"     "DELETE FROM t${N} WHERE id = 2;"
check "NUL in the next one"     1 "1,2,3,4" "script.sql:2: a NUL byte on line 2"     $'INSERT INTO t VALUES (4);\n'"${N}INSERT INTO t VALUES (5);"
check "NUL in a dot-command"    1 "1,2,3"   "script.sql:1: a NUL byte in a dot-command" ".tables${N}"$'\nDELETE FROM t;'
check "a byte-order mark"       0 "1,2,3,4,5" ""                                     "${B}INSERT INTO t VALUES (4);"$'\n'"${B}INSERT INTO t VALUES (5);"
check "mark before a command"   0 "1,2,3"   ""                                       $'SELECT 1;\n'"${B}.tables"
check "unclosed comment"        1 "1,2,3,4" "the /* opened on line 2 is never closed" $'INSERT INTO t VALUES (4);\n/* INSERT INTO t VALUES (5);\nDELETE FROM t;'
check "unclosed quote"          1 "1,2,3"   "the ' opened on line 1 is never closed" "DELETE FROM t WHERE id = 'x;"
check "unclosed backtick"       1 "1,2,3"   "the \` opened on line 2 is never closed" $'\nDELETE FROM `t;'
# SQLite's driver takes one statement at a time and refuses these whole (on
# MariaDB, below, a backtick name runs): the driver is shown the statement
# unsplit.
check "backticks"               1 "1,2,3"   '  INSERT INTO t SELECT 4 AS `a;b`'     'INSERT INTO t SELECT 4 AS `a;b`; DELETE FROM t;'
check "brackets"                1 "1,2,3"   '  INSERT INTO t SELECT 4 AS [a;b]'     'INSERT INTO t SELECT 4 AS [a;b]; DELETE FROM t;'
check "the last needs no ;"     0 "1,2,3,4" ""                                       'INSERT INTO t VALUES (4) -- done'
check "a failing statement"     1 "1,2,3"   "script.sql:3: [HY000] [SQLite]near \"SELEC\": syntax error" $'-- one\n\nSELEC 1;\nDELETE FROM t;'
grep -qF -- "  SELEC 1" "$work/err" || { echo "FAIL the failing statement's line is not shown"; failures=$((failures + 1)); }
check "a transaction rolled back" 0 "1,2,3,5" ""  $'BEGIN;\nDELETE FROM t;\nROLLBACK;\nBEGIN;\nINSERT INTO t VALUES (5);\nCOMMIT;'

# The same transaction on the servers: BEGIN holds until ROLLBACK (psqlODBC
# committed each statement after a BEGIN that it prepared on the server).
for server in "$postgres" "$mariadb"; do
    [ -n "$server" ] || continue
    printf '%s\n' "DROP TABLE IF EXISTS script_tx;" "CREATE TABLE script_tx (id INTEGER);" "INSERT INTO script_tx VALUES (1);" \
        "BEGIN;" "DELETE FROM script_tx;" "INSERT INTO script_tx VALUES (2);" "ROLLBACK;" \
        "BEGIN;" "INSERT INTO script_tx VALUES (3);" "COMMIT;" "SELECT count(*), sum(id) FROM script_tx;" > "$work/tx.sql"
    timeout 60 "$wine_run" "$kolvsql" --connection-file "$server" --csv --no-header -f "$work/tx.sql" > "$work/out" 2> "$work/err"
    report "a transaction on $(basename "$(dirname "$server")")" "$?" 0 "$(tail -n 1 "$work/out" | tr -d '\r')" "2,4" ""
done

# Ctrl-C (SIGINT, as a terminal sends it) during a long statement: it stops,
# nothing after it runs, and the exit status says so.
rm -f "$work/t.db"
sqlite3 "$work/t.db" "CREATE TABLE t (id INTEGER); INSERT INTO t VALUES (1), (2), (3);"
printf '%s\n' "WITH RECURSIVE c(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM c WHERE i < 1000000000) SELECT count(*) FROM c;" \
    "DELETE FROM t;" > "$work/long.sql"
"$wine_run" "$kolvsql" "DRIVER={SQLite3};Database=$work/t.db" -f "$work/long.sql" > "$work/out" 2> "$work/err" &
running=$!
sleep 3
kill -INT "$running"
wait "$running"
report "Ctrl-C in a script" "$?" 130 "$(sqlite3 "$work/t.db" "SELECT group_concat(id) FROM t")" "1,2,3" "interrupted"

# PostgreSQL's dollar quotes hold semicolons; $1 is no quote.
if [ -n "$postgres" ]; then
    cat > "$work/dollar.sql" <<'SQL'
DROP TABLE IF EXISTS script_test;
CREATE TABLE script_test (id INTEGER);
CREATE FUNCTION pg_temp.add_id(n INTEGER) RETURNS VOID AS $$ INSERT INTO script_test VALUES (n); $$ LANGUAGE SQL;
SELECT pg_temp.add_id(1);
DO $body$ BEGIN INSERT INTO script_test VALUES (2); INSERT INTO script_test VALUES (3); END $body$;
SELECT $tag$;$tag$ AS semicolon;
SQL
    timeout 60 "$wine_run" "$kolvsql" --connection-file "$postgres" --csv -f "$work/dollar.sql" > "$work/out" 2> "$work/err"
    status=$?
    left=$(timeout 60 "$wine_run" "$kolvsql" --connection-file "$postgres" --tsv --no-header \
           "SELECT string_agg(id::text, ',' ORDER BY id) FROM script_test" | tr -d '\r')
    report "dollar quotes" "$status" 0 "$left" "1,2,3" ""
    grep -qx $'semicolon\r' "$work/out" && grep -qx $';\r' "$work/out" ||
        { echo "FAIL \$tag\$;\$tag\$ is not one value:"; cat "$work/out"; failures=$((failures + 1)); }
fi

if [ -n "$mariadb" ]; then
    printf 'SELECT 1 AS `a;b`;\nSELECT 2 AS `c`;\n' > "$work/backtick.sql"
    timeout 60 "$wine_run" "$kolvsql" --connection-file "$mariadb" --csv -f "$work/backtick.sql" > "$work/out" 2> "$work/err"
    report "backticks on MariaDB" "$?" 0 "$(tr -d '\r' < "$work/out" | paste -sd' ')" "a;b 1 c 2" ""
fi

if [ "$failures" -ne 0 ]; then
    echo "script_test: $failures failed"
    exit 1
fi
echo "script_test: every script as wanted"
