#!/bin/sh
# Runs a Windows program under Wine: CTest's emulator for the cross-built tests.
# Uses a 32-bit prefix of its own unless WINEPREFIX is set, and creates it once,
# under a lock, so that tests started in parallel do not race to set it up.
# A test with KOLV_TEST_SERVICES gets the private display CTest started there,
# in a prefix of its own: Wine's desktop takes the display of the first
# program of a prefix, and one started without would make every box return
# at once.
set -eu
if [ -n "${KOLV_TEST_SERVICES:-}" ] && [ -s "$KOLV_TEST_SERVICES/xvfb/display" ]; then
    DISPLAY=$(cat "$KOLV_TEST_SERVICES/xvfb/display")
    export DISPLAY
    : "${WINEPREFIX:=${XDG_CACHE_HOME:-$HOME/.cache}/kolv32/wine32-display}"
fi
: "${WINEPREFIX:=${XDG_CACHE_HOME:-$HOME/.cache}/kolv32/wine32}"
: "${WINEDEBUG:=-all}"
: "${WINEDLLOVERRIDES:=mscoree,mshtml=}"
export WINEPREFIX WINEDEBUG WINEDLLOVERRIDES
if [ ! -f "$WINEPREFIX/system.reg" ]; then
    mkdir -p "$(dirname "$WINEPREFIX")"
    flock "$WINEPREFIX.lock" sh -c '[ -f "$WINEPREFIX/system.reg" ] || WINEARCH=win32 wineboot -i'
    wineserver -w
fi
exec wine "$@"
