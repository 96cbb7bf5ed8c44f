#!/bin/sh
# Everything that leaves the transcript under X11, the clipboard and the
# selection in every target they offer, is the text exactly as received.
. "$(dirname "$0")/lib.sh"
HERE=$(cd "$(dirname "$0")" && pwd)

start_xvfb 1024x768
start_parlino A
xdotool windowmove "$WINDOW_A" 0 0
sleep 0.3
PORT=$(free_port)
listen_on "$WINDOW_A" "$PORT"

# A 3,001-character word (0xE9 is "й" in 1251) and a no-break space.
WORD="$(printf 'w%.0s' $(seq 1500))й$(printf 'z%.0s' $(seq 1500))"
python3 - "$PORT" <<'EOF'
import socket, sys
with socket.create_connection(("127.0.0.1", int(sys.argv[1])), timeout=5) as peer:
    peer.sendall(b"w" * 1500 + b"\xe9" + b"z" * 1500 + b"\r\nno\xa0break\r\n")
EOF
wait_for_transcript "$WINDOW_A" "no"

# Select all (the selection), then copy (the clipboard).
click "$WINDOW_A" $Form1_memRecv
xdotool key --clearmodifiers ctrl+a ctrl+c
sleep 0.3
printf 'localhost: \n%s\nno\302\240break' "$WORD" >"$OUT/copies.expected"
python3 "$HERE/read_targets.py" "$OUT/copies.expected" || fail "a copy is not the text received"
