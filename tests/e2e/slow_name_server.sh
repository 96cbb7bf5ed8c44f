#!/bin/sh
# A LAN whose name server is slow or silent: the receiving test runs inside a
# network namespace of its own whose resolver asks the test's own name server
# on the namespace's loopback, so that no lookup leaves the machine.
set -eu
. "$(dirname "$0")/../support/netns.sh"
TEST_BINARY=$1
NAME=parlino-dns-$$
SERVER=""
cleanup() {
    if [ -n "$SERVER" ]; then
        kill "$SERVER" 2>/dev/null || true
        wait "$SERVER" 2>/dev/null || true
    fi
    ip netns delete "$NAME" 2>/dev/null || true
    rm -rf "/etc/netns/$NAME"
}
trap cleanup EXIT
trap 'exit 1' INT TERM HUP
make_namespace "$NAME"
for host in 1 2 3; do
    ip netns exec "$NAME" ip addr add "10.53.0.$host/32" dev lo
done
# ip netns exec binds these over /etc as it starts each command.
mkdir -p "/etc/netns/$NAME"
printf '127.0.0.1 localhost\n' >"/etc/netns/$NAME/hosts"
printf 'hosts: files dns\n' >"/etc/netns/$NAME/nsswitch.conf"
printf 'nameserver 127.0.0.1\n' >"/etc/netns/$NAME/resolv.conf"
READY=$(mktemp)
ip netns exec "$NAME" python3 "$(dirname "$0")/name_server.py" >"$READY" &
SERVER=$!
tries=0
until grep -q ready "$READY"; do
    tries=$((tries + 1))
    if [ $tries -gt 100 ] || ! kill -0 "$SERVER" 2>/dev/null; then
        echo "the test's name server did not start" >&2
        rm -f "$READY"
        exit 1
    fi
    sleep 0.1
done
rm -f "$READY"
ip netns exec "$NAME" env PARLINO_SLOW_NAME_SERVER=1 QT_QPA_PLATFORM=offscreen LC_ALL=C.UTF-8 \
    "$TEST_BINARY" nameServerThatIsSlow
