#!/bin/sh
# Every control has a name that a screen reader can speak, read as Orca reads
# it: through AT-SPI, on a session bus of the test's own.
if [ -z "${PARLINO_SESSION_BUS:-}" ]; then
    PARLINO_SESSION_BUS=1 exec dbus-run-session -- sh "$0" "$@"
fi
. "$(dirname "$0")/lib.sh"
HERE=$(cd "$(dirname "$0")" && pwd)

start_xvfb 1024x768
/usr/libexec/at-spi-bus-launcher --launch-immediately >"$OUT/atspi.log" 2>&1 &
PID_BUS=$!
export QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1
start_parlino A

tree() { /usr/bin/python3 "$HERE/atspi_tree.py" Parlino >"$OUT/$1" || fail "could not read the tree: $(cat "$OUT/$1")"; }
has() { # file role name
    grep -qx " *$2	$3" "$OUT/$1" || fail "no $2 named '$3' in the tree: $(cat "$OUT/$1")"
}

tree chat-tree.txt
for name in "IP Адрес" "Порт Собеседника" "Ваш Порт"; do has chat-tree.txt text "$name"; done
has chat-tree.txt "spin button" "Размер шрифта"
has chat-tree.txt text "Переписка"
has chat-tree.txt text "Сообщение"
for name in Ляпнуть Выход Применить "Цвет Фона" "Цвет шрифта" Помощь "Очистить Чат"; do
    has chat-tree.txt "push button" "$name"
done
# Nothing that takes the focus is left without a name.
unnamed=$(grep -cE '^ *(text|spin button|push button)	$' "$OUT/chat-tree.txt" || true)
[ "$unnamed" -eq 0 ] || fail "unnamed controls: $(cat "$OUT/chat-tree.txt")"

click "$WINDOW_A" 461 42 # "Помощь"
wait_other_window "$PID_A" "$WINDOW_A"
sleep 0.5
tree help-tree.txt
for name in Оглавление "Соединение по IP" "Установка Портов" "Настройки Чата" "О программе" Автор; do
    has help-tree.txt text "$name"
done
has help-tree.txt "push button" OK
click "$OTHER" 76 284
echo "PASS: every control has a name on the accessibility bus"
