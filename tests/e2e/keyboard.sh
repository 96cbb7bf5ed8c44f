#!/bin/sh
# Return and Enter through the real binary: a focused button takes them itself,
# the edits and the spin edit press "Ляпнуть", the memos keep them. A real peer
# counts the connections, so that what must not send is seen not to.
. "$(dirname "$0")/lib.sh"

start_xvfb 1024x768
start_parlino A
W=$WINDOW_A

# The transcript has the focus at start-up, and shows it with a caret, which
# blinks: one of a few pictures has it, unlike the transcript without the focus.
for i in 1 2 3 4 5; do
    import -window "$W" "$OUT/keyboard-start-$i.png"
    crop "$OUT/keyboard-start-$i.png" 9 62 60 30 "$OUT/transcript-start-$i.png"
    sleep 0.3
done
click "$W" $Form1_edtRemoteHost
import -window "$W" "$OUT/keyboard-unfocused.png"
crop "$OUT/keyboard-unfocused.png" 9 62 60 30 "$OUT/transcript-unfocused.png"
caret=""
for i in 1 2 3 4 5; do
    [ "$(differing_pixels "$OUT/transcript-start-$i.png" "$OUT/transcript-unfocused.png")" -gt 0 ] && caret=yes
done
[ -n "$caret" ] || fail "the transcript shows no caret at start-up"

start_peer
LOCAL=$(free_port)
listen_on "$W" "$LOCAL"
set_field "$W" $Form1_edtRemoteHost 127.0.0.1
set_field "$W" $Form1_edtRemotePort "$PEER_PORT"

expect_sent() { # count what
    for _ in $(seq 20); do
        [ "$(peer_count)" -eq "$1" ] && break
        sleep 0.1
    done
    sleep 0.3 # a connection that should not come has had its time too
    [ "$(peer_count)" -eq "$1" ] || fail "$2: the peer took $(peer_count) connections, not $1: $(cat "$PEER_LOG")"
}
draft() { # text: typed into memSend, which keeps the focus
    click "$W" $Form1_memSend
    xdotool type --delay 5 "$1"
}
tabs() { # count
    for _ in $(seq "$1"); do xdotool key Tab; done
    sleep 0.2
}

draft one
tabs 1 # "Ляпнуть"
xdotool key Return
expect_sent 1 "Return on a focused Ляпнуть"
tail -1 "$PEER_LOG" | grep -qx 'one|' || fail "Ляпнуть sent: $(tail -1 "$PEER_LOG")"

draft two
tabs 6 # memSend, Ляпнуть, Выход, the three edits: "Применить"
xdotool key Return
expect_sent 1 "Return on a focused Применить"
tabs 1 # the spin edit
xdotool key Return
expect_sent 2 "Return in the spin edit"
tail -1 "$PEER_LOG" | grep -qx 'two|' || fail "the spin edit sent: $(tail -1 "$PEER_LOG")"

count=2
for field in edtRemoteHost edtRemotePort edtLocalPort; do
    for key in Return KP_Enter; do
        draft "$field-$key"
        click "$W" $(at Form1 "$field")
        xdotool key End "$key"
        count=$((count + 1))
        expect_sent "$count" "$key in $field"
        tail -1 "$PEER_LOG" | grep -qx "$field-$key|" || fail "the edit sent: $(tail -1 "$PEER_LOG")"
    done
done

# The memos keep Return: a new line in memSend, nothing in the transcript.
draft three
xdotool key Return KP_Enter
click "$W" $Form1_memRecv
xdotool key Return KP_Enter
expect_sent "$count" "Return in the memos"

# The default look leaves "Ляпнуть" for the focused button and comes back.
click "$W" $Form1_edtRemoteHost
sleep 0.3
import -window "$W" "$OUT/keyboard-edit.png"
click "$W" $Form1_memSend
tabs 2 # "Выход"
import -window "$W" "$OUT/keyboard-exit-focused.png"
click "$W" $Form1_edtRemoteHost
sleep 0.3
import -window "$W" "$OUT/keyboard-edit-again.png"
crop "$OUT/keyboard-edit.png" $Form1_btnSend_box "$OUT/send-default.png"
crop "$OUT/keyboard-exit-focused.png" $Form1_btnSend_box "$OUT/send-plain.png"
crop "$OUT/keyboard-edit-again.png" $Form1_btnSend_box "$OUT/send-default-again.png"
crop "$OUT/keyboard-edit.png" $Form1_Button1_box "$OUT/exit-plain.png"
crop "$OUT/keyboard-exit-focused.png" $Form1_Button1_box "$OUT/exit-focused.png"
[ "$(differing_pixels "$OUT/send-default.png" "$OUT/send-plain.png")" -gt 0 ] ||
    fail "Ляпнуть kept the default look while Выход had the focus"
[ "$(differing_pixels "$OUT/exit-plain.png" "$OUT/exit-focused.png")" -gt 0 ] || fail "the focused Выход looks as before"
[ "$(differing_pixels "$OUT/send-default.png" "$OUT/send-default-again.png")" -eq 0 ] ||
    fail "the default look did not come back to Ляпнуть"

# Return on a focused "Очистить Чат" empties the transcript and sends nothing.
printf 'incoming\r\n' | socat -u - "TCP:127.0.0.1:$LOCAL"
wait_for_transcript "$W" "incoming"
click "$W" $Form1_memSend
tabs 10 # ... the spin edit, the two colour buttons: "Очистить Чат"
xdotool key Return
sleep 0.3
[ -z "$(transcript "$W")" ] || fail "Return on Очистить Чат left: $(transcript "$W")"
expect_sent "$count" "Return on a focused Очистить Чат"

# The help window by keys alone: Return on "Помощь", on a section, on "OK".
click "$W" $Form1_memSend
tabs 11
xdotool key Return
wait_other_window "$PID_A" "$WINDOW_A"
HELP=$OTHER
xdotool mousemove --window "$HELP" $Form2_Memo1
sleep 0.3
import -window "$HELP" "$OUT/keyboard-help-contents.png"
xdotool key Tab Return # "Соединение по IP"
sleep 0.3
import -window "$HELP" "$OUT/keyboard-help-section.png"
crop "$OUT/keyboard-help-contents.png" $Form2_Memo1_box "$OUT/help-memo-before.png"
crop "$OUT/keyboard-help-section.png" $Form2_Memo1_box "$OUT/help-memo-after.png"
[ "$(differing_pixels "$OUT/help-memo-before.png" "$OUT/help-memo-after.png")" -gt 0 ] ||
    fail "Return on a focused help button did not change the section"
tabs 6 # "OK"
xdotool key Return
for _ in $(seq 30); do
    xwininfo -id "$HELP" | grep -q IsViewable || break
    sleep 0.1
done
xwininfo -id "$HELP" | grep -q IsViewable && fail "Return on a focused OK did not close the help"
expect_sent "$count" "the help window's keys"

# Return on a focused "Выход" ends the program and sends nothing.
draft "never sent"
tabs 2
xdotool key Return
for _ in $(seq 30); do kill -0 "$PID_A" 2>/dev/null || break; sleep 0.1; done
kill -0 "$PID_A" 2>/dev/null && fail "Return on a focused Выход did not end the program"
wait "$PID_A" || fail "the program ended with an error"
expect_sent "$count" "Return on a focused Выход"
echo "PASS: Return goes to the focused button, the edits and the spin edit send, the memos keep it"
