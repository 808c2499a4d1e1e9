#!/bin/sh
# A folder on a file system that is full, for the spool's test of a full
# disk: a tmpfs of 4 MiB, filled by one file.  Needs the right to
# mount (root); without it, nothing is made and the test says so.
#   full_folder.sh start|stop DIR
set -eu
action=$1 dir=$2
case $action in
start)
    mkdir -p "$dir"
    mountpoint -q "$dir" && umount "$dir"
    if mount -t tmpfs -o size=4m,mode=0777 tmpfs "$dir" 2>/dev/null; then
        dd if=/dev/zero of="$dir/fill" bs=4k 2>/dev/null || true
        echo "full: $dir"
    else
        rmdir "$dir"
        echo "no right to mount a file system: the full-disk case is left out"
    fi
    ;;
stop)
    mountpoint -q "$dir" && umount "$dir"
    rmdir "$dir" 2>/dev/null || true
    ;;
esac
