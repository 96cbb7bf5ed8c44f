#!/bin/sh
# Runs the bench's atspi phase with its windows on a display of their own and
# an accessibility bus: sh bench/atspi.sh build-bench/bench/bench_parlino
if [ -z "${PARLINO_SESSION_BUS:-}" ]; then
    PARLINO_SESSION_BUS=1 exec dbus-run-session -- sh "$0" "$@"
fi
set -eu
bench=$1
shift
dir=$(mktemp -d)
: >"$dir/display"
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp -noreset 3>"$dir/display" >/dev/null 2>&1 &
xvfb=$!
/usr/libexec/at-spi-bus-launcher --launch-immediately >/dev/null 2>&1 &
bus=$!
trap 'kill $bus $xvfb 2>/dev/null; wait $bus $xvfb 2>/dev/null; rm -rf "$dir"' EXIT
for _ in $(seq 100); do
    [ -s "$dir/display" ] && break
    sleep 0.1
done
DISPLAY=":$(cat "$dir/display")" LC_ALL=C.UTF-8 QT_QPA_PLATFORM=xcb QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 "$bench" atspi
