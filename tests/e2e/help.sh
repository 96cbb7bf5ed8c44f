#!/bin/sh
# The help window of the real binary, and a message that arrives while it is open.
. "$(dirname "$0")/lib.sh"

start_xvfb 1024x768
start_parlino A
PORT=$(free_port)
listen_on "$WINDOW_A" "$PORT"
printf 'before help\r\n' | socat -u - "TCP:127.0.0.1:$PORT"
wait_for_transcript "$WINDOW_A" "before help"
import -window "$WINDOW_A" "$OUT/chat-window.png"

click "$WINDOW_A" $Form1_Button5
HELP=""
for _ in $(seq 50); do
    HELP=$(xdotool search --all --pid "$PID_A" --name '^Помощь по Parlino$' 2>/dev/null | while read -r id; do
        xwininfo -id "$id" | grep -q 'IsViewable' && echo "$id"; done | head -1)
    [ -n "$HELP" ] && break
    sleep 0.1
done
[ -n "$HELP" ] || fail "the help window did not open"
[ "$(window_size "$HELP")" = "448x305" ] || fail "help size $(window_size "$HELP")"
[ "$(window_position "$HELP")" = "288,232" ] || fail "help not centred: $(window_position "$HELP")"
import -window "$HELP" "$OUT/help-contents.png"

click "$HELP" $Form2_Button5
sleep 0.3
import -window "$HELP" "$OUT/help-author.png"
for section in 1 2 3 4; do
    click "$HELP" $(at Form2 "Button$section")
    import -window "$HELP" "$OUT/help-section-$section.png"
done

printf 'while help is open\r\n' | socat -u - "TCP:127.0.0.1:$PORT"
sleep 0.5
click "$HELP" $Form2_Button7
wait_for_transcript "$WINDOW_A" "while help is open"

# The section is kept: open again and look.
click "$WINDOW_A" $Form1_Button5
sleep 0.5
import -window "$HELP" "$OUT/help-reopened.png"
click "$HELP" $Form2_Button7
echo "PASS: help window and deferred delivery"
