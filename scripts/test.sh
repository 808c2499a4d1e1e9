#!/usr/bin/env bash
# Sets up a fresh Debian machine, builds everything with its tests and runs
# them under Wine.  For the run it starts a throwaway PostgreSQL cluster on
# 127.0.0.1 and, without a DISPLAY, a private Xvfb for the tests that show a
# real message box; it stops both afterwards.  Arguments go to ctest.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh --tests
cmake --preset mingw -DKOLV_BUILD_TESTS=ON
cmake --build --preset mingw

xvfb_pid=
pg_dir=$(mktemp -d /tmp/kolv32-pg.XXXXXX)
cleanup() {
    scripts/postgres-cluster.sh stop "$pg_dir" || true
    [ -z "$xvfb_pid" ] || kill "$xvfb_pid" 2>/dev/null || true
}
trap cleanup EXIT

if [ -z "${DISPLAY:-}" ]; then
    display=90
    while [ -e "/tmp/.X11-unix/X$display" ] || [ -e "/tmp/.X$display-lock" ]; do display=$((display + 1)); done
    Xvfb ":$display" -nolisten tcp -screen 0 1024x768x24 >/dev/null 2>&1 &
    xvfb_pid=$!
    for _ in $(seq 50); do [ -e "/tmp/.X11-unix/X$display" ] && break; sleep 0.1; done
    export DISPLAY=":$display"
fi
scripts/postgres-cluster.sh start "$pg_dir"
KOLV_TEST_POSTGRES=$(cat "$pg_dir/connection")
export KOLV_TEST_POSTGRES KOLV_REQUIRE_POSTGRES=1 KOLV_REQUIRE_DISPLAY=1
ctest --preset mingw "$@"
