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
