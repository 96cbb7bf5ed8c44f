#!/bin/sh
# Orca, Debian's screen reader, speaks a message that comes in, with the focus
# in the transcript and in the input field, and the focus stays where it was.
# Orca runs headless on a session bus and an X server of the test's own and
# speaks through speech-dispatcher's dummy module; what it spoke is read from
# its debug log. Orca, speech-dispatcher and their settings live in a folder
# of the test's own, removed afterwards, so a user's own session is not touched.
# The session bus in the network the copy runs in, so that they reach each other.
. "$(dirname "$0")/../support/netns.sh"
enter_own_network "$0" "$@"
if [ -z "${PARLINO_SESSION_BUS:-}" ]; then
    ROOT=$(mktemp -d)
    mkdir -m 700 "$ROOT/run"
    status=0
    env HOME="$ROOT/home" XDG_RUNTIME_DIR="$ROOT/run" XDG_CONFIG_HOME="$ROOT/home/.config" \
        XDG_DATA_HOME="$ROOT/home/.local/share" XDG_CACHE_HOME="$ROOT/home/.cache" \
        PARLINO_SESSION_BUS=1 PARLINO_ORCA_ROOT="$ROOT" dbus-run-session -- sh "$0" "$@" || status=$?
    rm -rf "$ROOT"
    exit $status
fi
. "$(dirname "$0")/lib.sh"
ROOT=$PARLINO_ORCA_ROOT
mkdir -p "$HOME" "$XDG_CONFIG_HOME/speech-dispatcher"
ORCA_LOG="$OUT/orca.log"
SPEECHD_LOG="$XDG_RUNTIME_DIR/speech-dispatcher/log/speech-dispatcher.log"

skip() {
    echo "SKIP: $*"
    exit 77
}
for command in orca speech-dispatcher script socat; do
    command -v "$command" >/dev/null || skip "$command is not installed (scripts/deps --test installs it)"
done

finish() {
    # Orca first, while the buses and the display it restores its keys on are there.
    orca_pid=$(cat "$ROOT/orca.pid" 2>/dev/null || true)
    if [ -n "$orca_pid" ]; then
        kill "$orca_pid" 2>/dev/null || true
        for _ in $(seq 50); do kill -0 "$orca_pid" 2>/dev/null || break; sleep 0.1; done
        ! kill -0 "$orca_pid" 2>/dev/null || kill -9 "$orca_pid"
    fi
    for pid in ${PID_SCRIPT:-} ${PID_SPEECHD:-}; do
        kill "$pid" 2>/dev/null || true
        wait "$pid" 2>/dev/null || true
    done
    [ -f "$SPEECHD_LOG" ] && cp "$SPEECHD_LOG" "$OUT/speech-dispatcher.log"
    cleanup
}
trap finish EXIT

start_xvfb 1024x768
/usr/libexec/at-spi-bus-launcher --launch-immediately >"$OUT/atspi.log" 2>&1 &
PID_BUS=$!

# The dummy module plays a recording instead of speaking; with no sound
# server here, into ALSA's null device. At level 5 the log names each text.
cat >"$XDG_CONFIG_HOME/speech-dispatcher/speechd.conf" <<'EOF'
AudioOutputMethod "alsa"
AudioALSADevice "null"
AddModule "dummy" "sd_dummy" "dummy.conf"
DefaultModule dummy
LogLevel 5
EOF
speech-dispatcher --run-single --timeout 600 >"$OUT/speech-dispatcher.out" 2>&1 &
PID_SPEECHD=$!
for _ in $(seq 100); do
    [ -S "$XDG_RUNTIME_DIR/speech-dispatcher/speechd.sock" ] && break
    kill -0 "$PID_SPEECHD" 2>/dev/null || break
    sleep 0.1
done
[ -S "$XDG_RUNTIME_DIR/speech-dispatcher/speechd.sock" ] \
    || skip "speech-dispatcher cannot start here: $(tail -3 "$SPEECHD_LOG" 2>/dev/null | tr '\n' ' ')"

export QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1
start_parlino A
# Typed before Orca runs: with a screen reader, each key makes a round trip to it.
set_field "$WINDOW_A" $Form1_edtRemoteHost 127.0.0.1
set_field "$WINDOW_A" $Form1_edtRemotePort "$(free_port)"
PORT=$(free_port)
listen_on "$WINDOW_A" "$PORT"

# A file opened by Python is written at once only on a terminal: Orca's debug
# log goes to one that script(1) copies into the log as it comes.
: >"$ORCA_LOG"
script -qfec "sh -c 'echo \$\$ >\"$ROOT/orca.pid\"; exec orca --user-prefs \"$ROOT/orca\" --debug-file /dev/tty'" \
    "$ORCA_LOG" </dev/null >/dev/null 2>&1 &
PID_SCRIPT=$!
orca_said() { grep -a -v -e '^Script \(started\|done\)' -e '^[[:space:]]*$' "$ORCA_LOG" | tail -3 | tr -d '\r' | tr '\n' ' '; }
# Orca says that it runs before anything else.
for _ in $(seq 300); do
    grep -q "SPEECH OUTPUT: " "$ORCA_LOG" && break
    kill -0 "$PID_SCRIPT" 2>/dev/null || skip "Orca cannot start here: $(orca_said)"
    sleep 0.1
