# Helpers for driving the real binary under Xvfb with xdotool.
# Sourced by the end-to-end tests, whose arguments are the binary and a folder
# for screenshots and logs.

set -eu
PARLINO=$1
OUT=$2
mkdir -p "$OUT"
# The copies run on the display these tests start, whatever the caller uses.
export QT_QPA_PLATFORM=xcb
unset WAYLAND_DISPLAY

fail() {
    echo "FAIL: $*" >&2
    [ -n "${DISPLAY:-}" ] && import -window root "$OUT/failure.png" 2>/dev/null
    exit 1
}

# Xvfb picks a display that no other server holds (lock files alone miss a
# server of another root or container that shares the network) and names it
# once it accepts connections.
start_xvfb() {
    size=$1
    number_file=$(mktemp)
    exec 3>"$number_file"
    Xvfb -displayfd 3 -screen 0 "${size}x24" -nolisten tcp >/dev/null 2>&1 &
    XVFB_PID=$!
    exec 3>&-
    for _ in $(seq 100); do
        if [ -s "$number_file" ]; then
            export DISPLAY=":$(cat "$number_file")"
            rm -f "$number_file"
            return 0
        fi
        sleep 0.1
    done
    rm -f "$number_file"
    fail "no Xvfb display could be started"
}

# Starts a copy and sets WINDOW to its chat window.
start_parlino() {
    "$PARLINO" >"$OUT/parlino.$1.log" 2>&1 &
    eval "PID_$1=$!"
    pid=$!
    # A loaded machine can take many seconds to show the first window.
    for _ in $(seq 300); do
        for id in $(xdotool search --all --pid "$pid" --name '^Parlino$' 2>/dev/null || true); do
            if xwininfo -id "$id" | grep -q 'Width: 649' && xwininfo -id "$id" | grep -q 'Map State: IsViewable'; then
                eval "WINDOW_$1=$id"
                return 0
            fi
        done
        sleep 0.1
    done
    fail "copy $1 showed no chat window"
}

window_position() {
    xwininfo -id "$1" | awk '/Absolute upper-left X/ {x=$4} /Absolute upper-left Y/ {y=$4} END {print x "," y}'
}

window_size() {
    xwininfo -id "$1" | awk '/Width:/ {w=$2} /Height:/ {h=$2} END {print w "x" h}'
}

click() { # window x y
    xdotool mousemove --window "$1" "$2" "$3" click 1
    sleep 0.15
}

# Replaces the text of the field at x, y of the window.
set_field() { # window x y text
    click "$1" "$2" "$3"
    xdotool key --clearmodifiers ctrl+a
    xdotool type --delay 5 "$4"
    sleep 0.1
}

# Moves the copy's listener to the port: "Ваш Порт", then "Применить".
listen_on() { # window port
    set_field "$1" 496 13 "$2"
    click "$1" 585 13
}

# The transcript's text, read back through the clipboard.
transcript() { # window
    # An empty transcript copies nothing: start from an empty clipboard.
    xclip -selection clipboard -i /dev/null >/dev/null 2>&1
    click "$1" 300 200
    xdotool key --clearmodifiers ctrl+a ctrl+c
    sleep 0.2
    xclip -o -selection clipboard -t UTF8_STRING 2>/dev/null || true
}

wait_for_transcript() { # window expected-substring
    for _ in $(seq 30); do
        transcript "$1" | grep -qF "$2" && return 0
        sleep 0.2
    done
    fail "transcript of $1 never showed '$2'; it holds: $(transcript "$1")"
}

free_port() {
    python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'
}

shot() { # window file
    import -window "$1" "$2" 2>/dev/null || import -window root "$2"
}

cleanup() {
    for pid in ${PID_A:-} ${PID_B:-} ${XVFB_PID:-}; do kill "$pid" 2>/dev/null || true; done
    for pid in ${PID_A:-} ${PID_B:-} ${XVFB_PID:-}; do wait "$pid" 2>/dev/null || true; done
}
trap cleanup EXIT
