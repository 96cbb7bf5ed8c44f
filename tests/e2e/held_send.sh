#!/bin/sh
# A send held by a peer that takes no more: the pointer shows that the window
# waits, the text stays, and the presses that came meanwhile start no second
# send, while the typing that came meanwhile is kept.
. "$(dirname "$0")/lib.sh"
HERE=$(cd "$(dirname "$0")" && pwd)

start_xvfb 1000x800
start_parlino A
xdotool windowmove "$WINDOW_A" 0 0
sleep 0.3
listen_on "$WINDOW_A" "$(free_port)"

HOLD_LOG="$OUT/holder.log"
: >"$HOLD_LOG"
: >"$OUT/holder.port"
python3 "$HERE/holder.py" "$HOLD_LOG" >"$OUT/holder.port" &
PID_PEER=$!
for _ in $(seq 50); do
    HOLD_PORT=$(cat "$OUT/holder.port")
    [ -n "$HOLD_PORT" ] && break
    sleep 0.1
done
[ -n "$HOLD_PORT" ] || fail "the holding peer did not start"
set_field "$WINDOW_A" $Form1_edtRemoteHost 127.0.0.1
set_field "$WINDOW_A" $Form1_edtRemotePort "$HOLD_PORT"

# 100 KB: more than the peer's system takes while its program reads nothing.
python3 -c 'print("\n".join("row %04d " % i + "h" * 90 for i in range(1000)), end="")' >"$OUT/typed.txt"
xclip -selection clipboard -i "$OUT/typed.txt"
click "$WINDOW_A" $Form1_memSend
xdotool key --clearmodifiers ctrl+v

field_text() { # x y
    xclip -selection clipboard -i /dev/null >/dev/null 2>&1
    click "$WINDOW_A" "$1" "$2"
    xdotool key --clearmodifiers ctrl+a ctrl+c
    sleep 0.2
    xclip -o -selection clipboard -t UTF8_STRING 2>/dev/null || true
}

cursor() { python3 "$HERE/cursor.py"; }
wait_cursor() { # busy|arrow tries
    for _ in $(seq "$2"); do
        now=$(cursor)
        if [ "$1" = busy ] && [ "$now" != "$ARROW" ]; then return 0; fi
        if [ "$1" = arrow ] && [ "$now" = "$ARROW" ]; then return 0; fi
        sleep 0.1
    done
    fail "the pointer never became the $1 one (it is $now, the arrow $ARROW)"
}

xdotool mousemove --window "$WINDOW_A" $Form1_btnSend
sleep 0.2
ARROW=$(cursor)
click "$WINDOW_A" $Form1_btnSend
for _ in $(seq 50); do
    [ "$(wc -l <"$HOLD_LOG")" -ge 1 ] && break
    sleep 0.1
done
[ "$(wc -l <"$HOLD_LOG")" -eq 1 ] || fail "the send reached the peer $(wc -l <"$HOLD_LOG") times"
wait_cursor busy 30
echo "pointer: arrow $ARROW, while the send waits $now"
# While the send waits: Return in the port field, two clicks on "Ляпнуть",
# and a digit typed at the end of the message.
click "$WINDOW_A" $Form1_edtRemotePort
xdotool key Return
click "$WINDOW_A" $Form1_btnSend
click "$WINDOW_A" $Form1_btnSend
click "$WINDOW_A" $Form1_memSend
xdotool key --clearmodifiers ctrl+End
xdotool type --delay 5 7
xdotool mousemove --window "$WINDOW_A" $Form1_btnSend
wait_cursor arrow 150
import -window root "$OUT/held-send.png"
# A second send would start at once, as soon as the first ended.
for _ in $(seq 15); do
    [ "$(wc -l <"$HOLD_LOG")" -gt 1 ] && break
    sleep 0.1
done
[ "$(wc -l <"$HOLD_LOG")" -eq 1 ] || fail "the presses made during the send sent it $(($(wc -l <"$HOLD_LOG") - 1)) more times"
printf 7 >>"$OUT/typed.txt"
field_text $Form1_memSend >"$OUT/kept.txt"
cmp -s "$OUT/typed.txt" "$OUT/kept.txt" || fail "the text and the typing during the send were not kept: $(wc -c <"$OUT/kept.txt") of $(wc -c <"$OUT/typed.txt") bytes"

# A click after the send has ended is a new press.
click "$WINDOW_A" $Form1_btnSend
for _ in $(seq 50); do
    [ "$(wc -l <"$HOLD_LOG")" -ge 2 ] && break
    sleep 0.1
done
[ "$(wc -l <"$HOLD_LOG")" -eq 2 ] || fail "a click after the send did not send again"
wait_cursor arrow 150
click "$WINDOW_A" $Form1_Button1
for _ in $(seq 50); do kill -0 "$PID_A" 2>/dev/null || break; sleep 0.1; done
wait "$PID_A" || fail "the copy ended with an error"
echo "PASS"
