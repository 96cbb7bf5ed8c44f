#!/usr/bin/env python3
"""Senders for bench/windows.sh: SENDERS processes each send EACH messages of
three CR LF lines to 127.0.0.1:PORT, one connection per message, and wait for
the receiver to close it. Prints "acknowledged failed seconds": a message is
acknowledged when the receiver closed the connection after reading it (the
sender reads end of stream), failed when the connection was refused, reset or
timed out. Processes, not threads: one interpreter's lock would hold the
senders below what the Linux program takes."""
import multiprocessing
import os
import socket
import sys
import time

MESSAGE = b"first line of the message\r\nsecond line\r\nthird\r\n"


def send(port, each, start):
    # A peer on another machine would take no cores from the receiver.
    os.nice(19)
    start.wait()
    acknowledged = 0
    for _ in range(each):
        try:
            with socket.create_connection(("127.0.0.1", port), timeout=30) as s:
                s.sendall(MESSAGE)
                s.shutdown(socket.SHUT_WR)
                while s.recv(4096):
                    pass
                acknowledged += 1
        except OSError:
            pass
    return acknowledged


def main():
    port, senders, each = int(sys.argv[1]), int(sys.argv[2]), int(sys.argv[3])
    with multiprocessing.Manager() as manager:
        start = manager.Event()
        with multiprocessing.Pool(senders) as pool:
            results = [pool.apply_async(send, (port, each, start)) for _ in range(senders)]
            time.sleep(0.5)  # every sender up before the clock starts
            begin = time.monotonic()
            start.set()
            acknowledged = sum(result.get() for result in results)
            seconds = time.monotonic() - begin
    print(acknowledged, senders * each - acknowledged, f"{seconds:.3f}")


main()
