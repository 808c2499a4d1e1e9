#!/usr/bin/env bash
# Time and peak memory of reading results of 100,000, 1,000,000 and more
# records x 4 columns (14,000,000 on SQLite, 5,000,000 on the servers), each
# read as a whole process (built-in: the SQLite file through the SQLite
# built into ivlib.dll for kolv32, moving and kolvsql, against the same
# direct ODBC reads of it):
#   kolv32     a host through kolv32.dll (and ivlib.dll): every record once,
#              every value copied out (benchmarks/kolv32_reader.cpp)
#   moving     the same host counting the records and visiting some out of
#              order first, as a host with a scrolling list does
#   static     direct ODBC in bound blocks on a static cursor: the fastest
#              read where the driver can hold the result (odbc_reader.cpp)
#   stream     direct ODBC in bound blocks on the forward-only cursor, the
#              driver told to stream as ivlib.dll tells it
#   kolvsql    kolvsql --csv to /dev/null
#   native     the database's own shell to /dev/null (sqlite3, psql, mariadb)
# under Wine but for the native shells, on throwaway servers.  Prints seconds
# and peak MiB (medians of ROUNDS), and kolv32's time against the faster
# direct read that finished (target: at most 1.10; built in, 0.5), its peak
# (under 128; built in, moving about 14,000,000 records, under 64).
#   benchmarks/scale.sh [ROUNDS] [sqlite|built-in|postgres|mariadb ...]
# SCALE_SIZES="100000 1000000" reads only those sizes.
set -euo pipefail
cd "$(dirname "$0")/.."
rounds=${1:-1}
shift || true
databases=("${@:-sqlite built-in postgres mariadb}")
read -r -a databases <<< "${databases[*]}"
scripts/install-deps.sh --tests >/dev/null
cmake --preset mingw >/dev/null
cmake --build --preset mingw --target kolv32_reader odbc_reader kolvsql >/dev/null
work=$(pwd)/build/bench/scale
mkdir -p "$work"
wine_run=$(pwd)/cmake/wine-run.sh
export WINEPREFIX=${WINEPREFIX:-${XDG_CACHE_HOME:-$HOME/.cache}/kolv32/wine32}
# One Wine server for the whole run (see shell_bench.sh).
"$wine_run" cmd /c exit 0 >/dev/null 2>&1 || true
servers=()
wineserver -p 2>/dev/null && servers+=("wineserver -k")
cleanup() {
    for server in "${servers[@]}"; do $server || true; done
}
trap cleanup EXIT
query="SELECT id, name, amount, note FROM bench ORDER BY id"
schema="CREATE TABLE bench (id INTEGER PRIMARY KEY, name VARCHAR(40), amount NUMERIC(12,2), note VARCHAR(200))"
attribute() { printf '%s\n' "$1" | tr ';' '\n' | sed -n "s/^$2=//Ip" | head -n 1; }

# start_server SCRIPT NAME: a throwaway server of scripts/SCRIPT in $work/NAME,
# stopped at the end; base is its connection string
start_server() {
    scripts/$1 start "$work/$2" >/dev/null
    servers+=("scripts/$1 stop $work/$2")
    base=$(cat "$work/$2/connection")
    connect() { echo "$base"; }
}

