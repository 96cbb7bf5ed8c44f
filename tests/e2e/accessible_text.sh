#!/bin/sh
# The transcript's text as a screen reader reads it through AT-SPI, on a
# session bus of the test's own: a long received line is one line, as it was
# received, without the breaks the memo makes for its layout; while a reader
# reads the text, a large token goes in and a key typed meanwhile is answered.
if [ -z "${PARLINO_SESSION_BUS:-}" ]; then
    PARLINO_SESSION_BUS=1 exec dbus-run-session -- sh "$0" "$@"
fi
. "$(dirname "$0")/lib.sh"
HERE=$(cd "$(dirname "$0")" && pwd)
transcript() { /usr/bin/python3 "$HERE/atspi_text.py" "$PID_A" Переписка "$@"; }
field() { /usr/bin/python3 "$HERE/atspi_text.py" "$PID_A" Сообщение "$@"; }

start_xvfb 1024x768
/usr/libexec/at-spi-bus-launcher --launch-immediately >"$OUT/atspi.log" 2>&1 &
PID_BUS=$!
finish() {
    for pid in ${PID_READER:-} ${PID_SENDER:-} ${PID_CARET:-}; do
        kill "$pid" 2>/dev/null || true
        wait "$pid" 2>/dev/null || true
    done
    cleanup
}
trap finish EXIT
export QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1
start_parlino A
# Sends go to a peer of the test's own, before anything can send.
start_peer
set_field "$WINDOW_A" $Form1_edtRemoteHost 127.0.0.1
set_field "$WINDOW_A" $Form1_edtRemotePort "$PEER_PORT"
PORT=$(free_port)
listen_on "$WINDOW_A" "$PORT"

send() { # file
    python3 -c 'import socket, sys
s = socket.create_connection(("127.0.0.1", int(sys.argv[1])))
s.sendall(open(sys.argv[2], "rb").read())
s.close()' "$PORT" "$1"
}

# Words of a line of 200,001 characters, which the memo holds as hundreds
# of blocks.
python3 -c 'import sys
words = ["the", "window", "answers", "while", "a", "long", "line", "arrives"]
line = ""
i = 0
while len(line) < 200001:
    line += words[i % 8] + " "
    i += 1
sys.stdout.write(line[:200000] + "e")' >"$OUT/line.txt"
{ cat "$OUT/line.txt"; printf '\r\n'; } >"$OUT/message.txt"
send "$OUT/message.txt"
transcript wait "$(tail -c 20 "$OUT/line.txt")" || fail "the line never reached the transcript's text"
count=$(transcript count)
transcript line $((count - 5)) >"$OUT/line-read.txt" || fail "the line could not be read"
[ "$(head -1 "$OUT/line-read.txt")" = 200001 ] || fail "the line read is $(head -1 "$OUT/line-read.txt") characters long, not 200001"
tail -n +2 "$OUT/line-read.txt" | cmp -s - "$OUT/line.txt" || fail "the line read is not the line received"

# A reader reads the whole text every 0.2 s while a token of 1,000,000 characters goes in.
/usr/bin/python3 "$HERE/atspi_text.py" "$PID_A" Переписка read 0.2 >"$OUT/reads.log" &
PID_READER=$!
for _ in $(seq 100); do grep -q '^read' "$OUT/reads.log" && break; sleep 0.1; done
python3 -c "import sys; sys.stdout.write('k' * 1000000 + '\r\n')" >"$OUT/token.txt"
send "$OUT/token.txt" &
PID_SENDER=$!
click "$WINDOW_A" $Form1_memSend
xdotool type --delay 20 "key"
field wait "key" 2>"$OUT/key.log" || fail "the key typed was not answered: $(cat "$OUT/key.log")"
wait $PID_SENDER
for _ in $(seq 200); do
    [ "$(transcript count)" -ge $((count + 1000000)) ] && break
    sleep 0.1
done
[ "$(transcript count)" -ge $((count + 1000000)) ] || fail "the token never came into the transcript's text"
reads_before=$(grep -c '^read' "$OUT/reads.log")
sleep 1
kill $PID_READER
wait $PID_READER 2>/dev/null || true
[ "$(grep -c '^read' "$OUT/reads.log")" -gt "$reads_before" ] || fail "the reader got no answer after the token: $(tail -3 "$OUT/reads.log")"

# The caret, moved amid a word typed longer than a block: its event gives an
# offset of the text the reader reads, not a position counting the soft breaks.
click "$WINDOW_A" $Form1_memSend
xdotool key --clearmodifiers ctrl+a Delete
xdotool type --delay 1 "$(python3 -c "print('w' * 1100, end='')")"
for _ in $(seq 100); do [ "$(field count)" = 1100 ] && break; sleep 0.1; done
[ "$(field count)" = 1100 ] || fail "the word typed is $(field count) characters long, not 1100"
/usr/bin/python3 "$HERE/atspi_text.py" "$PID_A" Сообщение caret >"$OUT/caret.log" &
PID_CARET=$!
for _ in $(seq 100); do grep -q '^listening' "$OUT/caret.log" && break; sleep 0.1; done
# A move made before the listener is heard is pressed again.
presses=0
while [ $presses -lt 20 ] && ! grep -q '^caret' "$OUT/caret.log"; do
    xdotool key --clearmodifiers Left
    presses=$((presses + 1))
    for _ in $(seq 20); do grep -q '^caret' "$OUT/caret.log" && break; sleep 0.1; done
done
xdotool key --clearmodifiers Left Left
presses=$((presses + 2))
expected=$((1100 - presses))
for _ in $(seq 100); do grep -q "^caret .* $expected\$" "$OUT/caret.log" && break; sleep 0.1; done
told=$(grep '^caret' "$OUT/caret.log" | tail -1)
[ "$told" = "caret $expected $expected" ] || fail "after $presses moves the caret was told as '$told', not at $expected: $(cat "$OUT/caret.log")"
echo "PASS: a long line is one line to a screen reader, a reader reading while a token goes in is answered, as is a key, and the caret is told where it is in the text"
