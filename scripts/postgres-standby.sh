#!/usr/bin/env bash
# A throwaway PostgreSQL primary with a streaming standby on 127.0.0.1, for
# the tests.
#   postgres-standby.sh start DIR    creates both and starts them; then, each mode 600:
#                                      DIR/connection          the ODBC string with both
#                                                              (IVLIB_NODES, primary first)
#                                      DIR/{primary,standby}/connection  one server's
#   postgres-standby.sh kill DIR     ends the primary at once (SIGKILL), as a crash does
#   postgres-standby.sh promote DIR  makes the standby a primary
#   postgres-standby.sh stop DIR     stops both and removes DIR
# The standby is a pg_basebackup -R -X stream copy, replicated synchronously:
# a commit the primary has reported is on the standby.  The password is made
# up for the pair and lives only in those files.
set -euo pipefail
usage="usage: postgres-standby.sh start|kill|promote|stop DIR"
action=${1:?$usage}
dir=$(realpath -m "${2:?$usage}")
here=$(cd "$(dirname "$0")" && pwd)
bin=$(ls -d /usr/lib/postgresql/*/bin | sort -V | tail -n 1)

as_owner() {  # from /, which the postgres user may enter
    if [ "$(id -u)" -eq 0 ]; then (cd / && runuser -u postgres -- "$@"); else "$@"; fi
}
server() {  # server NAME PORT: starts the server whose data is DIR/NAME/data
    as_owner "$bin/pg_ctl" -D "$dir/$1/data" -l "$dir/$1/server.log" -w \
        -o "-c listen_addresses=127.0.0.1 -c port=$2 -c unix_socket_directories=$dir/$1" start >/dev/null
}
string() {  # string PORT...: the ODBC string for these servers
    local driver="DRIVER={PostgreSQL Unicode};Database=postgres;Uid=kolv;Pwd=$password"
    if [ $# -eq 1 ]; then
        printf '%s;Server=127.0.0.1;Port=%s\n' "$driver" "$1"
    else
        printf '%s;IVLIB_NODES={127.0.0.1:%s,127.0.0.1:%s}\n' "$driver" "$1" "$2"
    fi
}

case $action in
start)
    "$0" stop "$dir"
    mkdir -p "$dir/primary" "$dir/standby"
    chmod 700 "$dir" "$dir/primary" "$dir/standby"
    [ "$(id -u)" -ne 0 ] || chown -R postgres "$dir"
    password=$(head -c 18 /dev/urandom | base64 | tr -d '/+=')
    (umask 077; printf '%s\n' "$password" > "$dir/password")
    [ "$(id -u)" -ne 0 ] || chown postgres "$dir/password"
    as_owner "$bin/initdb" -D "$dir/primary/data" -U kolv --pwfile="$dir/password" \
        --auth-host=scram-sha-256 --auth-local=scram-sha-256 >/dev/null
    echo "host replication kolv 127.0.0.1/32 scram-sha-256" >> "$dir/primary/data/pg_hba.conf"
    # Synchronous: a commit the primary reports is on the standby too.
    echo "synchronous_standby_names = '*'" >> "$dir/primary/data/postgresql.conf"
    primary=$("$here/free-port.sh")
    standby=$("$here/free-port.sh")
    while [ "$standby" = "$primary" ]; do standby=$("$here/free-port.sh"); done
    server primary "$primary"
    (umask 077; printf '127.0.0.1:%s:*:kolv:%s\n' "$primary" "$password" > "$dir/pgpass")
    [ "$(id -u)" -ne 0 ] || chown postgres "$dir/pgpass"
    as_owner env PGPASSFILE="$dir/pgpass" "$bin/pg_basebackup" -h 127.0.0.1 -p "$primary" -U kolv \
        -D "$dir/standby/data" -R -X stream >/dev/null
    # Promoted, the standby has no standby of its own to wait for.
    sed -i '/^synchronous_standby_names/d' "$dir/standby/data/postgresql.conf"
    server standby "$standby"
    rm -f "$dir/password" "$dir/pgpass"
    (umask 077
     string "$primary" "$standby" > "$dir/connection"
     string "$primary" > "$dir/primary/connection"
     string "$standby" > "$dir/standby/connection")
    echo "$primary" > "$dir/primary/port"
    echo "$standby" > "$dir/standby/port"
    echo "postgres-standby: primary on 127.0.0.1:$primary, standby on 127.0.0.1:$standby"
    ;;
kill)
    # Every process of it at once, as a crash does: a backend left alone would
    # still commit a transaction sent it before it notices.
    if pid=$(head -n 1 "$dir/primary/data/postmaster.pid" 2>/dev/null); then
        kill -STOP "$pid" 2>/dev/null || true
        pkill -KILL -P "$pid" 2>/dev/null || true
        kill -KILL "$pid" 2>/dev/null || true
    fi
    ;;
promote)
    as_owner "$bin/pg_ctl" -D "$dir/standby/data" -w promote >/dev/null
    ;;
stop)
    for name in primary standby; do
        [ -d "$dir/$name/data" ] && as_owner "$bin/pg_ctl" -D "$dir/$name/data" -m immediate -w stop >/dev/null 2>&1 || true
    done
    rm -rf "$dir"
    ;;
*)
    echo "$usage" >&2
    exit 2
    ;;
esac
