#!/bin/sh
# Two copies of the real binary chat both ways under Xvfb, as a user would.
. "$(dirname "$0")/lib.sh"
HERE=$(cd "$(dirname "$0")" && pwd)

start_xvfb 1400x1100
start_parlino A
# The window is centred on the screen: 1400/2 - 649/2, 1100/2 - 505/2.
[ "$(window_size "$WINDOW_A")" = "649x505" ] || fail "size $(window_size "$WINDOW_A")"
[ "$(window_position "$WINDOW_A")" = "376,298" ] || fail "not centred: $(window_position "$WINDOW_A")"
xdotool windowmove "$WINDOW_A" 0 0
start_parlino B
xdotool windowmove "$WINDOW_B" 720 580
echo "A=$WINDOW_A $(window_position $WINDOW_A) B=$WINDOW_B $(window_position $WINDOW_B)"
sleep 0.3

PORT_A=$(free_port)
PORT_B=$(free_port)
listen_on "$WINDOW_A" "$PORT_A"
listen_on "$WINDOW_B" "$PORT_B"

# A writes to B: two rows, the send button.
set_field "$WINDOW_A" $Form1_edtRemoteHost 127.0.0.1
set_field "$WINDOW_A" $Form1_edtRemotePort "$PORT_B"
click "$WINDOW_A" $Form1_memSend
xdotool type --delay 5 "hello from A"
xdotool key Return
xdotool type --delay 5 "second row"
click "$WINDOW_A" $Form1_btnSend
wait_for_transcript "$WINDOW_B" "hello from A"
transcript "$WINDOW_B" | grep -qx "second row" || fail "B lacks the second row"
transcript "$WINDOW_B" | head -1 | grep -qx "localhost: " || fail "B's header: $(transcript "$WINDOW_B" | head -1)"
[ -z "$(transcript "$WINDOW_A")" ] || fail "the sender's own transcript is not empty"

# B answers with Return in the port edit, which presses the default button.
set_field "$WINDOW_B" $Form1_edtRemoteHost 127.0.0.1
set_field "$WINDOW_B" $Form1_edtRemotePort "$PORT_A"
click "$WINDOW_B" $Form1_memSend
xdotool type --delay 5 "hi A, this is B"
click "$WINDOW_B" $Form1_edtRemotePort
xdotool key Return
wait_for_transcript "$WINDOW_A" "hi A, this is B"

# Sending to one's own port shows the message in one's own transcript.
set_field "$WINDOW_B" $Form1_edtRemotePort "$PORT_B"
click "$WINDOW_B" $Form1_memSend
xdotool type --delay 5 "note to myself"
click "$WINDOW_B" $Form1_btnSend
wait_for_transcript "$WINDOW_B" "note to myself"

import -window root "$OUT/two-copies.png"

# The close box ends the program as "Выход" does.
python3 "$HERE/close_window.py" "$WINDOW_B"
for _ in $(seq 20); do kill -0 "$PID_B" 2>/dev/null || break; sleep 0.1; done
kill -0 "$PID_B" 2>/dev/null && fail "the close box did not end copy B"
wait "$PID_B" || fail "copy B ended with an error"

click "$WINDOW_A" $Form1_Button1
for _ in $(seq 10); do kill -0 "$PID_A" 2>/dev/null || break; sleep 0.1; done
kill -0 "$PID_A" 2>/dev/null && fail "Выход did not end copy A within 1 s"
wait "$PID_A" || fail "copy A ended with an error"
echo "PASS: two copies chatted both ways"
