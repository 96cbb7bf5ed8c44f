#!/bin/sh
# A peer that reads slowly but steadily gets the whole message; one that stops
# reading is cut off. Runs the two sending tests inside a network namespace of
# its own, whose TCP buffers are small and fixed: the send buffer 512 KB from
# the start, the receive buffer 32 KB. Linux reports a full socket writable
# again only once about a third of its send buffer has drained, which at the
# reader's 20 KB/s takes longer than the 5 s stall limit; and the small
# receive buffer makes the reader's kernel announce what it has read in steps
# of a second or so, not of several seconds.
set -eu
. "$(dirname "$0")/../support/netns.sh"
TEST_BINARY=$1
NAME=parlino-slowreader-$$
CHILD=
cleanup() {
    if [ -n "$CHILD" ]; then
        kill "$CHILD" 2>/dev/null || true
        wait "$CHILD" 2>/dev/null || true
    fi
    ip netns delete "$NAME" 2>/dev/null || true
}
trap cleanup EXIT
trap 'exit 130' HUP INT TERM
make_namespace "$NAME"
if ! ip netns exec "$NAME" sysctl -q -w net.ipv4.tcp_wmem="4096 524288 524288" net.ipv4.tcp_rmem="4096 32768 32768" \
    >/dev/null 2>&1; then
    echo "SKIP: this kernel has no TCP buffer sizes per network namespace"
    exit 77
fi
# Bounded below CTest's own limit, so that the trap always removes the
# namespace; in the background, so that a signal reaches the trap at once.
# timeout passes a signal on to everything it started.
timeout 150 ip netns exec "$NAME" env PARLINO_SMALL_BUFFERS=1 QT_QPA_PLATFORM=offscreen LC_ALL=C.UTF-8 \
    "$TEST_BINARY" slowReaderGetsTheWholeMessage readerThatStopsIsCutOff &
CHILD=$!
status=0
wait "$CHILD" || status=$?
CHILD=
exit "$status"
