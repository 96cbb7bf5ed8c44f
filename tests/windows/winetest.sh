# Sourced by the tests that drive the Windows build under Wine: a prefix and
# an Xvfb of the test's own, the clicks and the clipboard, and the clean-up
# that ends the prefix's wineserver and removes it with the namespace.
WINE=${PARLINO_WINE:-/usr/lib/wine/wine64}
WINESERVER=$(dirname "$WINE")/wineserver
WINEPREFIX=""
XVFB_PID=""
PARLINO_PID=""
NC_PID=""

need_wine_and_display() {
    for tool in Xvfb xdotool xclip xdpyinfo import convert socat nc iconv ss; do
        command -v "$tool" >/dev/null || { echo "SKIP: $tool is not installed (scripts/deps --windows)"; exit 77; }
    done
    [ -x "$WINE" ] || { echo "SKIP: Wine ($WINE) is not installed (scripts/deps --windows)"; exit 77; }
}

fail() {
    echo "FAIL: $*" >&2
    [ -n "${DISPLAY:-}" ] && import -window root "$OUT/failure.png" 2>/dev/null
    exit 1
}

# Xvfb picks a free display number and says it once it is ready.
start_test_xvfb() {
    mkdir -p "$OUT"
    : >"$OUT/xvfb.display"
    Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp -noreset 3>"$OUT/xvfb.display" >/dev/null 2>&1 &
    XVFB_PID=$!
    for _ in $(seq 100); do
        number=$(cat "$OUT/xvfb.display")
        if [ -n "$number" ]; then
            export DISPLAY=":$number"
            xdpyinfo >/dev/null 2>&1 && return 0
        fi
        sleep 0.1
    done
    fail "no Xvfb display could be started"
}

# A new prefix, its wineserver inside the namespace (Wine's sockets are the
# wineserver's), Wine's own messages off.
make_prefix() { # namespace
    WINEPREFIX=$(mktemp -d /tmp/parlino-wine.XXXXXX)
    export WINEPREFIX WINEDEBUG=-all
    ip netns exec "$1" env WINEPREFIX="$WINEPREFIX" WINEDEBUG=-all DISPLAY= "$WINE" wineboot --init \
        >"$OUT/wineboot.log" 2>&1 || fail "wineboot failed"
    ip netns exec "$1" env WINEPREFIX="$WINEPREFIX" "$WINESERVER" -w
}

end_wine_test() {
    for pid in $NC_PID $PARLINO_PID; do
        kill "$pid" 2>/dev/null || true
    done
    if [ -n "$WINEPREFIX" ] && [ -d "$WINEPREFIX" ]; then
        WINEPREFIX="$WINEPREFIX" "$WINESERVER" -k 2>/dev/null || true
        WINEPREFIX="$WINEPREFIX" "$WINESERVER" -w 2>/dev/null || true
        rm -rf "$WINEPREFIX"
    fi
    for pid in $NC_PID $PARLINO_PID; do
        wait "$pid" 2>/dev/null || true
    done
    [ -n "$XVFB_PID" ] && { kill "$XVFB_PID" 2>/dev/null || true; wait "$XVFB_PID" 2>/dev/null || true; }
    remove_namespace "$NAME"
}

click() { # x y in the chat window
    xdotool mousemove --window "$WINDOW" "$1" "$2" click 1
    sleep 0.15
}

set_field() { # x y text
    click "$1" "$2"
    xdotool key --clearmodifiers ctrl+a
    xdotool type --delay 20 "$3"
}

# The text of the chat window's field at x y, through the clipboard.
field_text() { # x y
    xclip -selection clipboard -i /dev/null >/dev/null 2>&1
    click "$1" "$2"
    xdotool key --clearmodifiers ctrl+a ctrl+c
    sleep 0.2
    xclip -o -selection clipboard -t UTF8_STRING 2>/dev/null || true
}
