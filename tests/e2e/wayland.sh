#!/bin/sh
# The real binary as a native Wayland client, under a headless weston of the
# test's own. No X server is there for xdotool: the windows are driven and
# read through AT-SPI, on a session bus of the test's own; what the program
# asks of the compositor is read from its protocol log (WAYLAND_DEBUG).
# The session bus in the network the copy runs in, so that they reach each other.
. "$(dirname "$0")/../support/netns.sh"
enter_own_network "$0" "$@"
if [ -z "${PARLINO_SESSION_BUS:-}" ]; then
    PARLINO_SESSION_BUS=1 exec dbus-run-session -- sh "$0" "$@"
fi
. "$(dirname "$0")/lib.sh"
# Nothing of the caller's X session is used, not even for a failure's screenshot.
unset DISPLAY
HERE=$(cd "$(dirname "$0")" && pwd)
STARTED=$(date +%s)

skip() {
    echo "SKIP: $*"
    exit 77
}

# Weston, its socket and the program's runtime files live in a folder of the
# test's own (mktemp makes it 0700, as XDG_RUNTIME_DIR must be), so that
# neither the caller's session nor a copy of this test running beside it is
# touched, as root or not.
command -v weston >/dev/null || skip "weston is not installed (scripts/deps --test installs it)"
RUNTIME=$(mktemp -d)
finish() {
    cleanup
    if [ -n "${PID_WESTON:-}" ]; then
        kill "$PID_WESTON" 2>/dev/null || true
        wait "$PID_WESTON" 2>/dev/null || true
    fi
    rm -rf "$RUNTIME"
}
trap finish EXIT
export XDG_RUNTIME_DIR="$RUNTIME"
SOCKET=parlino-test
weston --backend=headless-backend.so --socket="$SOCKET" --no-config --idle-time=0 --width=1024 --height=768 \
    --log="$OUT/weston.log" >/dev/null 2>&1 &
PID_WESTON=$!
for _ in $(seq 100); do
    [ -S "$RUNTIME/$SOCKET" ] && break
    kill -0 "$PID_WESTON" 2>/dev/null || break
    sleep 0.1
done
if ! [ -S "$RUNTIME/$SOCKET" ] || ! kill -0 "$PID_WESTON" 2>/dev/null; then
    skip "weston cannot start here: $(tail -3 "$OUT/weston.log" 2>/dev/null | tr '\n' ' ')"
fi

/usr/libexec/at-spi-bus-launcher --launch-immediately >"$OUT/atspi.log" 2>&1 &
PID_BUS=$!

start_peer
PORT=$(free_port)
LOG="$OUT/parlino.wayland.log"
# Without DISPLAY the copy must come up on Wayland or not at all.
env QT_QPA_PLATFORM=wayland WAYLAND_DISPLAY="$SOCKET" WAYLAND_DEBUG=client \
    QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 "$PARLINO" >"$LOG" 2>&1 &
PID_A=$!

drive() { /usr/bin/python3 "$HERE/wayland.py" "$@" || fail "wayland.py $*; the copy's output: $(grep -v '^\[' "$LOG" | tail -5)"; }
# Waits until the field's text holds (or, with !, no longer holds) the string.
wait_text() { # field [!] string
    field=$1
    shift
    for _ in $(seq 30); do
        text=$(drive text "$field")
        if [ "$1" = "!" ]; then
            printf '%s\n' "$text" | grep -qF -- "$2" || return 0
        else
            printf '%s\n' "$text" | grep -qF -- "$1" && return 0
        fi
        sleep 0.2
    done
    fail "the text of $field never came to $*; it holds: $text"
}

# It listens on the port typed into "Ваш Порт" once "Применить" is pressed.
drive set "Ваш Порт" "$PORT"
drive press "Применить"
grep -q 'xdg_toplevel@[0-9]*\.set_title("Parlino")' "$LOG" || fail "the copy is no Wayland client: $(tail -5 "$LOG")"
# The compositor finds the menu entry, and with it the icon, by the app id.
grep -q 'xdg_toplevel@[0-9]*\.set_app_id("org.example.Parlino")' "$LOG" ||
    fail "the window's app id is not the menu entry's name: $(grep -o 'set_app_id([^)]*)' "$LOG")"
