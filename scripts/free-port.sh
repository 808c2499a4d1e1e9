#!/usr/bin/env bash
# Prints a TCP port on 127.0.0.1 that nothing listens on, picked at random
# from 20000-32767, for a throwaway server of the tests: below Linux's
# ephemeral ports (32768 on), which any outgoing connection may take before
# the server binds the port (a Galera node's did).
set -euo pipefail
for _ in $(seq 50); do
    candidate=$((20000 + RANDOM % 12768))
    if ! (exec 3<>"/dev/tcp/127.0.0.1/$candidate") 2>/dev/null; then
        echo "$candidate"
        exit 0
    fi
done
echo "free-port: no free port" >&2
exit 1
