#!/usr/bin/env python3
"""Serves HTTP on 127.0.0.1 for the failure cases of nimbo's inputs: every
request is answered with status 404 and a body of its own, except that
connections to the second port are accepted and never answered (a silent
server). Prints the two ports on one line, then serves for at most 120 s.
Usage: status_server.py"""
import selectors
import socket
import sys
import time

def listener():
    s = socket.socket()
    s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    s.bind(('127.0.0.1', 0))
    s.listen(8)
    return s

answering, silent = listener(), listener()
print(answering.getsockname()[1], silent.getsockname()[1], flush=True)
held = []
body = b'no page here\n'
selector = selectors.DefaultSelector()
selector.register(answering, selectors.EVENT_READ)
selector.register(silent, selectors.EVENT_READ)
end = time.time() + 120
while time.time() < end:
    for key, _ in selector.select(timeout=1):
        conn, _ = key.fileobj.accept()
        if key.fileobj is silent:
            held.append(conn)  # kept open, never answered
            continue
        conn.settimeout(10)
        request = b''
        while b'\r\n\r\n' not in request:
            chunk = conn.recv(4096)
            if not chunk:
                break
            request += chunk
        conn.sendall(b'HTTP/1.1 404 Not Found\r\nContent-Type: text/plain\r\nConnection: close\r\n'
                     b'Content-Length: %d\r\n\r\n' % len(body) + body)
        conn.close()
