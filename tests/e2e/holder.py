#!/usr/bin/env python3
"""A peer whose program hangs once it has accepted: it takes every connection
on 127.0.0.1 with a receive buffer of 4 KB, never reads, and keeps them open.
Prints its port first, then logs one line per connection."""
import socket
import sys

log_path = sys.argv[1]
server = socket.socket()
# Set before listening, so that every accepted connection has it from the start.
server.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
server.bind(("127.0.0.1", 0))
server.listen(16)
print(server.getsockname()[1], flush=True)
held = []
while True:
    connection, _ = server.accept()
    held.append(connection)
    with open(log_path, "a", encoding="utf-8") as log:
        log.write("connection\n")
