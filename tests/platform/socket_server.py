#!/usr/bin/python3
"""Loopback servers for the socket tests, one listener per service on 127.0.0.1.

Arguments are services "name:kind[:certificate:key]". Kinds:
  tls      TLS handshake with the given certificate chain and key, then answers
           one line L with "pong L"
  trickle  sends TRICKLE_TEXT one byte at a time, 10 ms apart, then closes
  bye      sends "bye" and closes
  silent   accepts and then neither reads nor writes
  sum      reads a decimal length line, then that many bytes (after a pause, so
           that the sender's buffers fill), answers "<count> <byte sum>" and closes
Prints "name port" for each service, then "ready". Exits when its standard
input closes, so it never outlives the test that started it.
"""
import os
import socket
import ssl
import sys
import threading
import time

TRICKLE_TEXT = b"The quick brown fox jumps over the lazy dog"
held = []


def read_line(conn):
    line = b""
    while not line.endswith(b"\n"):
        data = conn.recv(1)
        if not data:
            return None
        line += data
    return line


def serve_tls(conn, context):
    with context.wrap_socket(conn, server_side=True) as tls:
        line = read_line(tls)
        if line is not None:
            tls.sendall(b"pong " + line)


def serve_trickle(conn):
    conn.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
    for byte in TRICKLE_TEXT:
        conn.sendall(bytes([byte]))
        time.sleep(0.01)


def serve_sum(conn):
    line = read_line(conn)
    if line is None:
        return
    wanted = int(line)
    time.sleep(0.3)
    count = total = 0
    while count < wanted:
        data = conn.recv(min(65536, wanted - count))
        if not data:
            break
        count += len(data)
        total += sum(data)
    conn.sendall(b"%d %d\n" % (count, total & 0xFFFFFFFF))


def handle(kind, conn, context):
    try:
        if kind == "silent":
            held.append(conn)
            return
        with conn:
            if kind == "tls":
                serve_tls(conn, context)
            elif kind == "trickle":
                serve_trickle(conn)
            elif kind == "bye":
                conn.sendall(b"bye")
            elif kind == "sum":
                serve_sum(conn)
    except (OSError, ssl.SSLError):
        pass


def accept_loop(listener, kind, context):
    while True:
        conn, _ = listener.accept()
        threading.Thread(target=handle, args=(kind, conn, context), daemon=True).start()


def main():
    for service in sys.argv[1:]:
        parts = service.split(":")
        name, kind = parts[0], parts[1]
        context = None
        if kind == "tls":
            context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
            context.load_cert_chain(parts[2], parts[3])
        listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        listener.bind(("127.0.0.1", 0))
        listener.listen(16)
        print(name, listener.getsockname()[1], flush=True)
        threading.Thread(target=accept_loop, args=(listener, kind, context), daemon=True).start()
    print("ready", flush=True)
    sys.stdin.read()
    os._exit(0)


if __name__ == "__main__":
    main()
