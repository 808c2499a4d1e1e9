#!/usr/bin/env bash
# Writes on a cluster against writes on one server: N single-row INSERTs,
# each committed on its own, as whole processes under Wine: through
# kolv32.dll (kolvsql, a statement at a time) on one MariaDB server and on a
# three-node Galera cluster given as IVLIB_NODES, and through direct ODBC
# (benchmarks/odbc_writer.cpp) on the same server and on the cluster's first
# node.  Throwaway servers on 127.0.0.1; the order turns every round, and
# the medians are printed in records per second.
#   benchmarks/cluster_bench.sh [ROUNDS] [RECORDS]
set -euo pipefail
cd "$(dirname "$0")/.."
rounds=${1:-3} records=${2:-2000}
scripts/install-deps.sh --tests
cmake --preset mingw >/dev/null
cmake --build --preset mingw --target kolvsql odbc_writer >/dev/null
work=$(pwd)/build/bench/cluster
rm -rf "$work"
mkdir -p "$work"
trap 'scripts/galera-cluster.sh stop "$work/galera"; scripts/mariadb-server.sh stop "$work/single"' EXIT
scripts/galera-cluster.sh start "$work/galera" >/dev/null
scripts/mariadb-server.sh start "$work/single" >/dev/null
wine_run=$(pwd)/cmake/wine-run.sh
kolvsql=$(pwd)/build/bin/kolvsql.exe
writer=$(pwd)/build/bin/odbc_writer.exe

for i in $(seq "$records"); do echo "INSERT INTO w VALUES ($i, 'a record written');"; done > "$work/inserts.sql"
fresh_table() { "$wine_run" "$kolvsql" --connection-file "$1" "DROP TABLE IF EXISTS w" "CREATE TABLE w (id INT PRIMARY KEY, note VARCHAR(40))" >/dev/null; }
seconds() {
    local start end
    start=$(date +%s.%N)
    "$@" >/dev/null
    end=$(date +%s.%N)
    echo "$end - $start" | bc
}
run() {  # run WAY: one timed write of the records
    case $1 in
    kolv32-single) fresh_table "$work/single/connection"; seconds "$wine_run" "$kolvsql" --connection-file "$work/single/connection" -f "$work/inserts.sql" ;;
    kolv32-cluster) fresh_table "$work/galera/connection"; seconds "$wine_run" "$kolvsql" --connection-file "$work/galera/connection" -f "$work/inserts.sql" ;;
    odbc-single) fresh_table "$work/single/connection"; KOLV_BENCH_CONNECTION=$(cat "$work/single/connection") seconds "$wine_run" "$writer" w "$records" ;;
    odbc-cluster) fresh_table "$work/galera/connection"; KOLV_BENCH_CONNECTION=$(cat "$work/galera/node1/connection") seconds "$wine_run" "$writer" w "$records" ;;
    esac
}
ways=(kolv32-single kolv32-cluster odbc-single odbc-cluster)
declare -A times
for round in $(seq "$rounds"); do
    for k in $(seq 0 3); do
        way=${ways[$(((k + round) % 4))]}
        times[$way]+="$(run "$way") "
    done
done
median() { tr ' ' '\n' | grep . | sort -g | awk '{ a[NR] = $1 } END { print a[int((NR + 1) / 2)] }'; }
printf '%-16s %10s %12s\n' way seconds records/s
for way in "${ways[@]}"; do
    m=$(median <<< "${times[$way]}")
    printf '%-16s %10.2f %12.0f\n' "$way" "$m" "$(echo "$records / $m" | bc -l)"
done
