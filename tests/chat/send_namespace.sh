#!/bin/sh
# Sends that only a network of the test's own can show: a name server that
# never answers a name, with two search domains in front of it, and addresses
# with no route at all. The sending tests run inside a namespace whose only
# link is its loopback and whose resolver asks the test's own name server.
set -eu
. "$(dirname "$0")/../support/netns.sh"
TEST_BINARY=$1
NAME=parlino-send-$$
trap 'remove_namespace "$NAME"' EXIT
trap 'exit 1' INT TERM HUP
make_namespace "$NAME"
if ! start_name_server "$NAME" "127.0.0.1 localhost" "$(dirname "$0")/../e2e/name_server.py"; then
    echo "the test's name server did not start" >&2
    exit 1
fi
printf 'search one.test two.test\n' >>"/etc/netns/$NAME/resolv.conf"
ip netns exec "$NAME" env PARLINO_SEND_NAMESPACE=1 QT_QPA_PLATFORM=offscreen LC_ALL=C.UTF-8 \
    "$TEST_BINARY" whyIsLogged silentNameServerGivesUp
