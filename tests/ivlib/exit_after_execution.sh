#!/usr/bin/env bash
# A host that exits right after an execution ends with its own exit code,
# every time: Wine 8 can crash a process that exits as a thread of it starts.
#   exit_after_execution.sh HOST_EXE WINE_RUN FOLDER
set -u
host=$1 wine_run=$2 folder=$3
mkdir -p "$folder"
failures=0
for run in $(seq 40); do
    "$wine_run" "$host" "IVLIB_ENGINE=sqlite;Database=$folder/exit.db" > /dev/null 2>&1
    status=$?
    if [ "$status" -ne 3 ]; then
        echo "run $run: exit status $status, not 3"
        failures=$((failures + 1))
    fi
done
[ "$failures" -eq 0 ] && echo "40 runs, each with its own exit code" || exit 1
