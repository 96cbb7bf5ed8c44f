#!/bin/sh
# The Windows build under Wine beside the Linux build, for information: both
# real programs, one after the other, on an Xvfb of this run's own in a
# network namespace of its own, listening on 566 from start-up. Prints
# windows_startup_ms (from launch until the chat window is mapped and 566
# listens) and windows_receive_ratio_10: the Windows build's receive rate over
# the Linux build's, each taking 10 senders x 300 messages. A message counts
# once the program has closed its connection after reading it; the transcript
# is read once at the end and what it shows goes to standard error.
# Builds the Windows side with scripts/windows. Argument: the Linux program.
# Needs root and iproute2; says why and does nothing otherwise.
set -eu
LINUX=$(realpath "$1")
cd "$(dirname "$0")/.."
root=$PWD
if [ "$(id -u)" -ne 0 ] || ! command -v ip >/dev/null; then
    echo "bench: skipped windows: a network namespace needs root and iproute2" >&2
    exit 0
fi
PARLINO_WINDOWS_JOBS=${PARLINO_WINDOWS_JOBS:-$(nproc)} scripts/windows >&2
DEPLOY=$root/build-windows/deploy
if [ ! -f "$DEPLOY/parlino.exe" ]; then
    echo "bench: skipped windows: no $DEPLOY/parlino.exe (scripts/windows skipped its build)" >&2
    exit 0
fi
. "$root/tests/support/netns.sh"
. "$root/tests/windows/winetest.sh"
if ! why=$(need_wine_and_display); then
    echo "bench: skipped windows: ${why#SKIP: }" >&2
    exit 0
fi
eval "$(python3 "$root/tests/support/controls.py" shell)"
OUT=$root/build-bench/windows
rm -rf "$OUT"
mkdir -p "$OUT"
NAME=parlino-winbench-$$
trap 'end_wine_test' EXIT
trap 'exit 1' INT TERM HUP
if ! ip netns add "$NAME" 2>/dev/null || ! ip netns exec "$NAME" ip link set lo up 2>/dev/null; then
    echo "bench: skipped windows: network namespaces are not available here" >&2
    exit 0
fi
mkdir -p "/etc/netns/$NAME"
printf '127.0.0.1 localhost\n' >"/etc/netns/$NAME/hosts"
start_test_xvfb

in_ns() { ip netns exec "$NAME" "$@"; }
now_ms() { echo $(($(date +%s%N) / 1000000)); }
ready() {
    WINDOW=$(xdotool search --onlyvisible --name '^Parlino$' 2>/dev/null | head -1)
    [ -n "$WINDOW" ] && in_ns ss -Hltn 'sport = :566' | grep -q LISTEN
}
# Launches the program (the rest of the arguments) and sets STARTUP_MS; a
# new Wine prefix may take long for its first window on a busy machine. Wine
# under load has lost its display once at start-up: a program that ends
# before it is ready is started once more.
launch() { # log command...
    log=$1
    shift
    for attempt in 1 2; do
        started=$(now_ms)
        ip netns exec "$NAME" "$@" >"$OUT/$log" 2>&1 &
        PARLINO_PID=$!
        while [ "$(now_ms)" -lt $((started + 120000)) ]; do
            if ready; then
                STARTUP_MS=$(($(now_ms) - started))
                return 0
            fi
            kill -0 "$PARLINO_PID" 2>/dev/null || break
            sleep 0.02
        done
        kill -0 "$PARLINO_PID" 2>/dev/null && fail "$log: no chat window listening on 566 within two minutes"
        wait "$PARLINO_PID" 2>/dev/null || true
        echo "bench: $log: the program ended before it was ready (attempt $attempt): $(tail -3 "$OUT/$log")" >&2
    done
    fail "$log: the program did not start"
}
# The load, then the transcript's headers, read through the clipboard until
# it holds every message acknowledged or stops growing for a few reads.
# Sets RATE (acknowledged messages a second) and prints the details.
receive() { # what
    result=$(in_ns python3 "$root/bench/receive_load.py" 566 10 300) || fail "$1: the senders failed"
    # shellcheck disable=SC2086 # the three words of the result
    set -- "$1" $result
    acknowledged=$2 failed=$3 seconds=$4
    RATE=$(python3 -c "print($acknowledged / $seconds)")
    shown=0 same=0
    for _ in $(seq 60); do
        field_text $Form1_memRecv >"$OUT/$1.transcript"
        now=$(grep -c '^localhost: $' "$OUT/$1.transcript" || true)
        [ "$now" -eq "$shown" ] && same=$((same + 1)) || same=0
        shown=$now
        [ "$shown" -ge "$acknowledged" ] || [ "$same" -ge 5 ] && break
        sleep 0.5
    done
    printf 'bench: %s: 10 x 300 in %s s, %.0f msgs/s; %s acknowledged, %s failed, %s shown; started in %s ms\n' \
        "$1" "$seconds" "$RATE" "$acknowledged" "$failed" "$shown" "$STARTUP_MS" >&2
}
stop() {
    kill "$PARLINO_PID" 2>/dev/null || true
    wait "$PARLINO_PID" 2>/dev/null || true
    PARLINO_PID=
}

launch linux.log env QT_QPA_PLATFORM=xcb LC_ALL=C.UTF-8 "$LINUX"
receive linux
linux_rate=$RATE
stop

# Wine's own sockets are its wineserver's: the prefix is made inside the namespace.
make_prefix "$NAME"
launch windows.log env WINEPREFIX="$WINEPREFIX" WINEDEBUG=-all LC_ALL=ru_RU.UTF-8 "$WINE" "$DEPLOY/parlino.exe"
windows_startup_ms=$STARTUP_MS
receive windows
windows_rate=$RATE
import -window root "$OUT/windows.png" 2>/dev/null || true
stop

printf 'figure windows_receive_ratio_10 %.3f ratio\n' "$(python3 -c "print($windows_rate / $linux_rate)")"
printf 'figure windows_startup_ms %.3f ms\n' "$windows_startup_ms"
