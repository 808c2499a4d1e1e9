#!/bin/sh
# After the suite: no spool file of ivlib.dll is left in the temporary folder
# of any Wine prefix the tests ran in (cmake/wine-run.sh's), whatever ended
# the hosts that made them.
set -eu
prefixes=${XDG_CACHE_HOME:-$HOME/.cache}/kolv32
left=$(find "$prefixes" -path '*/AppData/Local/Temp/*' -name 'ivlib-*.spool' 2>/dev/null || true)
if [ -n "$left" ]; then
    echo "spool files left behind:" >&2
    echo "$left" >&2
    exit 1
fi
echo "no spool file left in $prefixes"
