#!/bin/sh
# Closing the program while workers serve silent peers and deliveries are
# queued ends the process at once and cleanly.
. "$(dirname "$0")/lib.sh"

start_xvfb 1024x768
start_parlino A
PORT=$(free_port)
listen_on "$WINDOW_A" "$PORT"

# Ten silent peers hold every worker; a flood of senders keeps deliveries coming.
python3 - "$PORT" <<'PY' &
import socket, sys, threading, time
port = int(sys.argv[1])
silent = [socket.create_connection(("127.0.0.1", port)) for _ in range(10)]
def flood():
    end = time.time() + 20
    while time.time() < end:
        try:
            s = socket.create_connection(("127.0.0.1", port), timeout=1)
            s.sendall(b"flood\r\n")
            s.close()
        except OSError:
            time.sleep(0.01)
for _ in range(4):
    threading.Thread(target=flood, daemon=True).start()
time.sleep(20)
PY
PID_PEER=$!
sleep 1.5
START=$(date +%s%N)
click "$WINDOW_A" $Form1_Button1
while kill -0 "$PID_A" 2>/dev/null; do
    [ $(( ($(date +%s%N) - START) / 1000000 )) -gt 3000 ] && break
    sleep 0.01
done
ELAPSED=$(( ($(date +%s%N) - START) / 1000000 ))
kill "$PID_PEER" 2>/dev/null || true
wait "$PID_PEER" 2>/dev/null || true
kill -0 "$PID_A" 2>/dev/null && fail "the program was still running ${ELAPSED} ms after Выход"
RC=0
wait "$PID_A" || RC=$?
[ "$RC" -eq 0 ] || fail "the program ended with $RC"
# The click itself takes about 150 ms of the time measured.
[ "$ELAPSED" -lt 1150 ] || fail "ending took ${ELAPSED} ms"
echo "PASS: ended ${ELAPSED} ms after Выход with busy workers and queued deliveries"
