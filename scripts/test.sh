#!/usr/bin/env bash
# Sets up a fresh Debian machine, builds kolv32.dll and its tests, and runs
# them under Wine.  Without a DISPLAY it starts a private Xvfb for the test
# that shows a real message box, and stops it afterwards.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
cmake --preset mingw -DKOLV_BUILD_TESTS=ON
cmake --build --preset mingw

xvfb_pid=
stop_xvfb() { [ -z "$xvfb_pid" ] || kill "$xvfb_pid" 2>/dev/null || true; }
trap stop_xvfb EXIT
if [ -z "${DISPLAY:-}" ]; then
    display=90
    while [ -e "/tmp/.X11-unix/X$display" ] || [ -e "/tmp/.X$display-lock" ]; do display=$((display + 1)); done
    Xvfb ":$display" -nolisten tcp -screen 0 1024x768x24 >/dev/null 2>&1 &
    xvfb_pid=$!
    for _ in $(seq 50); do [ -e "/tmp/.X11-unix/X$display" ] && break; sleep 0.1; done
    export DISPLAY=":$display"
fi
export KOLV_REQUIRE_DISPLAY=1
ctest --preset mingw "$@"
