#!/bin/sh
# Runs a program of the Windows build under Wine: in the prefix the caller
# names (WINEPREFIX), with the folders of PARLINO_WINE_DLLS (colon-separated)
# on its DLL path and Wine's own messages off. CMake's emulator for the tests.
set -e
: "${WINEPREFIX:?WINEPREFIX names the prefix}"
export WINEDEBUG="${WINEDEBUG:--all}"
path=""
old_ifs=$IFS
IFS=:
for dir in ${PARLINO_WINE_DLLS:-}; do
    path="$path${path:+;}Z:$dir"
done
IFS=$old_ifs
export WINEPATH="$path"
wine=${PARLINO_WINE:-/usr/lib/wine/wine64}
# Qt Test writes to the debugger rather than to a pipe when no console is
# attached, as under Wine: a suite's log goes to a file, shown once it ends.
case $1 in
tst_*.exe | */tst_*.exe)
    log=$(mktemp)
    trap 'rm -f "$log"' EXIT
    trap 'exit 143' INT TERM
    status=0
    "$wine" "$@" -o "Z:$log,txt" || status=$?
    cat "$log"
    exit $status
    ;;
esac
exec "$wine" "$@"
