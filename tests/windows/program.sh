#!/bin/sh
# The Windows build's parlino.exe under Wine and an Xvfb of its own, in a
# network namespace of the test's own: it listens on 566 from the start, shows
# a windows-1251 message from socat under its header, sends the typed rows to
# nc byte for byte, keeps the text when the peer refuses, opens the help window
# and closes it, colours both memos from the system's colour dialog and keeps
# them when it is cancelled, moves its listener with "Применить" and ends with
# "Выход".
# Arguments: the folder with parlino.exe and what it loads, a folder for logs.
set -eu
DEPLOY=$(realpath "$1")
OUT=$2
HERE=$(dirname "$0")
. "$HERE/../support/netns.sh"
. "$HERE/winetest.sh"
need_wine_and_display
[ -f "$DEPLOY/parlino.exe" ] || { echo "SKIP: no $DEPLOY/parlino.exe (scripts/windows builds it)"; exit 77; }
eval "$(python3 "$HERE/../support/controls.py" shell)"

NAME=parlino-wine-$$
trap 'end_wine_test' EXIT
trap 'exit 1' INT TERM HUP
make_namespace "$NAME"
mkdir -p "/etc/netns/$NAME"
printf '127.0.0.1 localhost\n' >"/etc/netns/$NAME/hosts"
start_test_xvfb
make_prefix "$NAME"

in_ns() { ip netns exec "$NAME" "$@"; }
listening() { in_ns ss -Hltn "sport = :$1" | grep -q LISTEN; }
# Wine's first window in a new prefix may take half a minute on a busy machine.
wait_for() { # what command...
    what=$1
    shift
    for _ in $(seq 900); do
        "$@" && return 0
        sleep 0.1
    done
    fail "$what"
}

in_ns env WINEPREFIX="$WINEPREFIX" WINEDEBUG=-all LC_ALL=ru_RU.UTF-8 DISPLAY="$DISPLAY" \
    "$WINE" "$DEPLOY/parlino.exe" >"$OUT/parlino.log" 2>&1 &
PARLINO_PID=$!
chat_window() { WINDOW=$(xdotool search --name '^Parlino$' 2>/dev/null | head -1) && [ -n "$WINDOW" ]; }
wait_for "the chat window did not appear" chat_window
wait_for "nothing listens on 566 after start-up" listening 566

# A message in windows-1251, under the header of its sender's name.
printf 'Привет, мир\r\nвторая строка\r\n\r\n' | iconv -f UTF-8 -t CP1251 >"$OUT/message.bin"
in_ns socat -u "OPEN:$OUT/message.bin" TCP:127.0.0.1:566
transcript_has() { field_text $Form1_memRecv | grep -q "$1"; }
wait_for "the message is not in the transcript" transcript_has 'вторая строка'
field_text $Form1_memRecv >"$OUT/transcript.txt"
printf 'localhost: \nПривет, мир\nвторая строка' >"$OUT/transcript.expected"
cmp -s "$OUT/transcript.txt" "$OUT/transcript.expected" ||
    fail "the transcript is $(od -c "$OUT/transcript.txt" | head -5)"

# Typed rows go to nc, each with CR LF, in windows-1251.
set_field $Form1_edtRemoteHost 127.0.0.1
set_field $Form1_edtRemotePort 20566
in_ns sh -c "nc -l 127.0.0.1 20566 >'$OUT/received.bin'" &
NC_PID=$!
wait_for "nc does not listen" listening 20566
# Wine keeps the keyboard map it read at start, which xdotool's remapped
# Cyrillic keys are not in: the second row comes through the clipboard, set
# first, so that Wine has seen its new owner by the time it pastes.
printf 'вторая' | xclip -selection clipboard -i
clipboard_set() { [ "$(xclip -o -selection clipboard -t UTF8_STRING 2>/dev/null)" = вторая ]; }
wait_for "the clipboard did not take the row" clipboard_set
click $Form1_memSend
xdotool type --delay 20 'first row'
xdotool key Return
xdotool key --clearmodifiers ctrl+v
click $Form1_btnSend
input_empty() { [ -z "$(field_text $Form1_memSend)" ]; }
wait_for "the input field was not emptied after the send" input_empty
wait "$NC_PID" || true
NC_PID=
printf 'first row\r\nвторая\r\n' | iconv -f UTF-8 -t CP1251 >"$OUT/sent.expected"
cmp -s "$OUT/received.bin" "$OUT/sent.expected" || fail "nc received $(od -c "$OUT/received.bin" | head -5)"

