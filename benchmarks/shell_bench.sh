#!/usr/bin/env bash
# kolvsql against the native shells, as whole processes: the same SQLite file
# of 100,000 and 1,000,000 records x 4 columns, written as CSV to a file and
# to /dev/null by kolvsql (under Wine, through kolv32.dll and ivlib.dll), the
# sqlite3 shell and unixODBC's isql (both native, isql over the same SQLite
# driver built natively).  The order turns every round; medians are printed,
# with kolvsql's ratios to the others.  "direct" is the floor: a program that
# only reads the same result through direct ODBC under Wine, as ivlib.dll
# reads it (benchmarks/odbc_reader.cpp), and prints nothing; its time and
# peak memory are what the driver itself needs.  "built-in" is kolvsql on
# the same file through the SQLite built into ivlib.dll (kolvsql FILE).
#   benchmarks/shell_bench.sh [ROUNDS]
set -euo pipefail
cd "$(dirname "$0")/.."
rounds=${1:-5}
scripts/install-deps.sh --tests
# isql's driver: the SQLite ODBC driver for the machine's own architecture.
# (Named with the architecture: the i386 one installed would answer for it.)
native=libsqliteodbc:$(dpkg --print-architecture)
dpkg-query -W -f='${Status}' "$native" 2>/dev/null | grep -q 'install ok installed' ||
    DEBIAN_FRONTEND=noninteractive $( [ "$(id -u)" -eq 0 ] || echo sudo ) apt-get install -y -q --no-install-recommends "$native"
cmake --preset mingw >/dev/null
cmake --build --preset mingw --target kolvsql odbc_reader >/dev/null
work=$(pwd)/build/bench/shell
mkdir -p "$work"
query="SELECT id, name, amount, note FROM bench"
wine_run=$(pwd)/cmake/wine-run.sh
# One Wine server for the whole run, as in a session of a user's: without it
# each Wine run after a native one would start the prefix's services again.
# (A server already running, for other Wine programs, is left as it is.)
export WINEPREFIX=${WINEPREFIX:-${XDG_CACHE_HOME:-$HOME/.cache}/kolv32/wine32}
"$wine_run" cmd /c exit 0 >/dev/null 2>&1 || true
if wineserver -p 2>/dev/null; then
    trap 'wineserver -k 2>/dev/null || true' EXIT
fi

# seconds SINK COMMAND...: the wall time of one run; its peak memory (KiB)
# is then the last line of $work/peak
seconds() {
    local sink=$1
    shift
    local start end
    start=$(date +%s.%N)
    /usr/bin/time -f %M -o "$work/peak" "$@" > "$sink" 2>/dev/null
    end=$(date +%s.%N)
    echo "$end - $start" | bc
}
median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

printf '%-9s %-8s %8s %8s %8s %8s %8s   %-8s %-8s %-8s %-15s %-17s   %s\n' records sink kolvsql built-in sqlite3 isql \
    direct "/sqlite3" "/isql" "/direct" "direct/sqlite3" "built-in/sqlite3" "peak MiB: kolvsql, direct, ratio"
for records in 100000 1000000; do
    database=$work/bench_$records.db
    if [ ! -s "$database" ]; then
        sqlite3 "$database" "CREATE TABLE bench (id INTEGER PRIMARY KEY, name VARCHAR(40), amount NUMERIC(12,2), note VARCHAR(200));
            WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < $records)
            INSERT INTO bench SELECT i, printf('customer %05d', i % 50000), (i * 7 % 100000) + (i % 100) / 100.0,
                                     'note for record ' || i FROM n;"
    fi
    connection="DRIVER={SQLite3};Database=$database"
    tools=(kolvsql built-in sqlite3 isql direct)
    run_tool() {
        case $1 in
        kolvsql) seconds "$2" "$wine_run" build/bin/kolvsql.exe --csv "$connection" "$query" ;;
        built-in) seconds "$2" "$wine_run" build/bin/kolvsql.exe --csv "$database" "$query" ;;
        sqlite3) seconds "$2" sqlite3 -csv "$database" "$query" ;;
        isql) seconds "$2" sh -c "echo '$query' | isql -k '$connection' -b -d, -c" ;;
        direct) KOLV_BENCH_CONNECTION=$connection seconds "$2" "$wine_run" build/bin/odbc_reader.exe "$query" ;;
        esac
    }
    for sink in "$work/out.csv" /dev/null; do
        declare -A times=()
        kolvsql_peaks=()
        reader_peaks=()
        for round in $(seq "$rounds"); do
            for i in "${!tools[@]}"; do
                tool=${tools[$(((round + i) % ${#tools[@]}))]}
                times[$tool]+="$(run_tool "$tool" "$sink") "
                case $tool in
                    kolvsql) kolvsql_peaks+=("$(tail -n 1 "$work/peak")") ;;
                    direct) reader_peaks+=("$(tail -n 1 "$work/peak")") ;;
                esac
            done
        done
        k=$(tr ' ' '\n' <<< "${times[kolvsql]}" | grep . | median)
        b=$(tr ' ' '\n' <<< "${times[built-in]}" | grep . | median)
        s=$(tr ' ' '\n' <<< "${times[sqlite3]}" | grep . | median)
        q=$(tr ' ' '\n' <<< "${times[isql]}" | grep . | median)
        d=$(tr ' ' '\n' <<< "${times[direct]}" | grep . | median)
        kp=$(printf '%s\n' "${kolvsql_peaks[@]}" | median)
        rp=$(printf '%s\n' "${reader_peaks[@]}" | median)
        ratio() { echo "scale=2; $1 / $2" | bc; }
        printf '%-9s %-8s %7.2fs %7.2fs %7.2fs %7.2fs %7.2fs   %-8s %-8s %-8s %-15s %-17s   %.0f, %.0f, %.2f\n' \
            "$records" "$(basename "$sink")" "$k" "$b" "$s" "$q" "$d" "$(ratio "$k" "$s")x" "$(ratio "$k" "$q")x" \
            "$(ratio "$k" "$d")x" "$(ratio "$d" "$s")x" "$(ratio "$b" "$s")x" "$(echo "$kp / 1024" | bc -l)" "$(echo "$rp / 1024" | bc -l)" "$(echo "$kp / $rp" | bc -l)"
        unset times
    done
done
echo "targets at 1,000,000: kolvsql at most 1.0x isql and 1.5x sqlite3; peak within 1.10 of direct ODBC; built-in at most 1.2x sqlite3 to a file"
