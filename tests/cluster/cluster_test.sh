#!/usr/bin/env bash
# A host on a cluster when a node is lost: a table of event x moment, on a
# three-node Galera cluster and on a PostgreSQL primary with a synchronous
# standby.  The host is kolvsql (through kolv32.dll and ivlib.dll), fed one
# statement at a time through a pipe while the test kills, freezes and
# thaws nodes.  After each case, every row the host was told was committed
# is on every node left, and no row it was told failed is on any.
#   cluster_test.sh KOLVSQL_EXE WINE_RUN GALERA_DIR POSTGRES_DIR
set -u
kolvsql=$1 wine_run=$2 galera=$3 postgres=$4
scripts=$(cd "$(dirname "$0")/../../scripts" && pwd)
work=$(mktemp -d)
failures=0
sessions=()
trap 'for s in "${sessions[@]}"; do close "$s"; done; rm -rf "$work"' EXIT

fail() { echo "FAIL $case: $*"; failures=$((failures + 1)); }

# open NAME CONNECTION_FILE: a kolvsql session reading statements from a pipe.
# (Each session's process gets none of the other sessions' pipes, which
# would keep them from ever ending.)
open() {
    mkfifo "$work/$1.in"
    (
        for other in "${sessions[@]}"; do
            [ -f "$work/$other.fd" ] && eval "exec $(cat "$work/$other.fd")>&-"
        done
        exec "$wine_run" "$kolvsql" --connection-file "$2" --csv --no-header --no-bail -f - \
            < "$work/$1.in" > "$work/$1.out" 2> "$work/$1.err"
    ) &
    echo $! > "$work/$1.pid"
    exec {fd}> "$work/$1.in"
    echo "$fd" > "$work/$1.fd"
    sessions+=("$1")
}
send() { echo "$2" >&"$(cat "$work/$1.fd")"; }
close() {
    [ -f "$work/$1.fd" ] || return 0
    local fd
    fd=$(cat "$work/$1.fd")
    eval "exec $fd>&-"
    rm -f "$work/$1.fd"
    wait "$(cat "$work/$1.pid")" 2>/dev/null
}
# waits NAME STREAMS TEXT SECONDS: until the session's stdout (out), stderr
# (err) or either (out err) holds TEXT.
waits() {
    local deadline=$((SECONDS + $4)) stream
    while [ $SECONDS -le $deadline ]; do
        for stream in $2; do
            grep -qF -- "$3" "$work/$1.$stream" 2>/dev/null && return 0
        done
        sleep 0.2
    done
    fail "$1 never printed '$3' on std$2 within $4 s; it printed:"
    cat "$work/$1.out" "$work/$1.err"
    return 1
}
# step NAME SQL MARK [SECONDS]: sends SQL, then a marker, and waits for it
# (printed, or failing in its turn): the statement has ended, as it may with
# a failure.
step() {
    send "$1" "$2"
    send "$1" "SELECT '$3' AS mark;"
    waits "$1" "out err" "$3" "${4:-30}"
}

# told_lost NAME WHAT: the session was told the connection is lost (IVLIB_ERR_CONNECTION's text).
told_lost() {
    grep -qF "the connection to the server is lost" "$work/$1.err" || fail "$2 was not told the connection is lost"
}

# Rows told committed, and rows told failed, checked on each node given.
galera_rows() {  # galera_rows NODE: the ids in kolv.t, comma-separated
    mariadb --defaults-extra-file="$galera/node$1/client.cnf" -N -e "SELECT group_concat(id ORDER BY id) FROM t" 2>/dev/null
}
postgres_rows() {
    "$wine_run" "$kolvsql" --connection-file "$postgres/$1/connection" --tsv --no-header \
        "SELECT string_agg(id::text, ',' ORDER BY id) FROM t" 2>/dev/null | tr -d '\r'
}
expect_rows() {  # expect_rows KIND WANTED NODE...
    local kind=$1 wanted=$2
    shift 2
    for node in "$@"; do
        local rows
        rows=$("${kind}_rows" "$node")
        [ "$rows" = "$wanted" ] || fail "$kind node $node holds '$rows', not '$wanted'"
    done
}

# ---- Galera ------------------------------------------------------------------
galera() { "$scripts/galera-cluster.sh" "$@" "$galera" >/dev/null; }
mariadb --defaults-extra-file="$galera/node1/client.cnf" -e "DROP TABLE IF EXISTS t; CREATE TABLE t (id INT PRIMARY KEY)"
all=$galera/connection

# Before connecting, node 1 is... (event, the id written, the bound in seconds)
for row in "kill 1 15" "freeze 2 20"; do
    read -r event id bound <<< "$row"
    case="Galera, node 1 ${event} before connecting"
    galera "$event" 1
    start=$SECONDS
    open "g$id" "$all"
    step "g$id" "INSERT INTO t VALUES ($id);" "g${id}a" 30
    [ $((SECONDS - start)) -le "$bound" ] || fail "connecting past it took $((SECONDS - start)) s"
    close "g$id"
    expect_rows galera "$(seq -s, "$id")" 2 3
    galera rejoin 1
