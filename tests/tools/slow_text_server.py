#!/usr/bin/env python3
"""Serves one text file over HTTP on 127.0.0.1: the first HEAD bytes at
once, then a pause of PAUSE seconds, then the rest; a client sees a document
whose load is still running after its first pages arrived. With AFTER
"cut" the connection is closed after the pause instead (a load that fails
midway); any other AFTER names a file made just before the rest is sent.
Usage: slow_text_server.py PORT FILE HEAD PAUSE [AFTER]"""
import socket
import sys
import time

port, path, head, pause = int(sys.argv[1]), sys.argv[2], int(sys.argv[3]), float(sys.argv[4])
after = sys.argv[5] if len(sys.argv) > 5 else None
body = open(path, 'rb').read()
server = socket.socket()
server.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
server.bind(('127.0.0.1', port))
server.listen(8)
while True:
    conn, _ = server.accept()
    try:
        request = b''
        while b'\r\n\r\n' not in request:
            chunk = conn.recv(4096)
            if not chunk:
                break
            request += chunk
        conn.sendall(b'HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nConnection: close\r\n'
                     b'Content-Length: %d\r\n\r\n' % len(body))
        conn.sendall(body[:head])
        time.sleep(pause)
        if after == 'cut':
            continue
        if after is not None:
            open(after, 'w').close()
        conn.sendall(body[head:])
    except OSError:
        pass
    finally:
        conn.close()
