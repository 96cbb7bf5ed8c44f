# Sourced by the tests that run inside a network namespace of their own.

# Runs the calling script again inside a network namespace of its own, its
# loopback up, and returns at once when it already runs in one. The copies of
# the program listen on 566 of every address as they start: there nothing is
# reachable from outside, and copies of tests side by side share no port. Not
# root, it makes a user namespace too, in which the user is root. Skips the
# test (exit 77) where the system makes none.
enter_own_network() { # "$0" "$@"
    [ -n "${PARLINO_OWN_NETWORK:-}" ] && return 0
    if [ "$(id -u)" -eq 0 ]; then
        user=""
    else
        user="--user --map-root-user"
    fi
    # shellcheck disable=SC2086 # user holds two words or none
    if ! unshare $user --net true 2>/dev/null; then
        echo "SKIP: no network namespace of its own can be made here (unshare $user --net)"
        exit 77
    fi
    # shellcheck disable=SC2086
    PARLINO_OWN_NETWORK=1 exec unshare $user --net -- sh -c 'ip link set lo up && exec sh "$@"' own-network "$@"
}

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
