#!/usr/bin/env bash
# A throwaway MariaDB Galera cluster of three nodes on 127.0.0.1, for the tests.
#   galera-cluster.sh start DIR     creates the nodes and starts them (node 1
#                                   founds the cluster, 2 and 3 join by rsync);
#                                   then, each mode 600:
#                                     DIR/connection       the ODBC string with all
#                                                          three nodes (IVLIB_NODES)
#                                     DIR/nodeN/connection one node's string
#                                     DIR/nodeN/client.cnf its login for the mariadb client
#   galera-cluster.sh kill N DIR    ends node N at once (SIGKILL), as a crash does
#   galera-cluster.sh freeze N DIR  stops node N answering (SIGSTOP), as a hung
#   galera-cluster.sh thaw N DIR    machine or a cut network does; thaw goes on
#   galera-cluster.sh rejoin N DIR  starts node N again; it catches up and rejoins
#   galera-cluster.sh stop DIR      stops every node and removes DIR
# Each node has free ports of its own for SQL, group communication,
# incremental and full state transfer, and short failure timers, so that a
# lost node is noticed in seconds.  The data, sockets and logs stay inside
# DIR (mode 700); the password is made up for the cluster and lives only in
# those files.  The login owns the database "kolv".
set -euo pipefail
usage="usage: galera-cluster.sh start|stop DIR | kill|freeze|thaw|rejoin N DIR"
action=${1:?$usage}
case $action in
start|stop) dir=${2:?$usage} ;;
*) node=${2:?$usage} dir=${3:?$usage} ;;
esac
here=$(cd "$(dirname "$0")" && pwd)
nodes=3
provider=/usr/lib/galera/libgalera_smm.so

owner=$(id -un)
[ "$(id -u)" -ne 0 ] || owner=mysql
# setpriv runs the server in its own place (runuser would stay as its
# parent, and stop itself when the server is frozen, never to reap it).
as_owner() {
    if [ "$(id -u)" -eq 0 ]; then setpriv --reuid=mysql --regid=mysql --init-groups -- "$@"; else "$@"; fi
}
admin() { mariadb --no-defaults --socket="$dir/node$1/socket" --user="$(id -un)" "${@:2}"; }

# run_node N [--wsrep-new-cluster]: starts node N in the background.
run_node() {
    local n=$1 d=$dir/node$1 i
    shift
    # shellcheck disable=SC1090
    . "$d/ports"
    local peers=
    for i in $(seq $nodes); do
        peers+="${peers:+,}127.0.0.1:$(sed -n 's/^group=//p' "$dir/node$i/ports")"
    done
    as_owner mariadbd --no-defaults --datadir="$d/data" --tmpdir="$d/tmp" --user="$owner" \
        --bind-address=127.0.0.1 --port="$sql" --skip-name-resolve \
        --socket="$d/socket" --pid-file="$d/pid" --log-error="$d/server.log" \
        --character-set-server=utf8mb4 --collation-server=utf8mb4_bin \
        --innodb-buffer-pool-size=32M --innodb-log-file-size=16M \
        --binlog-format=ROW --default-storage-engine=InnoDB --innodb-autoinc-lock-mode=2 \
        --wsrep-on=ON --wsrep-provider="$provider" --wsrep-cluster-name=kolv \
        --wsrep-cluster-address="gcomm://$peers" --wsrep-node-name="node$n" \
        --wsrep-node-address=127.0.0.1 --wsrep-sst-method=rsync \
        --wsrep-sst-receive-address="127.0.0.1:$sst" \
        --wsrep-provider-options="gmcast.listen_addr=tcp://127.0.0.1:$group;ist.recv_addr=127.0.0.1:$ist;evs.keepalive_period=PT0.5S;evs.suspect_timeout=PT2S;evs.inactive_timeout=PT3S;evs.install_timeout=PT3S;gmcast.peer_timeout=PT2S;pc.wait_prim_timeout=PT5S" \
        "$@" </dev/null >/dev/null 2>&1 &
}

