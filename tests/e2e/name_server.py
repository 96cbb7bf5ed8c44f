#!/usr/bin/env python3
"""A name server for one test namespace: answers reverse lookups of 10.53.0.x
as the test asks, on UDP 127.0.0.1:53 of the namespace it runs in.

  10.53.0.1  never answers
  10.53.0.2  "quick.test" after 0.3 s
  10.53.0.3  "slow.test" after 3 s
  silent     (and silent.<any search domain>) never answers
  others     "no such name" at once
"""
import socket
import struct
import sys
import threading
import time

ANSWERS = {
    "1.0.53.10.in-addr.arpa": (None, None),
    "2.0.53.10.in-addr.arpa": (0.3, "quick.test"),
    "3.0.53.10.in-addr.arpa": (3.0, "slow.test"),
}


def question(query):
    labels, at = [], 12
    while query[at]:
        length = query[at]
        labels.append(query[at + 1:at + 1 + length].decode("ascii", "replace"))
        at += 1 + length
    return ".".join(labels).lower(), at + 5  # past the zero, type and class


def encoded(name):
    return b"".join(bytes([len(p)]) + p.encode() for p in name.split(".")) + b"\0"


def answer(server, query, client):
    name, end = question(query)
    delay, ptr = ANSWERS.get(name, (0, ""))
    if name.split(".")[0] == "silent":
        delay = None
    if delay is None:
        return
    time.sleep(delay)
    if ptr:
        header = query[:2] + struct.pack(">HHHHH", 0x8180, 1, 1, 0, 0)
        record = struct.pack(">HHHIH", 0xC00C, 12, 1, 60, len(encoded(ptr))) + encoded(ptr)
    else:
        header = query[:2] + struct.pack(">HHHHH", 0x8183, 1, 0, 0, 0)
        record = b""
    server.sendto(header + query[12:end] + record, client)


def main():
    server = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    server.bind(("127.0.0.1", 53))
    print("ready", flush=True)
    while True:
        query, client = server.recvfrom(512)
        if len(query) > 12:
            threading.Thread(target=answer, args=(server, query, client), daemon=True).start()


if __name__ == "__main__":
    sys.exit(main())