done
grep -q "SPEECH OUTPUT: " "$ORCA_LOG" || skip "Orca said nothing in 30 s: $(orca_said)"

# Waits until Orca's log holds a line that matches the pattern after the given
# line number; prints that line, after its number and a colon.
wait_log() { # after-line pattern what
    for _ in $(seq 150); do
        found=$(awk -v after="$1" 'NR > after' "$ORCA_LOG" | grep -n -m1 -a -e "$2" || true)
        [ -n "$found" ] && echo "$(($1 + ${found%%:*})):${found#*:}" && return 0
        sleep 0.1
    done
    fail "Orca never logged $3; the last of its log: $(tail -20 "$ORCA_LOG")"
}
lines() { wc -l <"$ORCA_LOG" | tr -d ' '; }
send() { # line...
    printf '%s\r\n' "$@" | socat -u - "TCP:127.0.0.1:$PORT" || fail "could not send to the copy"
}
# The control that Orca holds to have the focus once it has handled the event
# logged at the given line.
focus_after() { # line
    wait_log "$1" "EVENT MANAGER: locusOfFocus: " "where the focus is" | sed 's/.*locusOfFocus: \(\[[^]]*\]\).*/\1/'
}

# Moves the focus through AT-SPI, as Orca's own commands do: after a click
# Orca also follows the pointer to where the registry last saw it.
focus_on() { # name
    /usr/bin/python3 - "$1" <<'PYTHON' || fail "could not move the focus to $1"
import sys
import pyatspi

def find(node):
    if node.name == sys.argv[1] and node.getRoleName() == "text":
        return node
    for index in range(node.childCount):
        child = node.getChildAtIndex(index)
        found = find(child) if child is not None else None
        if found is not None:
            return found
    return None

for app in pyatspi.Registry.getDesktop(0):
    if app is not None and app.name == "Parlino":
        control = find(app)
        sys.exit(0 if control is not None and control.queryComponent().grabFocus() else 1)
sys.exit(1)
PYTHON
}

for place in "Переписка memRecv" "Сообщение memSend"; do
    name=${place% *}
    control=${place#* }
    before=$(lines)
    focus_on "$name"
    wait_log "$before" "locusOfFocus: \[text | $name\]" "the focus in $name" >/dev/null
    before=$(lines)
    send "news while in $control" "its second line"
    spoken=$(wait_log "$before" "SPEECH OUTPUT: '.*localhost: news while in $control" "the message spoken with the focus in $name")
    echo "in $name Orca said: ${spoken#*SPEECH OUTPUT: }"
    focus=$(focus_after "${spoken%%:*}")
    [ "$focus" = "[text | $name]" ] || fail "the focus moved from $name to $focus"
    [ -z "$(other_window "$PID_A" "$WINDOW_A")" ] || fail "a window appeared beside the chat window"
done

# A burst is spoken as a text or two, however many messages it holds: one
# text per 1.5 s at most, the first of those that waited saying how many came.
before=$(lines)
started=$(date +%s%N)
for i in $(seq 30); do send "burst $i"; done
took_ms=$((($(date +%s%N) - started) / 1000000))
# Each text speaks of "burst K" and, after it, of the M more that came: until
# the last of the burst has been told of.
burst_texts() { awk -v after="$before" 'NR > after' "$ORCA_LOG" | grep -a "SPEECH OUTPUT: '.*localhost: burst [0-9]"; }
told_of() { burst_texts | sed 's/.*localhost: burst \([0-9]*\)[^0-9]*\([0-9]*\).*/\1 \2/' | awk '{ n = $1 + $2; if (n > m) m = n } END { print m + 0 }'; }
for _ in $(seq 100); do
    [ "$(told_of)" -ge 30 ] && break
    sleep 0.1
done
[ "$(told_of)" -eq 30 ] || fail "Orca told of $(told_of) messages of the burst of 30: $(burst_texts)"
spoken=$(burst_texts | wc -l)
allowed=$((2 + took_ms / 1500))
[ "$spoken" -le "$allowed" ] || fail "a burst of 30 sent in $took_ms ms was spoken $spoken times: $(burst_texts)"
echo "a burst of 30 in $took_ms ms was spoken in $spoken texts, the last: $(burst_texts | tail -1 | sed 's/.*SPEECH OUTPUT: //')"

# The texts went on to the dummy module, with Orca's marks between the words.
module_had() { sed 's/<mark[^>]*\/>//g' "$SPEECHD_LOG" 2>/dev/null | grep -q "to output module: .*localhost: $1"; }
for _ in $(seq 50); do
    module_had "news while in memSend" && break
    sleep 0.1
done
module_had "news while in memSend" || fail "speech-dispatcher's dummy module never had the text: $(tail -5 "$SPEECHD_LOG")"
shot "$WINDOW_A" "$OUT/orca.png"
echo "PASS: Orca speaks each message's header and first line, wherever the focus is, and a burst in a few texts"
