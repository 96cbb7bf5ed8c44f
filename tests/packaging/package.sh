#!/bin/sh
# Builds the .deb, checks it with lintian, installs it, and has a normal user's
# copy receive on port 566. It installs and removes a package, so it runs only
# as root (as CI does); pass or fail, it ends the copy and removes the package
# and the user again.
set -eu
BUILD=$1
OUT=$2
if [ "$(id -u)" -ne 0 ]; then
    echo "SKIP: the package test installs a package and creates a user; run it as root (CI does)"
    exit 77
fi
if dpkg-query -W -f='${Status}' parlino 2>/dev/null | grep -q "install ok installed"; then
    echo "SKIP: a parlino package is installed already; the test would replace it"
    exit 77
fi
# The copy listens on 566 and is sent to there: in a network namespace of the
# test's own (it goes away with the test's processes), a copy or a test that
# holds 566 elsewhere on this machine is no matter, and nothing leaves it.
if [ -z "${PARLINO_PACKAGE_TEST_NETNS:-}" ] && unshare --net true 2>/dev/null; then
    PARLINO_PACKAGE_TEST_NETNS=1 exec unshare --net sh "$0" "$@"
fi
[ -n "${PARLINO_PACKAGE_TEST_NETNS:-}" ] && ip link set lo up
if ss -ltn | grep -q ':566 '; then
    echo "FAIL: port 566 is in use, so the installed copy cannot listen on it"
    exit 1
fi
mkdir -p "$OUT"
USER_NAME=parlino-test
PACKAGE_DIR=$(mktemp -d)
XVFB_PID=""
PARLINO_PID=""
INSTALLED=""
MADE_USER=""

stop() { # pid: asks it to end, then makes it, and reaps it
    kill "$1" 2>/dev/null || true
    for _ in $(seq 50); do
        kill -0 "$1" 2>/dev/null || break
        sleep 0.1
    done
    kill -KILL "$1" 2>/dev/null || true
    wait "$1" 2>/dev/null || true
}
cleanup() {
    status=$?
    set +e
    [ -n "$PARLINO_PID" ] && stop "$PARLINO_PID"
    [ -n "$XVFB_PID" ] && stop "$XVFB_PID"
    if [ -n "$INSTALLED" ]; then
        DEBIAN_FRONTEND=noninteractive apt-get purge -y -qq -o DPkg::Lock::Timeout=300 parlino >/dev/null 2>&1
        if dpkg-query -W -f='${Status}' parlino 2>/dev/null | grep -q "install ok"; then
            echo "FAIL: the parlino package could not be removed"
            status=1
        fi
    fi
    if [ -n "$MADE_USER" ]; then
        # Anything still running as the user came from the copy: end it too.
        for pid in $(pgrep -u "$USER_NAME"); do
            echo "FAIL: left running as $USER_NAME: $(ps -o args= -p "$pid")"
            kill -KILL "$pid" 2>/dev/null
            status=1
        done
        userdel -r "$USER_NAME" >/dev/null 2>&1
        if id "$USER_NAME" >/dev/null 2>&1; then
            echo "FAIL: the user $USER_NAME could not be removed"
            status=1
        fi
    fi
    rm -rf "$PACKAGE_DIR"
    exit "$status"
}
trap cleanup EXIT
trap 'exit 1' INT TERM HUP
fail() {
    echo "FAIL: $*"
    exit 1
}

(cd "$BUILD" && cpack -G DEB -B "$PACKAGE_DIR" >/dev/null)
DEB=$(ls "$PACKAGE_DIR"/parlino_*.deb)
dpkg-deb -f "$DEB" Depends | grep -q 'libqt6widgets6' || fail "the package does not depend on Qt Widgets"
CONTENTS=$(dpkg-deb -c "$DEB")
for file in ./usr/share/doc/parlino/copyright ./usr/share/doc/parlino/changelog.gz ./usr/share/man/man1/parlino.1.gz; do
    echo "$CONTENTS" | grep -q " $file\$" || fail "the package lacks $file"
done
# Lintian's errors fail the test, and so does any hardening hint, info ones
# too: the build has the flags of Debian's own builds. The rest is shown. It
# need not run as root, and runs where it may read (the build may be in
# root's own folder).
chmod 755 "$PACKAGE_DIR"
(cd "$PACKAGE_DIR" && setpriv --reuid=nobody --regid=nogroup --clear-groups --reset-env lintian -I --fail-on error "$DEB") >"$OUT/lintian.log" 2>&1 \
    || fail "lintian: $(cat "$OUT/lintian.log")"
