#!/bin/sh
# Every control has a name that a screen reader can speak, and every object
# the role it is spoken as, read as Orca reads them: through AT-SPI, on a
# session bus of the test's own.
# The session bus in the network the copy runs in, so that they reach each other.
. "$(dirname "$0")/../support/netns.sh"
enter_own_network "$0" "$@"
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
# Every object's role and name, as a screen reader speaks them, against the
# expected tree; what the toolkit puts inside a text control (its viewport and
# scroll bars) is left out.
same_roles() { # file expected
    awk -F'\t' 'BEGIN { inside = -1 }
        { match($1, /^ */); depth = RLENGTH }
        inside >= 0 && depth > inside { next }
        { inside = -1; print $1 ($2 == "" ? "" : " \"" $2 "\"") }
        $1 ~ /^ *text$/ { inside = depth }' "$OUT/$1" >"$OUT/$1.roles"
    printf '%s\n' "$2" | diff -u - "$OUT/$1.roles" >"$OUT/$1.diff" \
        || fail "the roles differ from the expected ones (- expected, + spoken): $(cat "$OUT/$1.diff")"
}
CHAT_ROLES='application "Parlino"
  frame "Parlino"
    text "Переписка"
    panel
      text "Сообщение"
      panel
        push button "Ляпнуть"
        push button "Выход"
    panel
      label "IP Адрес:"
      text "IP Адрес"
      label "Порт Собеседника:"
      text "Порт Собеседника"
      label "Ваш Порт:"
      text "Ваш Порт"
      push button "Применить"
      push button "Цвет Фона"
      push button "Цвет шрифта"
      label "Размер шрифта:"
      spin button "Размер шрифта"
      push button "Помощь"
      push button "Очистить Чат"'
HELP_ROLES='  dialog "Помощь по Parlino"
    text "Оглавление"
    push button "Соединение по IP"
    push button "Установка Портов"
    push button "Настройки Чата"
    push button "О программе..."
    push button "Автор..."
    push button "Оглавление"
    push button "OK"
    separator
    separator
    label "© 2026 Parlino"
    label "Parlino"
    label "parlino.example"
    text "Соединение по IP"
    text "Установка Портов"
    text "Настройки Чата"
    text "О программе"
    text "Автор"'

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
# The window is spoken as a window and its panels as panels.
same_roles chat-tree.txt "$CHAT_ROLES"

click "$WINDOW_A" $Form1_Button5 # "Помощь"
wait_other_window "$PID_A" "$WINDOW_A"
sleep 0.5
tree help-tree.txt
for name in Оглавление "Соединение по IP" "Установка Портов" "Настройки Чата" "О программе" Автор; do
    has help-tree.txt text "$name"
done
has help-tree.txt "push button" OK
# The help window is a dialog beside the chat window, its lines separators.
same_roles help-tree.txt "$CHAT_ROLES
$HELP_ROLES"
click "$OTHER" $Form2_Button7 # "OK"
echo "PASS: every control has a name and every object its role on the accessibility bus"
