#!/bin/sh
# A sender whose address has no name gets the header ": ". Runs the receiving
# test inside a network namespace of its own whose hosts file names nothing,
# so that no lookup leaves the machine.
set -eu
TEST_BINARY=$1
if [ "$(id -u)" -ne 0 ] || ! command -v ip >/dev/null; then
    echo "SKIP: needs root and iproute2 to make a network namespace"
    exit 77
fi
NAME=parlino-noname-$$
mkdir -p "/etc/netns/$NAME"
trap 'ip netns delete "$NAME" 2>/dev/null || true; rm -rf "/etc/netns/$NAME"' EXIT
trap 'exit 1' INT TERM HUP
printf '# no names\n' >"/etc/netns/$NAME/hosts"
printf 'hosts: files\n' >"/etc/netns/$NAME/nsswitch.conf"
if ! ip netns add "$NAME" 2>/dev/null; then
    echo "SKIP: network namespaces are not available here"
    exit 77
fi
# ip netns exec mounts a /sys of its own, which a container may forbid.
if ! WHY=$(ip netns exec "$NAME" true 2>&1); then
    echo "SKIP: ip netns exec cannot run here: $(echo "$WHY" | head -1)"
    exit 77
fi
ip netns exec "$NAME" ip link set lo up
ip netns exec "$NAME" env PARLINO_NO_NAMES=1 QT_QPA_PLATFORM=offscreen LC_ALL=C.UTF-8 \
    "$TEST_BINARY" senderWithoutAName
