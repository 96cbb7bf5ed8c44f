# Helpers for driving the real binary under Xvfb with xdotool.
# Sourced by the end-to-end tests, whose arguments are the binary and a folder
# for screenshots and logs.

set -eu
. "$(dirname "$0")/../support/netns.sh"
enter_own_network "$0" "$@"
PARLINO=$1
OUT=$2
mkdir -p "$OUT"
# The copies run on the display these tests start, whatever the caller uses.
export QT_QPA_PLATFORM=xcb
unset WAYLAND_DISPLAY
# Where the controls are, from the windows' descriptions: Form1_btnSend is the
# centre of "Ляпнуть" as "x y", Form1_btnSend_box its "x y width height",
# Form1_size the client area; unquoted, a centre is the two arguments of click.
eval "$(python3 "$(dirname "$0")/../support/controls.py" shell)"

fail() {
    echo "FAIL: $*" >&2
    [ -n "${DISPLAY:-}" ] && import -window root "$OUT/failure.png" 2>/dev/null
    exit 1
}

start_xvfb() {
    size=$1
    # Xvfb picks a free display number and reports it once it is ready, so
    # that copies of these tests running side by side never share a server.
    # -noreset: a server resets whenever its last client leaves (the xdpyinfo
    # below, an xdotool call); where it cannot cache its keymap, as for a
    # normal user, the reset takes long and a copy or xdotool connecting
    # meanwhile may fail or hang.
    : >"$OUT/xvfb.display"
    Xvfb -displayfd 3 -screen 0 "${size}x24" -nolisten tcp -noreset 3>"$OUT/xvfb.display" >/dev/null 2>&1 &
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

# Starts a copy and sets WINDOW to its chat window.
start_parlino() {
    "$PARLINO" >"$OUT/parlino.$1.log" 2>&1 &
    eval "PID_$1=$!"
    pid=$!
    # A loaded machine can take many seconds to show the first window.
    for _ in $(seq 300); do
        for id in $(xdotool search --all --pid "$pid" --name '^Parlino$' 2>/dev/null || true); do
            if xwininfo -id "$id" | grep -q "Width: ${Form1_size%% *}" && xwininfo -id "$id" | grep -q 'Map State: IsViewable'; then
                eval "WINDOW_$1=$id"
                return 0
            fi
        done
        sleep 0.1
    done
    if kill -0 "$pid" 2>/dev/null; then state="still running"; else state="ended"; fi
    fail "copy $1 showed no chat window ($state); its output: $(tail -5 "$OUT/parlino.$1.log")"
}

window_position() {
    xwininfo -id "$1" | awk '/Absolute upper-left X/ {x=$4} /Absolute upper-left Y/ {y=$4} END {print x "," y}'
}

window_size() {
    xwininfo -id "$1" | awk '/Width:/ {w=$2} /Height:/ {h=$2} END {print w "x" h}'
}

# The centre of a control named by a variable: at Form2 Button1 -> "76 60".
at() { # form control
    eval "echo \"\$${1}_${2}\""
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
    set_field "$1" $Form1_edtLocalPort "$2"
    click "$1" $Form1_btnActivateServer
}

# The transcript's text, read back through the clipboard.
transcript() { # window
    # An empty transcript copies nothing: start from an empty clipboard.
    xclip -selection clipboard -i /dev/null >/dev/null 2>&1
    click "$1" $Form1_memRecv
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

# Free on every address: a port that a closed connection from another loopback
# address still holds would keep the program, which listens on all, off it.
free_port() {
    python3 -c 'import socket; s=socket.socket(); s.bind(("0.0.0.0",0)); print(s.getsockname()[1])'
}

# Starts peer.py, which logs one line per connection to PEER_LOG; sets PEER_PORT.
start_peer() {
    PEER_LOG="$OUT/peer.log"
    : >"$PEER_LOG"
    # There before the peer writes its port into it, so that it can be read at once.
    : >"$OUT/peer.port"
    python3 "$(dirname "$0")/peer.py" "$PEER_LOG" >"$OUT/peer.port" &
    PID_PEER=$!
    for _ in $(seq 50); do
        PEER_PORT=$(cat "$OUT/peer.port")
        [ -n "$PEER_PORT" ] && return 0
        sleep 0.1
    done
    fail "the peer did not start"
}

# The number of connections the peer has taken.
peer_count() { wc -l <"$PEER_LOG" | tr -d ' '; }

# The first visible window of the process other than its chat window.
other_window() { # pid chat-window
    for id in $(xdotool search --all --pid "$1" --onlyvisible --name '' 2>/dev/null); do
        [ "$id" = "$2" ] && continue
        xwininfo -id "$id" | grep -q 'IsViewable' && echo "$id" && return 0
    done
    return 0
}

# Sets OTHER to the window that the copy opens beside its chat window.
wait_other_window() { # pid chat-window
    for _ in $(seq 50); do
        OTHER=$(other_window "$1" "$2")
        [ -n "$OTHER" ] && return 0
        sleep 0.1
    done
    fail "no second window appeared"
}

transient_for() { # window
    xprop -id "$1" WM_TRANSIENT_FOR | sed -n 's/.*window id # //p'
}

# A window's area as a picture, compared with another by the number of pixels that differ.
crop() { # file x y width height out
    convert "$1" -crop "${4}x${5}+${2}+${3}" +repage "$6"
}
differing_pixels() { # a b
    compare -metric AE "$1" "$2" null: 2>&1 || true
}

shot() { # window file
    import -window "$1" "$2" 2>/dev/null || import -window root "$2"
}

cleanup() {
    for pid in ${PID_A:-} ${PID_B:-} ${PID_PEER:-} ${PID_BUS:-} ${XVFB_PID:-}; do
        kill "$pid" 2>/dev/null || true
        wait "$pid" 2>/dev/null || true
    done
}
trap cleanup EXIT
