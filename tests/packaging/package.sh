#!/bin/sh
# Builds the .deb, installs it, and has a normal user's copy receive on port 566.
# It installs and removes a package, so it runs only as root (as CI does).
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
if ss -ltn | grep -q ':566 '; then
    echo "FAIL: port 566 is in use, so the installed copy cannot listen on it"
    exit 1
fi
mkdir -p "$OUT"
USER_NAME=parlino-test
PACKAGE_DIR=$(mktemp -d)
XVFB_PID=""
PARLINO_PID=""
cleanup() {
    [ -n "$PARLINO_PID" ] && kill "$PARLINO_PID" 2>/dev/null
    [ -n "$XVFB_PID" ] && kill "$XVFB_PID" 2>/dev/null
    DEBIAN_FRONTEND=noninteractive apt-get purge -y -qq parlino >/dev/null 2>&1 || true
    userdel -r "$USER_NAME" >/dev/null 2>&1 || true
    rm -rf "$PACKAGE_DIR"
}
trap cleanup EXIT
fail() {
    echo "FAIL: $*"
    exit 1
}

(cd "$BUILD" && cpack -G DEB -B "$PACKAGE_DIR" >/dev/null)
DEB=$(ls "$PACKAGE_DIR"/parlino_*.deb)
dpkg-deb -f "$DEB" Depends | grep -q 'libqt6widgets6' || fail "the package does not depend on Qt Widgets"
DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "$DEB" >/dev/null
getcap /usr/bin/parlino | grep -q cap_net_bind_service || fail "no cap_net_bind_service on /usr/bin/parlino"
[ -f /usr/share/applications/org.example.Parlino.desktop ] || fail "no desktop entry"

id "$USER_NAME" >/dev/null 2>&1 || useradd -m "$USER_NAME"
for number in $(seq 200 240); do
    [ -e "/tmp/.X$number-lock" ] && continue
    Xvfb ":$number" -screen 0 1024x768x24 -nolisten tcp -ac >/dev/null 2>&1 &
    XVFB_PID=$!
    export DISPLAY=":$number"
    break
done
for _ in $(seq 50); do xdpyinfo >/dev/null 2>&1 && break; sleep 0.1; done

su "$USER_NAME" -s /bin/sh -c "DISPLAY=$DISPLAY LC_ALL=C.UTF-8 /usr/bin/parlino" >"$OUT/installed.log" 2>&1 &
PARLINO_PID=$!
for _ in $(seq 50); do ss -ltnp | grep ':566 ' | grep -q parlino && break; sleep 0.1; done
ss -ltnp | grep ':566 ' | grep -q parlino || fail "the user's copy does not listen on 566: $(cat "$OUT/installed.log")"
OWNER=$(ps -o user= -p "$(pgrep -u "$USER_NAME" -x parlino | head -1)")
[ "$OWNER" = "$USER_NAME" ] || fail "the listening copy runs as '$OWNER'"

printf '\317\360\350\342\345\362\r\nfrom the package test\r\n' | socat -u - TCP:127.0.0.1:566
WINDOW=""
for _ in $(seq 50); do
    for id in $(xdotool search --name '^Parlino$' 2>/dev/null); do
        xwininfo -id "$id" | grep -q 'Width: 649' && WINDOW=$id
    done
    [ -n "$WINDOW" ] && break
    sleep 0.1
done
[ -n "$WINDOW" ] || fail "no chat window"
FOUND=""
for _ in $(seq 20); do
    xclip -selection clipboard -i /dev/null >/dev/null 2>&1
    xdotool mousemove --window "$WINDOW" 300 200 click 1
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
kill "$PARLINO_PID"
PARLINO_PID=""
DEBIAN_FRONTEND=noninteractive apt-get purge -y -qq parlino >/dev/null
[ ! -e /usr/bin/parlino ] || fail "/usr/bin/parlino is left after removal"
[ ! -e /usr/share/applications/org.example.Parlino.desktop ] || fail "the desktop entry is left after removal"
echo "PASS: the package installs, receives on 566 as a user, and removes cleanly"
