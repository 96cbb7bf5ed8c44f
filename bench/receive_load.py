#!/usr/bin/env python3
"""Senders for bench/windows.sh: SENDERS threads each send EACH messages of
three CR LF lines to 127.0.0.1:PORT, one connection per message, and wait for
the receiver to close it. Prints "acknowledged failed seconds": a message is
acknowledged when the receiver closed the connection after reading it (the
sender reads end of stream), failed when the connection was refused, reset or
timed out."""
import os
import socket
import sys
import threading
import time

MESSAGE = b"first line of the message\r\nsecond line\r\nthird\r\n"


def main():
    port, senders, each = int(sys.argv[1]), int(sys.argv[2]), int(sys.argv[3])
    # A peer on another machine would take no cores from the receiver.
    os.nice(19)
    counts = {"acknowledged": 0, "failed": 0}
    lock = threading.Lock()

    def send():
        for _ in range(each):
            ok = False
            try:
                with socket.create_connection(("127.0.0.1", port), timeout=30) as s:
                    s.sendall(MESSAGE)
                    s.shutdown(socket.SHUT_WR)
                    while s.recv(4096):
                        pass
                    ok = True
            except OSError:
                pass
            with lock:
                counts["acknowledged" if ok else "failed"] += 1

    threads = [threading.Thread(target=send) for _ in range(senders)]
    begin = time.monotonic()
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    seconds = time.monotonic() - begin
    print(counts["acknowledged"], counts["failed"], f"{seconds:.3f}")


main()
