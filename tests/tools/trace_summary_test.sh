#!/bin/sh
# ivlib-trace-summary.py on a trace of a few calls: counts, times in ms, the
# statements slowest first by their SQL (also one run by handle), with their
# execution, records and time inside the library, the one never freed, and
# failures by text with their statement's SQL.
set -eu
summary=$(python3 "$1" "$(dirname "$0")/sample.trace")
printf '%s\n' "$summary"
expect() {
    printf '%s\n' "$summary" | grep -qF -- "$1" || { echo "trace_summary_test: missing: $1" >&2; exit 1; }
}
expect "11 calls on 2 thread(s) over 1155.0 ms; 1 line(s) not understood"
expect "time inside the library 1154.2 ms of 1155.0 ms"
expect "qeExecSQL                      3     250.200    83.400"
expect "statements, slowest first by the time from execution to end (2 of 2)"
rows=$(printf '%s\n' "$summary" | grep -A3 "slowest first" | tail -n 2)
expected_rows='    1150.704     250.000     1         1     250.013  "SELECT * FROM orders"  (never freed)
     900.404     900.000     1         0     900.024  "UPDATE stock SET n = n - 1"'
[ "$rows" = "$expected_rows" ] || { printf 'trace_summary_test: statements:\n%s\n' "$rows" >&2; exit 1; }
expect 'statements never freed (1)'
expect '  statement 2: "SELECT * FROM orders"'
expect '2 x qeExecSQL ("SELEC 1"): [HY000] near "SELEC": syntax error'
expect '1 x qeFetchRandom ("SELECT * FROM orders"): ivlib: record 99 is not in 1..3'

# A fetch on a statement after it was freed is the host's failure, on that
# statement's SQL: no statement of its own, none never freed.
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cat > "$work/freed.trace" <<'TRACE'
100.000100 T7 qeExecSQL(1, "SELECT 1") = 2 [0.001000 s]
100.001200 T7 qeQryFree(2) = 0 [0.000010 s]
100.001300 T7 qeFetchNext(2) = -2 [0.000002 s] ! ivlib: 2 is not a handle
100.001400 T7 qeFetchNext(44) = -2 [0.000002 s] ! ivlib: 44 is not a handle
TRACE
summary=$(python3 "$1" "$work/freed.trace")
printf '%s\n' "$summary"
expect "statements, slowest first by the time from execution to end (1 of 1)"
expect "statements never freed (0)"
expect '1 x qeFetchNext (on freed statement 2: "SELECT 1"): ivlib: 2 is not a handle'
expect '1 x qeFetchNext (on handle 44, no statement): ivlib: 44 is not a handle'
if printf '%s\n' "$summary" | grep -qF "made before the trace"; then
    echo "trace_summary_test: a freed statement's call made a statement" >&2; exit 1
fi

# A trace kept without frees (IVLIB_TRACE_SQL_ONLY of an older library): the
# slowest execution first, however many there are, and none called never freed.
{
    for n in $(seq 1 104); do
        printf '%d.000000 T7 qeExecSQL(1, "SELECT %d") = %d [0.001000 s]\n' $((100 + n)) "$n" $((n + 1))
    done
    printf '205.000000 T7 qeExecSQL(1, "SELECT slow()") = 106 [2.200000 s]\n'
    printf '208.000000 T7 qeExecSQL(1, "SELECT 106") = 107 [0.001000 s]\n'
} > "$work/sql_only.trace"
summary=$(python3 "$1" "$work/sql_only.trace")
printf '%s\n' "$summary"
expect "statements, slowest first by the time executing (10 of 106; the trace holds no frees"
first=$(printf '%s\n' "$summary" | grep -A2 "slowest first" | tail -n 1)
case $first in
*'"SELECT slow()"') ;;
*) echo "trace_summary_test: the slowest execution is not first: $first" >&2; exit 1 ;;
esac
if printf '%s\n' "$summary" | grep -qF "never freed"; then
    echo "trace_summary_test: a trace without frees called statements never freed" >&2; exit 1
fi
echo "trace_summary_test: as wanted"
