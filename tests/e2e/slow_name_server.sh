#!/bin/sh
# A LAN whose name server is slow or silent: the receiving test runs inside a
# network namespace of its own whose resolver asks the test's own name server
# on the namespace's loopback, so that no lookup leaves the machine.
set -eu
. "$(dirname "$0")/../support/netns.sh"
TEST_BINARY=$1
NAME=parlino-dns-$$
trap 'remove_namespace "$NAME"' EXIT
trap 'exit 1' INT TERM HUP
make_namespace "$NAME"
for host in 1 2 3; do
    ip netns exec "$NAME" ip addr add "10.53.0.$host/32" dev lo
done
if ! start_name_server "$NAME" "127.0.0.1 localhost" "$(dirname "$0")/name_server.py"; then
    echo "the test's name server did not start" >&2
    exit 1
fi
ip netns exec "$NAME" env PARLINO_SLOW_NAME_SERVER=1 QT_QPA_PLATFORM=offscreen LC_ALL=C.UTF-8 \
    "$TEST_BINARY" nameServerThatIsSlow
