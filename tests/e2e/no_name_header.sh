#!/bin/sh
# A sender whose address has no name gets the header ": ". Runs the receiving
# test inside a network namespace of its own whose hosts file names nothing,
# so that no lookup leaves the machine.
set -eu
. "$(dirname "$0")/../support/netns.sh"
TEST_BINARY=$1
NAME=parlino-noname-$$
trap 'remove_namespace "$NAME"' EXIT
trap 'exit 1' INT TERM HUP
make_namespace "$NAME"
# ip netns exec binds these over /etc as it starts the test.
mkdir -p "/etc/netns/$NAME"
printf '# no names\n' >"/etc/netns/$NAME/hosts"
printf 'hosts: files\n' >"/etc/netns/$NAME/nsswitch.conf"
ip netns exec "$NAME" env PARLINO_NO_NAMES=1 QT_QPA_PLATFORM=offscreen LC_ALL=C.UTF-8 \
    "$TEST_BINARY" senderWithoutAName
