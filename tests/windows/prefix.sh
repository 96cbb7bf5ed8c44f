#!/bin/sh
# The Wine prefix that the suites share for one run: "setup" makes it anew,
# "cleanup" ends its wineserver and removes it.
set -eu
action=$1
prefix=$2
wine=${PARLINO_WINE:-/usr/lib/wine/wine64}
wineserver=$(dirname "$wine")/wineserver
export WINEPREFIX="$prefix" WINEDEBUG=-all
case $action in
setup)
    [ -x "$wine" ] || { echo "SKIP: Wine ($wine) is not installed"; exit 77; }
    [ -d "$prefix" ] && "$wineserver" -k 2>/dev/null || true
    rm -rf "$prefix"
    # No display: wineboot makes the prefix without any window.
    env -u DISPLAY -u WAYLAND_DISPLAY "$wine" wineboot --init >/dev/null 2>&1
    "$wineserver" -w
    ;;
cleanup)
    [ -d "$prefix" ] && { "$wineserver" -k 2>/dev/null || true; }
    rm -rf "$prefix"
    ;;
esac