# run NAME COMMAND...: one timed run; prints "seconds KiB", or "failed"
run() {
    local start end
    start=$(date +%s.%N)
    if /usr/bin/time -f %M -o "$work/peak" "$@" > /dev/null 2> "$work/stderr"; then
        end=$(date +%s.%N)
        echo "$(echo "$end - $start" | bc) $(tail -n 1 "$work/peak")"
    else
        echo failed
    fi
}
median() { sort -g | awk '{ v[NR] = $1 } END { if (NR == 0) print "-"; else print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

printf '%-9s %-9s %-17s %-17s %-17s %-17s %-17s %-17s  %-10s %s\n' database records "kolv32 s/MiB" "moving s/MiB" \
    "static s/MiB" "stream s/MiB" "kolvsql s/MiB" "native s/MiB" "/direct" "moving/direct"
for database in "${databases[@]}"; do
    hosted() { echo "$1"; }  # the connection of the ways through kolv32.dll
    case $database in
    sqlite|built-in)
        sizes=${SCALE_SIZES:-"100000 1000000 14000000"}
        connect() { echo "DRIVER={SQLite3};Database=$work/bench_$1.db"; }
        [ "$database" = sqlite ] || hosted() { echo "IVLIB_ENGINE=sqlite;Database=$work/bench_$2.db"; }
        streaming=";StepAPI=1"
        fill() { tests/spool/scale_database.sh "$work/bench_$1.db" "$1"; }
        native=(sh -c 'sqlite3 -csv "$0" "$1"' "$work/bench_RECORDS.db" "$query")
        ;;
    postgres)
        sizes=${SCALE_SIZES:-"100000 1000000 5000000"}
        start_server postgres-cluster.sh postgres
        streaming=";UseDeclareFetch=1;Fetch=2048"
        (umask 077; printf '%s:%s:*:%s:%s\n' "$(attribute "$base" Server)" "$(attribute "$base" Port)" \
            "$(attribute "$base" Uid)" "$(attribute "$base" Pwd)" > "$work/pgpass")
        client=(env PGPASSFILE="$work/pgpass" psql -X -q -A -t -F , -v ON_ERROR_STOP=1 -h "$(attribute "$base" Server)"
                -p "$(attribute "$base" Port)" -U "$(attribute "$base" Uid)" -d "$(attribute "$base" Database)")
        fill() {
            "${client[@]}" -c "DROP TABLE IF EXISTS bench" -c "$schema" -c "INSERT INTO bench SELECT i,
                'customer ' || lpad((i % 50000)::text, 5, '0'), (i * 7 % 100000) + (i % 100) / 100.0,
                'note for record ' || i FROM generate_series(1, $1) i" -c "VACUUM ANALYZE bench" >/dev/null
        }
        native=("${client[@]}" -c "$query")
        ;;
    mariadb)
        sizes=${SCALE_SIZES:-"100000 1000000 5000000"}
        start_server mariadb-server.sh mariadb
        streaming=";OPTION=1048578"
        client=(mariadb --defaults-extra-file="$work/mariadb/client.cnf" --batch --skip-column-names)
        fill() {
            "${client[@]}" -e "DROP TABLE IF EXISTS bench; $schema; INSERT INTO bench SELECT seq,
                concat('customer ', lpad(seq % 50000, 5, '0')), (seq * 7 % 100000) + (seq % 100) / 100.0,
                concat('note for record ', seq) FROM seq_1_to_$1" >/dev/null
        }
        native=("${client[@]}" --quick -e "$query")
        ;;
    *) echo "scale.sh: unknown database $database" >&2; exit 2 ;;
    esac
    for records in $sizes; do
        [ "$database" = built-in ] && [ -s "$work/bench_$records.db" ] || fill "$records"
        connection=$(connect "$records")
        library=$(hosted "$connection" "$records")
        declare -A results=()
        # A first read, not counted, so that no way pays for a cold cache.
        KOLV_BENCH_CONNECTION=$connection$streaming run "$wine_run" build/bin/odbc_reader.exe --stream "$query" >/dev/null
        ways=(kolv32 moving static stream kolvsql native)
        for round in $(seq "$rounds"); do
            # The order turns every round: whichever runs first leaves the
            # machine to the next.
            for i in "${!ways[@]}"; do
                way=${ways[$(((round + i) % ${#ways[@]}))]}
                case $way in
                kolv32) result=$(KOLV_BENCH_CONNECTION=$library run "$wine_run" build/bin/kolv32_reader.exe forward "$query") ;;
                moving) result=$(KOLV_BENCH_CONNECTION=$library run "$wine_run" build/bin/kolv32_reader.exe moving "$query") ;;
                static) result=$(KOLV_BENCH_CONNECTION=$connection run "$wine_run" build/bin/odbc_reader.exe "$query") ;;
                stream) result=$(KOLV_BENCH_CONNECTION=$connection$streaming run "$wine_run" build/bin/odbc_reader.exe --stream "$query") ;;
                kolvsql) result=$(KOLVSQL_CONNECTION=$library run "$wine_run" build/bin/kolvsql.exe --csv "$query") ;;
                native) result=$(run "${native[@]//RECORDS/$records}") ;;
                esac
                results[$way]+="$result"$'\n'
            done
        done
        cell() {
            local times peaks
            times=$(grep -v failed <<< "${results[$1]}" | awk 'NF { print $1 }' | median)
            peaks=$(grep -v failed <<< "${results[$1]}" | awk 'NF { print $2 / 1024 }' | median)
            [ "$times" = - ] && echo failed || printf '%.2f/%.0f' "$times" "$peaks"
        }
        seconds() { grep -v failed <<< "${results[$1]}" | awk 'NF { print $1 }' | median; }
        direct=$( (seconds static; seconds stream) | grep -v '^-$' | sort -g | head -n 1)
        ratio() { [ "$1" = - ] || [ -z "$direct" ] && echo - || echo "scale=2; $1 / $direct" | bc; }
        printf '%-9s %-9s %-17s %-17s %-17s %-17s %-17s %-17s  %-10s %s\n' "$database" "$records" "$(cell kolv32)" \
            "$(cell moving)" "$(cell static)" "$(cell stream)" "$(cell kolvsql)" "$(cell native)" \
            "$(ratio "$(seconds kolv32)")x" "$(ratio "$(seconds moving)")x"
        unset results
    done
done
echo "targets: kolv32/direct at most 1.10 at 100,000 and 1,000,000 (built in: 0.5); every peak of kolv32, moving and kolvsql under 128 MiB (built in: 64)"