for _ in $(seq 50); do
    printf 'Привет с терминала\r\nвторая строка\r\n' | iconv -t cp1251 | socat -u - "TCP:127.0.0.1:$PORT" 2>/dev/null && break
    sleep 0.1
done
wait_text "Переписка" "Привет с терминала"
text=$(drive text "Переписка")
printf '%s\n' "$text" | grep -qx "вторая строка" || fail "the second row is missing: $text"

# Sent to the test's own peer; the field is emptied once the peer took it all.
drive set "IP Адрес" 127.0.0.1
drive set "Порт Собеседника" "$PEER_PORT"
drive set "Сообщение" "hello over wayland
second row"
drive press "Ляпнуть"
for _ in $(seq 50); do [ "$(peer_count)" -ge 1 ] && break; sleep 0.1; done
[ "$(cat "$PEER_LOG")" = "hello over wayland|second row|" ] || fail "the peer received: $(cat "$PEER_LOG")"
wait_text "Сообщение" ! "hello over wayland"

# The help window is modal: it is the chat window's child for the compositor,
# and a message that arrives while it is open is shown only once it is closed.
drive press "Помощь"
for _ in $(seq 50); do
    windows=$(drive windows)
    printf '%s\n' "$windows" | grep -q '^Помощь по Parlino	' && break
    sleep 0.1
done
windows=$(drive windows)
printf '%s\n' "$windows" | grep -q '^Помощь по Parlino	' || fail "the help window did not open: $windows"
text=$(drive text "Оглавление")
printf '%s\n' "$text" | grep -qx "Добро пожаловать в файл помощи по" || fail "help contents: $text"
drive press "Автор..."
text=$(drive text "Автор")
[ -n "$text" ] || fail "the author section is empty"
help=$(drive toplevel "$LOG" "Помощь по Parlino")
case $help in parent=Parlino\ *) ;; *) fail "the help window has no parent: $help" ;; esac
printf 'пока открыта помощь\r\n' | iconv -t cp1251 | socat -u - "TCP:127.0.0.1:$PORT"
sleep 1
text=$(drive text "Переписка")
printf '%s\n' "$text" | grep -qF "пока открыта помощь" && fail "a message was shown behind the modal help window"
drive press "OK"
wait_text "Переписка" "пока открыта помощь"
windows=$(drive windows)
printf '%s\n' "$windows" | grep -q '^Помощь по Parlino	' && fail "the help window is still open: $windows"

drive press "Очистить Чат"
wait_text "Переписка" ! "Привет с терминала"
text=$(drive text "Переписка")
[ -z "$text" ] || fail "the transcript is not empty: $text"

# A fixed size, told to the compositor as equal least and largest sizes, and
# every frame drawn at one size (with Qt's own title bar, larger than asked).
chat=$(drive toplevel "$LOG" Parlino)
case $chat in
*"min=649x505 max=649x505 geometry=none "* | *"min=649x505 max=649x505 geometry="*,*) fail "the chat window changed its size: $chat" ;;
*"min=649x505 max=649x505 geometry="*) ;;
*) fail "the chat window is not of one fixed size: $chat" ;;
esac
echo "NOTE: chat window: $chat"
echo "NOTE: help window: $help"
if grep -q 'wl_registry@[0-9]*\.global([0-9]*, "xdg_activation_v1"' "$LOG"; then
    echo "NOTE: the compositor offers xdg_activation_v1"
else
    echo "NOTE: the compositor offers no xdg_activation_v1: no window can ask it for attention"
fi

drive press "Выход"
for _ in $(seq 50); do kill -0 "$PID_A" 2>/dev/null || break; sleep 0.1; done
kill -0 "$PID_A" 2>/dev/null && fail "Выход did not end the copy within 5 s"
wait "$PID_A" || fail "the copy ended with an error: $(grep -v '^\[' "$LOG" | tail -5)"
PID_A=""
echo "PASS: the copy chatted, showed its help and ended on Wayland in $(($(date +%s) - STARTED)) s"
