#!/usr/bin/env bash
# A throwaway PostgreSQL cluster on 127.0.0.1 (and ::1) for the tests.
#   postgres-cluster.sh start DIR   creates and starts it; DIR/connection then
#                                   holds its ODBC connection string (mode 600)
#   postgres-cluster.sh stop DIR    stops it and removes DIR
# The password is made up for each cluster and lives only in DIR.
set -euo pipefail
action=${1:?usage: postgres-cluster.sh start|stop DIR}
dir=${2:?usage: postgres-cluster.sh start|stop DIR}
bin=$(ls -d /usr/lib/postgresql/*/bin | sort -V | tail -n 1)

# The server refuses to run as root: as root, run it as the postgres user.
as_owner() {
    if [ "$(id -u)" -eq 0 ]; then runuser -u postgres -- "$@"; else "$@"; fi
}

case "$action" in
start)
    rm -rf "$dir"
    mkdir -p "$dir/data"
    chmod 700 "$dir"
    [ "$(id -u)" -ne 0 ] || chown -R postgres "$dir"
    password=$(head -c 18 /dev/urandom | base64 | tr -d '/+=')
    (umask 077; printf '%s\n' "$password" > "$dir/password")
    [ "$(id -u)" -ne 0 ] || chown postgres "$dir/password"
    as_owner "$bin/initdb" -D "$dir/data" -U kolv --pwfile="$dir/password" \
        --auth-host=scram-sha-256 --auth-local=scram-sha-256 >/dev/null
    port=$("$(dirname "$0")/free-port.sh")
    as_owner "$bin/pg_ctl" -D "$dir/data" -l "$dir/server.log" -w \
        -o "-c listen_addresses=127.0.0.1,::1 -c port=$port -c unix_socket_directories=$dir -c max_prepared_transactions=8" start >/dev/null
    (umask 077; printf 'DRIVER={PostgreSQL ANSI};Server=127.0.0.1;Port=%s;Database=postgres;Uid=kolv;Pwd=%s\n' \
        "$port" "$password" > "$dir/connection")
    rm -f "$dir/password"
    echo "postgres-cluster: started on 127.0.0.1:$port"
    ;;
stop)
    if [ -d "$dir/data" ]; then
        as_owner "$bin/pg_ctl" -D "$dir/data" -m fast -w stop >/dev/null 2>&1 || true
    fi
    rm -rf "$dir"
    ;;
*)
    echo "usage: postgres-cluster.sh start|stop DIR" >&2
    exit 2
    ;;
esac
