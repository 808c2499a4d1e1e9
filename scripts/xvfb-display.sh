#!/usr/bin/env bash
# A private X display for the tests that show a real message box.
#   xvfb-display.sh start DIR   starts Xvfb on a free display; DIR/display then
#                               holds its name (":91")
#   xvfb-display.sh stop DIR    stops it and removes DIR
set -euo pipefail
action=${1:?usage: xvfb-display.sh start|stop DIR}
dir=${2:?usage: xvfb-display.sh start|stop DIR}

case "$action" in
start)
    "$0" stop "$dir"
    mkdir -p "$dir"
    number=90
    while [ -e "/tmp/.X11-unix/X$number" ] || [ -e "/tmp/.X$number-lock" ]; do number=$((number + 1)); done
    # Detached, so that it outlives this script (CTest's set-up step).
    setsid Xvfb ":$number" -nolisten tcp -screen 0 1024x768x24 >"$dir/xvfb.log" 2>&1 < /dev/null &
    echo $! > "$dir/pid"
    for _ in $(seq 100); do
        [ -e "/tmp/.X11-unix/X$number" ] && break
        sleep 0.1
    done
    [ -e "/tmp/.X11-unix/X$number" ] || { echo "xvfb-display: Xvfb did not start" >&2; cat "$dir/xvfb.log" >&2; exit 1; }
    echo ":$number" > "$dir/display"
    echo "xvfb-display: started on :$number"
    ;;
stop)
    if [ -f "$dir/pid" ]; then
        kill "$(cat "$dir/pid")" 2>/dev/null || true
    fi
    rm -rf "$dir"
    ;;
*)
    echo "usage: xvfb-display.sh start|stop DIR" >&2
    exit 2
    ;;
esac
