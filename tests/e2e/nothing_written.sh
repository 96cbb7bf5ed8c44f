#!/bin/sh
# A run that opens both colour dialogs, confirms one, cancels the other and
# ends writes no file: HOME, with every XDG folder under it, stays empty, and
# so does the runtime folder. Qt's dialogs would keep their custom colours in
# ~/.config/QtProject.conf.
. "$(dirname "$0")/lib.sh"

EMPTY="$OUT/home"
RUNTIME="$OUT/runtime"
rm -rf "$EMPTY" "$RUNTIME"
mkdir -p "$EMPTY" "$RUNTIME"
chmod 700 "$RUNTIME"
# Only the program runs with the empty home; the X tools keep theirs.
cat >"$OUT/parlino-at-home" <<WRAPPER
#!/bin/sh
exec env -u XDG_CONFIG_HOME -u XDG_DATA_HOME -u XDG_CACHE_HOME -u XDG_STATE_HOME \
    HOME="$EMPTY" XDG_RUNTIME_DIR="$RUNTIME" "$PARLINO"
WRAPPER
chmod +x "$OUT/parlino-at-home"
PARLINO="$OUT/parlino-at-home"

start_xvfb 1024x768
start_parlino A
W=$WINDOW_A
# The colour at the transcript's centre, as ImageMagick writes it.
transcript_colour() {
    shot "$W" "$OUT/nothing-written.png"
    set -- $Form1_memRecv
    convert "$OUT/nothing-written.png" -crop "1x1+$1+$2" -format '%[hex:u.p{0,0}]' info:
}
before=$(transcript_colour)

click "$W" $Form1_Button2 # "Цвет Фона", confirmed on its starting colour, black
wait_other_window "$PID_A" "$W"
xdotool mousemove --window "$OTHER" 10 10
xdotool key Return
for _ in $(seq 30); do
    [ -z "$(other_window "$PID_A" "$W")" ] && break
    sleep 0.1
done
after=$(transcript_colour)
[ "$after" = "000000" ] || fail "the confirmed dialog did not set the background: $before, then $after"

click "$W" $Form1_Button3 # "Цвет шрифта", cancelled
wait_other_window "$PID_A" "$W"
xdotool mousemove --window "$OTHER" 10 10
xdotool key Escape
for _ in $(seq 30); do
    [ -z "$(other_window "$PID_A" "$W")" ] && break
    sleep 0.1
done

click "$W" $Form1_Button1 # "Выход"
for _ in $(seq 100); do
    kill -0 "$PID_A" 2>/dev/null || break
    sleep 0.1
done
kill -0 "$PID_A" 2>/dev/null && fail "the program did not end after Выход"
RC=0
wait "$PID_A" || RC=$?
PID_A=
[ "$RC" -eq 0 ] || fail "the program ended with $RC"

written=$(cd "$OUT" && find home runtime -mindepth 1)
[ -z "$written" ] && echo "PASS: a run with both colour dialogs wrote nothing" && exit 0
fail "the run wrote: $(echo $written)"