sed 's/^/lintian: /' "$OUT/lintian.log"
! grep -q ' hardening-' "$OUT/lintian.log" || fail "the binary lacks hardening: $(grep ' hardening-' "$OUT/lintian.log")"

INSTALLED=yes
DEBIAN_FRONTEND=noninteractive apt-get install -y -qq -o DPkg::Lock::Timeout=300 "$DEB" >/dev/null
getcap /usr/bin/parlino | grep -q cap_net_bind_service || fail "no cap_net_bind_service on /usr/bin/parlino"
[ -f /usr/share/applications/org.example.Parlino.desktop ] || fail "no desktop entry"

MADE_USER=yes
id "$USER_NAME" >/dev/null 2>&1 || useradd -m "$USER_NAME"
# Xvfb picks a display that no other server holds and names it when it is ready;
# -noreset keeps it from resetting, which is slow, each time its last client leaves.
exec 3>"$PACKAGE_DIR/display"
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp -noreset -ac >/dev/null 2>&1 &
XVFB_PID=$!
exec 3>&-
for _ in $(seq 100); do [ -s "$PACKAGE_DIR/display" ] && break; sleep 0.1; done
[ -s "$PACKAGE_DIR/display" ] || fail "Xvfb did not start"
export DISPLAY=":$(cat "$PACKAGE_DIR/display")"
export QT_QPA_PLATFORM=xcb
unset WAYLAND_DISPLAY

# setpriv changes the user and runs the program in its own process, which is
# the one to end; the file capability applies as it would for any user.
setpriv --reuid="$USER_NAME" --regid="$USER_NAME" --init-groups --reset-env \
    env DISPLAY="$DISPLAY" QT_QPA_PLATFORM=xcb LC_ALL=C.UTF-8 /usr/bin/parlino >"$OUT/installed.log" 2>&1 &
PARLINO_PID=$!
for _ in $(seq 50); do ss -ltnp | grep ':566 ' | grep -q "pid=$PARLINO_PID," && break; sleep 0.1; done
ss -ltnp | grep ':566 ' | grep -q "pid=$PARLINO_PID," || fail "the user's copy does not listen on 566: $(cat "$OUT/installed.log")"
OWNER=$(ps -o user= -p "$PARLINO_PID")
[ "$OWNER" = "$USER_NAME" ] || fail "the listening copy runs as '$OWNER'"

printf '\317\360\350\342\345\362\r\nfrom the package test\r\n' | socat -u - TCP:127.0.0.1:566
# Form1_size and Form1_memRecv: where the chat window's controls are.
eval "$(python3 "$(dirname "$0")/../support/controls.py" shell)"
WINDOW=""
for _ in $(seq 50); do
    for id in $(xdotool search --all --pid "$PARLINO_PID" --name '^Parlino$' 2>/dev/null); do
        xwininfo -id "$id" | grep -q "Width: ${Form1_size%% *}" && WINDOW=$id
    done
    [ -n "$WINDOW" ] && break
    sleep 0.1
done
[ -n "$WINDOW" ] || fail "no chat window"
FOUND=""
for _ in $(seq 20); do
    xclip -selection clipboard -i /dev/null >/dev/null 2>&1
    xdotool mousemove --window "$WINDOW" $Form1_memRecv click 1
    xdotool key --clearmodifiers ctrl+a ctrl+c
    sleep 0.2
    if xclip -o -selection clipboard 2>/dev/null | grep -q 'from the package test'; then
        FOUND=yes
        break
    fi
done
import -window "$WINDOW" "$OUT/installed.png" 2>/dev/null || true
[ -n "$FOUND" ] || fail "the message did not appear"
xclip -o -selection clipboard -t UTF8_STRING | grep -qx 'Привет' || fail "the Cyrillic line came out wrong"
if grep -Ei 'plugin|cannot load|could not' "$OUT/installed.log"; then
    fail "a Qt plugin did not load in the process with file capabilities"
fi
stop "$PARLINO_PID"
PARLINO_PID=""
DEBIAN_FRONTEND=noninteractive apt-get purge -y -qq -o DPkg::Lock::Timeout=300 parlino >/dev/null
[ ! -e /usr/bin/parlino ] || fail "/usr/bin/parlino is left after removal"
[ ! -e /usr/share/applications/org.example.Parlino.desktop ] || fail "the desktop entry is left after removal"
echo "PASS: the package installs, receives on 566 as a user, and removes cleanly"
