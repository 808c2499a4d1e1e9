#!/bin/sh
# ivlib-trace-summary on a trace of a few calls: counts, the slowest
# statement first (by its SQL, also when it ran by handle), failures by text.
set -eu
summary=$("$1" "$(dirname "$0")/sample.trace")
printf '%s\n' "$summary"
expect() {
    printf '%s\n' "$summary" | grep -qF -- "$1" || { echo "trace_summary_test: missing: $1" >&2; exit 1; }
}
expect "10 calls on 2 thread(s) over 1.155 s; 1 line(s) not understood"
expect "qeExecSQL                      3      0.250    83.400"
expect "slowest statements (4 of 4)"
first=$(printf '%s\n' "$summary" | grep -A1 "slowest statements" | tail -n 1)
case "$first" in
*'900.000 ms  qeSQLExecute "UPDATE stock SET n = n - 1" = 0') ;;
*) echo "trace_summary_test: slowest first, named by its SQL: $first" >&2; exit 1 ;;
esac
expect '2 x qeExecSQL: [HY000] near "SELEC": syntax error'
expect "1 x qeFetchRandom: ivlib: record 99 is not in 1..3"
