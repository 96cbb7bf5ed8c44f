#!/bin/sh
# The help window, the error box and the colour dialog are transient for the
# chat window, so that window managers keep them above it and together.
. "$(dirname "$0")/lib.sh"

start_xvfb 1024x768
start_parlino A
W=$WINDOW_A
# X gives window ids in hex; xdotool in decimal.
main=$(printf '0x%x' "$W")

click "$W" $Form1_Button5 # "Помощь"
wait_other_window "$PID_A" "$WINDOW_A"
[ "$(transient_for "$OTHER")" = "$main" ] || fail "the help window is transient for $(transient_for "$OTHER"), not $main"
click "$OTHER" $Form2_Button7 # "OK"
sleep 0.3

set_field "$W" $Form1_edtLocalPort abc
click "$W" $Form1_btnActivateServer # "Применить": the port is not a number
wait_other_window "$PID_A" "$WINDOW_A"
[ "$(transient_for "$OTHER")" = "$main" ] || fail "the error box is transient for $(transient_for "$OTHER"), not $main"
xdotool mousemove --window "$OTHER" 10 10
xdotool key Return
sleep 0.3

click "$W" $Form1_Button2 # "Цвет Фона"
wait_other_window "$PID_A" "$WINDOW_A"
[ "$(transient_for "$OTHER")" = "$main" ] || fail "the colour dialog is transient for $(transient_for "$OTHER"), not $main"
xdotool mousemove --window "$OTHER" 10 10
xdotool key Escape
echo "PASS: help, error box and colour dialog are transient for the chat window"
