#!/usr/bin/env python3
"""A peer that takes every connection on 127.0.0.1 and logs one line per
connection: what it carried, with CR LF shown as |. Prints its port first."""
import socket
import sys

log_path = sys.argv[1]
server = socket.socket()
server.bind(("127.0.0.1", 0))
server.listen(16)
print(server.getsockname()[1], flush=True)
while True:
    connection, _ = server.accept()
    data = b""
    connection.settimeout(5)
    try:
        while chunk := connection.recv(4096):
            data += chunk
    except OSError:
        pass
    connection.close()
    with open(log_path, "a", encoding="utf-8", errors="replace") as log:
        log.write(data.decode("utf-8", "replace").replace("\r\n", "|") + "\n")