# A peer that refuses: the text stays.
set_field $Form1_edtRemotePort 20567
click $Form1_memSend
xdotool type --delay 20 'kept'
click $Form1_btnSend
kept() { [ "$(field_text $Form1_memSend)" = kept ]; }
wait_for "the text did not stay when the peer refused" kept

# The help window opens on its contents and closes with its OK button.
click $Form1_Button5
# Found by its title's Latin end: xdotool's patterns do not take Cyrillic here.
other_windows() { xdotool search --onlyvisible --name 'Parlino$' 2>/dev/null | grep -vx "$WINDOW"; }
help_window() { HELP=$(other_windows | head -1) && [ -n "$HELP" ]; }
wait_for "the help window did not open" help_window
import -window root "$OUT/help.png" 2>/dev/null || true
xdotool mousemove --window "$HELP" $Form2_Button7 click 1
help_gone() { ! other_windows >/dev/null; }
wait_for "the help window did not close" help_gone

# "Цвет Фона" opens the system's colour dialog (ChooseColorA): its red
# swatch and OK colour both memos; Escape cancels and changes nothing.
pixel() { # x y in the chat window: its colour as #RRGGBB
    import -window "$WINDOW" "$OUT/pixel.png" 2>/dev/null
    convert "$OUT/pixel.png" -crop "1x1+$1+$2" -depth 8 txt:- | sed -n 's/.*\(#[0-9A-F]\{6\}\).*/\1/p'
}
colour_dialog() { DIALOG=$(xdotool search --onlyvisible --name '.' 2>/dev/null | grep -vx "$WINDOW" | head -1) && [ -n "$DIALOG" ]; }
no_dialog() { ! colour_dialog; }
click $Form1_Button2
wait_for "the colour dialog did not open" colour_dialog
import -window root "$OUT/colour.png" 2>/dev/null || true
# The swatches of the basic colours: red is the first of the second row.
xdotool mousemove --window "$DIALOG" 16 49 click 1
xdotool key Return
wait_for "the colour dialog did not close with OK" no_dialog
red_memos() { click 100 300; [ "$(pixel 100 300)" = "#FF0000" ] && [ "$(pixel 100 470)" = "#FF0000" ]; }
wait_for "the memos did not take the colour confirmed" red_memos
click $Form1_Button2
wait_for "the colour dialog did not open again" colour_dialog
# A message that comes while the dialog is open is shown once it has closed.
printf 'meanwhile\r\n' | in_ns socat -u STDIN TCP:127.0.0.1:566
xdotool mousemove --window "$DIALOG" 16 10 click 1
xdotool key Escape
wait_for "the colour dialog did not close with Escape" no_dialog
wait_for "a cancelled dialog changed the memos" red_memos
wait_for "the message sent during the dialog is not in the transcript" transcript_has meanwhile

# "Ваш Порт" and "Применить" move the listener.
set_field $Form1_edtLocalPort 20570
click $Form1_btnActivateServer
wait_for "nothing listens on the new port" listening 20570
moved() { ! listening 566; }
wait_for "566 still listens after the move" moved
import -window root "$OUT/window.png" 2>/dev/null || true

# "Выход" ends the program with status 0.
click $Form1_Button1
status=0
wait "$PARLINO_PID" || status=$?
PARLINO_PID=
[ "$status" -eq 0 ] || fail "the program ended with status $status"
echo "PASS: parlino.exe under Wine"
