#!/bin/sh
# Runs a Windows program under Wine: CTest's emulator for the cross-built tests.
# Uses a 32-bit prefix of its own unless WINEPREFIX is set, and creates it once,
# under a lock, so that tests started in parallel do not race to set it up.
# KOLV_TEST_PREFIX names another such prefix, with a Wine server of its own,
# for a test that would slow the others down.
# A test with KOLV_TEST_SERVICES_AND_DISPLAY gets the private display CTest
# started there, in a prefix of its own: Wine's desktop takes the display of
# the first program of a prefix, and one started without would make every
# box return at once.
set -eu
services=${KOLV_TEST_SERVICES_AND_DISPLAY:-}
if [ -n "$services" ] && [ -s "$services/xvfb/display" ]; then
    DISPLAY=$(cat "$services/xvfb/display")
    export DISPLAY
    KOLV_TEST_PREFIX=display
fi
: "${WINEPREFIX:=${XDG_CACHE_HOME:-$HOME/.cache}/kolv32/wine32${KOLV_TEST_PREFIX:+-$KOLV_TEST_PREFIX}}"
# Quiet, but for the loader's own errors: a DLL it cannot find is named, not
# only exit status 53.
: "${WINEDEBUG:=-all,err+module}"
: "${WINEDLLOVERRIDES:=mscoree,mshtml=}"
export WINEPREFIX WINEDEBUG WINEDLLOVERRIDES
if [ ! -f "$WINEPREFIX/system.reg" ]; then
    mkdir -p "$(dirname "$WINEPREFIX")"
    flock "$WINEPREFIX.lock" sh -c '[ -f "$WINEPREFIX/system.reg" ] || WINEARCH=win32 wineboot -i'
    wineserver -w
fi
exec wine "$@"
