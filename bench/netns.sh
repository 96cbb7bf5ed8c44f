#!/bin/sh
# Runs the benchmark's phases that need a network of their own (hostile, lookup)
# in a network namespace: its hosts file names the friend and the crowd on
# loopback, and its resolver asks the tests' name server, so nothing leaves it.
# Needs root and iproute2; says why and does nothing otherwise.
set -eu
BENCH=$1
shift
if [ "$(id -u)" -ne 0 ] || ! command -v ip >/dev/null; then
    echo "bench: skipped $*: a network namespace needs root and iproute2" >&2
    exit 0
fi
. "$(dirname "$0")/../tests/support/netns.sh"
NAME=parlino-bench-$$
trap 'remove_namespace "$NAME"' EXIT
trap 'exit 1' INT TERM HUP
if ! ip netns add "$NAME" 2>/dev/null || ! ip netns exec "$NAME" ip link set lo up 2>/dev/null; then
    echo "bench: skipped $*: network namespaces are not available here" >&2
    exit 0
fi
ip netns exec "$NAME" ip addr add 10.53.0.1/32 dev lo
hosts="127.0.0.1 localhost
127.0.0.2 friend
$(for n in $(seq 1 60); do echo "127.0.1.$n crowd-$n"; done)
$(for n in $(seq 1 250); do echo "127.0.2.$n spread-$n"; done)
$(for n in $(seq 1 50); do echo "127.0.3.$n silent-$n"; done)"
if ! start_name_server "$NAME" "$hosts" "$(dirname "$0")/../tests/e2e/name_server.py"; then
    echo "bench: the name server did not start" >&2
    exit 1
fi
ip netns exec "$NAME" env PARLINO_BENCH_NAMESPACE=1 QT_QPA_PLATFORM=offscreen LC_ALL=C.UTF-8 "$BENCH" "$@"
