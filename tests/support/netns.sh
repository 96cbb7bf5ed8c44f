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

# Gives the namespace a resolver of its own: ip netns exec binds these files
# over /etc as it starts each command, so lookups ask the name server
# (tests/e2e/name_server.py) on the namespace's loopback, and names come from
# the hosts lines given.
# NAME_SERVER is its process, which remove_namespace ends. False when the
# server did not start.
start_name_server() { # name hosts-lines name-server.py
    mkdir -p "/etc/netns/$1"
    printf '%s\n' "$2" >"/etc/netns/$1/hosts"
    printf 'hosts: files dns\n' >"/etc/netns/$1/nsswitch.conf"
    printf 'nameserver 127.0.0.1\n' >"/etc/netns/$1/resolv.conf"
    ready=$(mktemp)
    ip netns exec "$1" python3 "$3" >"$ready" &
    NAME_SERVER=$!
    tries=0
    until grep -q ready "$ready"; do
        tries=$((tries + 1))
        if [ $tries -gt 100 ] || ! kill -0 "$NAME_SERVER" 2>/dev/null; then
            rm -f "$ready"
            return 1
        fi
        sleep 0.1
    done
    rm -f "$ready"
}

# What a test's EXIT trap calls: the name server, the namespace and its files go.
remove_namespace() { # name
    if [ -n "${NAME_SERVER:-}" ]; then
        kill "$NAME_SERVER" 2>/dev/null || true
        wait "$NAME_SERVER" 2>/dev/null || true
    fi
    ip netns delete "$1" 2>/dev/null || true
    rm -rf "/etc/netns/$1"
}
