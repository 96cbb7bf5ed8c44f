# Sourced by the tests that run inside a network namespace of their own.

# Makes the namespace with its loopback up, or skips the test (exit 77) with
# the reason on a "SKIP: " line. The caller's EXIT trap deletes it.
make_namespace() { # name
    missing=""
    [ "$(id -u)" -eq 0 ] || missing="root"
    command -v ip >/dev/null || missing="${missing:+$missing and }iproute2"
    if [ -n "$missing" ]; then
        echo "SKIP: needs $missing to make a network namespace"
        exit 77
    fi
    if ! ip netns add "$1" 2>/dev/null; then
        echo "SKIP: network namespaces are not available here"
        exit 77
    fi
    # ip netns exec mounts a /sys of its own, which a container may forbid.
    if ! why=$(ip netns exec "$1" true 2>&1); then
        echo "SKIP: ip netns exec cannot run here: $(echo "$why" | head -1)"
        exit 77
    fi
    ip netns exec "$1" ip link set lo up
}