# wait_ready N: until node N is synced with the cluster and takes SQL.
wait_ready() {
    for _ in $(seq 600); do
        [ "$(admin "$1" -N -e "SHOW STATUS LIKE 'wsrep_ready'" 2>/dev/null | cut -f2)" = ON ] &&
            [ "$(admin "$1" -N -e "SHOW STATUS LIKE 'wsrep_local_state_comment'" 2>/dev/null | cut -f2)" = Synced ] &&
            return 0
        sleep 0.1
    done
    echo "galera-cluster: node $1 did not join:" >&2
    tail -n 30 "$dir/node$1/server.log" >&2
    return 1
}

signal() {
    local pid
    pid=$(cat "$dir/node$1/pid" 2>/dev/null) || return 0
    kill "-$2" "$pid" 2>/dev/null || true
}

stop_all() {
    [ -d "$dir" ] || return 0
    for i in $(seq $nodes); do
        signal "$i" CONT
        signal "$i" KILL
    done
    for i in $(seq $nodes); do
        local pid
        pid=$(cat "$dir/node$i/pid" 2>/dev/null) || continue
        for _ in $(seq 100); do
            kill -0 "$pid" 2>/dev/null || break
            sleep 0.1
        done
    done
}

case $action in
start)
    stop_all
    rm -rf "$dir"
    mkdir -p "$dir"
    chmod 700 "$dir"
    for i in $(seq $nodes); do
        mkdir -p "$dir/node$i/data" "$dir/node$i/tmp"  # a temporary folder of its own (see mariadb-server.sh)
        {
            for name in sql group ist sst; do
                port=$("$here/free-port.sh")
                while grep -rqs "=$port\$" "$dir"/node*/ports; do port=$("$here/free-port.sh"); done
                echo "$name=$port"
            done
        } > "$dir/node$i/ports.new"
        mv "$dir/node$i/ports.new" "$dir/node$i/ports"
    done
    [ "$(id -u)" -ne 0 ] || chown -R mysql "$dir"
    for i in $(seq $nodes); do
        as_owner mariadb-install-db --no-defaults --datadir="$dir/node$i/data" --tmpdir="$dir/node$i/tmp" --user="$owner" \
            --auth-root-authentication-method=socket --skip-test-db >"$dir/node$i/install.log" 2>&1 ||
            { cat "$dir/node$i/install.log" >&2; exit 1; }
    done
    run_node 1 --wsrep-new-cluster
    wait_ready 1
    password=$(head -c 18 /dev/urandom | base64 | tr -d '/+=')
    admin 1 <<SQL
CREATE DATABASE kolv CHARACTER SET utf8mb4 COLLATE utf8mb4_bin;
CREATE USER 'kolv'@'127.0.0.1' IDENTIFIED BY '$password';
GRANT ALL PRIVILEGES ON kolv.* TO 'kolv'@'127.0.0.1';
GRANT ALL PRIVILEGES ON \`kolv\\_%\`.* TO 'kolv'@'127.0.0.1';
SQL
    for i in $(seq 2 $nodes); do
        run_node "$i"
        wait_ready "$i"
    done
    list=
    for i in $(seq $nodes); do
        sql=$(sed -n 's/^sql=//p' "$dir/node$i/ports")
        list+="${list:+,}127.0.0.1:$sql"
        (umask 077
         printf 'DRIVER={MariaDB Unicode};Server=127.0.0.1;Port=%s;Database=kolv;Uid=kolv;Pwd=%s\n' \
             "$sql" "$password" > "$dir/node$i/connection"
         printf '[client]\nhost=127.0.0.1\nport=%s\nuser=kolv\npassword=%s\ndatabase=kolv\n' \
             "$sql" "$password" > "$dir/node$i/client.cnf")
    done
    (umask 077
     printf 'DRIVER={MariaDB Unicode};IVLIB_NODES={%s};Database=kolv;Uid=kolv;Pwd=%s\n' \
         "$list" "$password" > "$dir/connection")
    echo "galera-cluster: $nodes nodes on 127.0.0.1: $list"
    ;;
kill) signal "$node" CONT; signal "$node" KILL ;;
freeze) signal "$node" STOP ;;
thaw) signal "$node" CONT ;;
rejoin)
    # Killed before it runs again: a frozen node never finishes what it had
    # been sent (a COMMIT its client has given up on).
    signal "$node" KILL
    signal "$node" CONT
    sleep 0.5
    run_node "$node"
    wait_ready "$node"
    ;;
stop)
    stop_all
    rm -rf "$dir"
    ;;
*)
    echo "$usage" >&2
    exit 2
    ;;
esac
