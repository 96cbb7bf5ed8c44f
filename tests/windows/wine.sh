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
exec "${PARLINO_WINE:-/usr/lib/wine/wine64}" "$@"
