#!/bin/sh
# Runs a Windows program under Wine: CTest's emulator for the cross-built tests.
# Uses a 32-bit prefix of its own unless WINEPREFIX is set, and creates it once,
# under a lock, so that tests started in parallel do not race to set it up.
set -eu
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