done
expect_rows galera 1,2 1

case="Galera, the node killed in a transaction"
open g3 "$all"
step g3 "INSERT INTO t VALUES (3);" g3a   # committed: autocommit
step g3 "BEGIN;" g3b
step g3 "INSERT INTO t VALUES (30);" g3c
galera kill 1
step g3 "COMMIT;" g3d 20
told_lost g3 COMMIT
close g3
expect_rows galera 1,2,3 2 3
galera rejoin 1
expect_rows galera 1,2,3 1

case="Galera, the node frozen at commit"
open g4 "$all"
step g4 "BEGIN;" g4a
step g4 "INSERT INTO t VALUES (40);" g4b
galera freeze 1
start=$SECONDS
step g4 "COMMIT;" g4c 30
[ $((SECONDS - start)) -le 15 ] || fail "COMMIT on a frozen node waited $((SECONDS - start)) s"
told_lost g4 COMMIT
close g4
galera rejoin 1
expect_rows galera 1,2,3 1 2 3

case="Galera, the node killed during a read"
mariadb --defaults-extra-file="$galera/node1/client.cnf" -e \
    "CREATE TABLE IF NOT EXISTS big (id INT PRIMARY KEY, pad CHAR(200)); INSERT IGNORE INTO big SELECT seq, 'x' FROM seq_1_to_200000"
open g5 "$all"
send g5 "SELECT id, pad FROM big ORDER BY id;"
waits g5 out ",x" 30
galera kill 1
step g5 "INSERT INTO t VALUES (50);" g5a 30
# The read either ends whole (the driver had it all) or is told the connection is lost; the insert after it is told so.
told_lost g5 "the statement after the loss"
close g5
expect_rows galera 1,2,3 2 3
galera rejoin 1

case="Galera, the same row written on two nodes"
mariadb --defaults-extra-file="$galera/node1/client.cnf" -e "DROP TABLE IF EXISTS v; CREATE TABLE v (id INT PRIMARY KEY, n INT); INSERT INTO v VALUES (1, 0)"
open a "$galera/node1/connection"
open b "$galera/node2/connection"
step a "BEGIN;" ca
step a "UPDATE v SET n = 1 WHERE id = 1;" cb
step b "UPDATE v SET n = 2 WHERE id = 1;" cc     # autocommit, on another node: certified first
step a "COMMIT;" cd
grep -qF "met another one on the cluster and was rolled back: run it again" "$work/a.err" ||
    fail "the losing COMMIT was not told to run the transaction again"
step a "BEGIN;" ce
step a "UPDATE v SET n = n + 10 WHERE id = 1;" cf
step a "COMMIT;" cg
step a "SELECT n FROM v;" ch
grep -qx $'12\r' "$work/a.out" || fail "the transaction run again did not see the other's write"
close a
close b

case="Galera, reads that see every commit"
sed 's/$/;IVLIB_SYNC_READS=1/' "$all" > "$work/sync"
chmod 600 "$work/sync"
open s "$work/sync"
step s "SELECT @@session.wsrep_sync_wait;" sa
grep -qx $'1\r' "$work/s.out" || fail "IVLIB_SYNC_READS=1 did not set wsrep_sync_wait"
close s

# ---- PostgreSQL: a primary and its synchronous standby --------------------------
pg() { "$scripts/postgres-standby.sh" "$@" "$postgres" >/dev/null; }
writer=$work/writer
sed 's/$/;IVLIB_WRITER=1/' "$postgres/connection" > "$writer"
chmod 600 "$writer"
"$wine_run" "$kolvsql" --connection-file "$postgres/primary/connection" "CREATE TABLE t (id INTEGER PRIMARY KEY)" >/dev/null

case="PostgreSQL, the standby passed over for a writer"
open p1 "$writer"
step p1 "INSERT INTO t VALUES (1);" p1a
step p1 "SELECT pg_is_in_recovery();" p1b
grep -qx $'0\r' "$work/p1.out" || fail "connected to a standby"
close p1

case="PostgreSQL, the primary killed in a transaction, the standby promoted"
open p2 "$writer"
step p2 "INSERT INTO t VALUES (2);" p2a
step p2 "BEGIN;" p2b
step p2 "INSERT INTO t VALUES (20);" p2c
pg kill
step p2 "COMMIT;" p2d 20
told_lost p2 COMMIT
close p2
start=$SECONDS
"$wine_run" "$kolvsql" --connection-file "$writer" "SELECT 1" > /dev/null 2> "$work/p3.err"
grep -qF "no node of IVLIB_NODES could be used" "$work/p3.err" || fail "with no writer left, the connect was not refused"
[ $((SECONDS - start)) -le 15 ] || fail "finding no writer took $((SECONDS - start)) s"
pg promote
open p3 "$writer"
step p3 "INSERT INTO t VALUES (3);" p3a
close p3
expect_rows postgres 1,2,3 standby

if [ "$failures" -ne 0 ]; then
    echo "cluster_test: $failures failed"
    exit 1
fi
echo "cluster_test: every case as wanted"
