#!/usr/bin/env bash
# A throwaway MariaDB server on 127.0.0.1 for the tests.
#   mariadb-server.sh start DIR   creates and starts it; then (each mode 600)
#                                 DIR/connection  its ODBC connection string
#                                 DIR/client.cnf  the same login for the mariadb
#                                                 client (--defaults-extra-file)
#   mariadb-server.sh stop DIR    stops it and removes DIR
# The data, socket and logs stay inside DIR (mode 700).  The password is made
# up for each server, reaches the server on standard input and lives only in
# those two files.  The login owns the database "kolv" (utf8mb4) and may
# create others named kolv_...; the server's root is reachable only by the
# Unix user who started it, through the socket.
set -euo pipefail
action=${1:?usage: mariadb-server.sh start|stop DIR}
dir=${2:?usage: mariadb-server.sh start|stop DIR}

# The server refuses to run as root: as root, run it as the mysql user.
owner=$(id -un)
[ "$(id -u)" -ne 0 ] || owner=mysql
as_owner() {
    if [ "$(id -u)" -eq 0 ]; then runuser -u mysql -- "$@"; else "$@"; fi
}
admin() { mariadb --no-defaults --socket="$dir/socket" --user="$(id -un)" "$@"; }

stop_server() {
    [ -s "$dir/pid" ] || return 0
    local pid
    pid=$(cat "$dir/pid")
    kill "$pid" 2>/dev/null || return 0
    for _ in $(seq 100); do
        kill -0 "$pid" 2>/dev/null || return 0
        sleep 0.1
    done
    kill -9 "$pid" 2>/dev/null || true
}

case "$action" in
start)
    stop_server 2>/dev/null || true
    rm -rf "$dir"
    mkdir -p "$dir/data" "$dir/tmp"
    chmod 700 "$dir"
    [ "$(id -u)" -ne 0 ] || chown -R mysql "$dir"
    # A temporary folder of its own: a server starting removes the #sql files
    # of the one it finds, which another server's may be.
    as_owner mariadb-install-db --no-defaults --datadir="$dir/data" --tmpdir="$dir/tmp" --user="$owner" \
        --auth-root-authentication-method=socket --skip-test-db >"$dir/install.log" 2>&1 ||
        { cat "$dir/install.log" >&2; exit 1; }
    port=$("$(dirname "$0")/free-port.sh")
    as_owner mariadbd --no-defaults --datadir="$dir/data" --tmpdir="$dir/tmp" --user="$owner" \
        --bind-address=127.0.0.1 --port="$port" --skip-name-resolve \
        --socket="$dir/socket" --pid-file="$dir/pid" --log-error="$dir/server.log" \
        --character-set-server=utf8mb4 --collation-server=utf8mb4_bin \
        --innodb-buffer-pool-size=64M --innodb-log-file-size=16M </dev/null >/dev/null 2>&1 &
    for _ in $(seq 300); do
        admin -e 'SELECT 1' >/dev/null 2>&1 && break
        kill -0 $! 2>/dev/null || break
        sleep 0.1
    done
    admin -e 'SELECT 1' >/dev/null 2>&1 ||
        { echo "mariadb-server: the server did not start:" >&2; tail -n 20 "$dir/server.log" >&2; exit 1; }
    password=$(head -c 18 /dev/urandom | base64 | tr -d '/+=')
    admin <<SQL
CREATE DATABASE kolv CHARACTER SET utf8mb4 COLLATE utf8mb4_bin;
CREATE USER 'kolv'@'127.0.0.1' IDENTIFIED BY '$password';
GRANT ALL PRIVILEGES ON kolv.* TO 'kolv'@'127.0.0.1';
GRANT ALL PRIVILEGES ON \`kolv\\_%\`.* TO 'kolv'@'127.0.0.1';
SQL
    (umask 077
     printf 'DRIVER={MariaDB Unicode};Server=127.0.0.1;Port=%s;Database=kolv;Uid=kolv;Pwd=%s\n' \
         "$port" "$password" > "$dir/connection"
     printf '[client]\nhost=127.0.0.1\nport=%s\nuser=kolv\npassword=%s\ndatabase=kolv\ndefault-character-set=utf8mb4\n' \
         "$port" "$password" > "$dir/client.cnf")
    echo "mariadb-server: started on 127.0.0.1:$port"
    ;;
stop)
    stop_server
    rm -rf "$dir"
    ;;
*)
    echo "usage: mariadb-server.sh start|stop DIR" >&2
    exit 2
    ;;
esac
