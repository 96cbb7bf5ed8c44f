#!/bin/sh
# The installer under Wine, in a prefix and a network namespace of the test's
# own: a silent per-user installation puts parlino.exe and what it loads in
# the user's programs folder with a Start-menu entry and an uninstall entry;
# the installed program starts and listens; the silent uninstaller takes all
# of it away again. Arguments: the installer, a folder for logs.
set -eu
SETUP=$(realpath "$1")
OUT=$2
HERE=$(dirname "$0")
. "$HERE/../support/netns.sh"
. "$HERE/winetest.sh"
need_wine_and_display
[ -f "$SETUP" ] || { echo "SKIP: no installer $SETUP (scripts/windows builds it)"; exit 77; }
eval "$(python3 "$HERE/../support/controls.py" shell)"

NAME=parlino-setup-$$
trap 'end_wine_test' EXIT
trap 'exit 1' INT TERM HUP
make_namespace "$NAME"
start_test_xvfb
make_prefix "$NAME"
in_ns() { ip netns exec "$NAME" env WINEPREFIX="$WINEPREFIX" WINEDEBUG=-all LC_ALL=ru_RU.UTF-8 DISPLAY="$DISPLAY" "$@"; }
listening() { ip netns exec "$NAME" ss -Hltn "sport = :$1" | grep -q LISTEN; }
wait_for() { # what command...
    what=$1
    shift
    for _ in $(seq 900); do
        "$@" && return 0
        sleep 0.1
    done
    fail "$what"
}

# The user's own folders, under the prefix's user (the Unix user's name).
user_dir=$(find "$WINEPREFIX/drive_c/users" -mindepth 1 -maxdepth 1 -type d ! -name Public | head -1)
programs="$user_dir/AppData/Local/Programs/Parlino"
menu="$user_dir/AppData/Roaming/Microsoft/Windows/Start Menu/Programs"

in_ns "$WINE" "$SETUP" /S
# The installer has ended once the prefix's processes have.
in_ns "$WINESERVER" -w
for file in parlino.exe Qt6Core.dll Qt6Gui.dll Qt6Widgets.dll platforms/qwindows.dll libstdc++-6.dll \
    libgcc_s_seh-1.dll libwinpthread-1.dll Uninstall.exe; do
    [ -f "$programs/$file" ] || fail "the installation has no $file"
done
[ -f "$menu/Parlino.lnk" ] || fail "no Start-menu entry"
grep -q 'Uninstall\\\\Parlino' "$WINEPREFIX/user.reg" || fail "no uninstall entry among the user's programs"
if grep -q 'Uninstall\\\\Parlino' "$WINEPREFIX/system.reg"; then fail "the installation wrote to the machine's registry"; fi

# The installed program starts, shows its window and listens.
in_ns "$WINE" "$programs/parlino.exe" >"$OUT/parlino.log" 2>&1 &
PARLINO_PID=$!
chat_window() { WINDOW=$(xdotool search --name '^Parlino$' 2>/dev/null | head -1) && [ -n "$WINDOW" ]; }
wait_for "the installed program showed no window" chat_window
wait_for "the installed program does not listen on 566" listening 566
click $Form1_Button1
status=0
wait "$PARLINO_PID" || status=$?
PARLINO_PID=
[ "$status" -eq 0 ] || fail "the installed program ended with status $status"

# The uninstaller runs a copy of itself from the temporary folder: it has
# ended once the prefix's processes have.
in_ns "$WINE" "$programs/Uninstall.exe" /S
in_ns "$WINESERVER" -w
[ ! -e "$programs" ] || fail "the uninstaller left $(ls -R "$programs" | head -5)"
[ ! -e "$menu/Parlino.lnk" ] || fail "the uninstaller left the Start-menu entry"
if grep -q 'Uninstall\\\\Parlino' "$WINEPREFIX/user.reg"; then fail "the uninstaller left the uninstall entry"; fi
echo "PASS: the installer under Wine"
