#!/usr/bin/python3
"""An HTTP server on 127.0.0.1 for the hand-off tests: sounds the
application hands to the desktop.

Answers by request path on the "http" port:
  /tune.wav       200, a short sound file
  /endless.wav    200 with no length: bytes until the client goes (at most
                  256 MiB, so the server ends whatever the client does)
  /announced.wav  200 announcing 128 MiB, then the same endless bytes
  /missing.wav    404 with an error page typed as a sound
  /broken.wav     500 with an error page typed as a sound
  /sent           how many body bytes the server has written so far
Prints "http PORT" and "ready"; exits when its standard input closes.
"""
import socket
import sys
import threading

TUNE = b"RIFF" + bytes(range(256)) * 8
CHUNK = b"\x80" * 65536
MOST = 256 << 20

sent = 0
lock = threading.Lock()


def read_request(conn):
    data = b""
    while b"\r\n\r\n" not in data:
        chunk = conn.recv(4096)
        if not chunk:
            return None
        data += chunk
    return data


def answer(conn, status, body, extra=b""):
    conn.sendall(b"HTTP/1.1 " + status + b"\r\nContent-Type: audio/wav\r\nContent-Length: %d\r\n" % len(body) +
                 extra + b"Connection: close\r\n\r\n" + body)


def endless(conn, head):
    global sent
    conn.sendall(head)
    total = 0
    while total < MOST:
        conn.sendall(CHUNK)
        total += len(CHUNK)
        with lock:
            sent += len(CHUNK)


def serve(conn):
    try:
        request = read_request(conn)
        if request is None:
            return
        path = request.split(b" ")[1]
        if path == b"/tune.wav":
            answer(conn, b"200 OK", TUNE)
        elif path == b"/endless.wav":
            endless(conn, b"HTTP/1.1 200 OK\r\nContent-Type: audio/wav\r\nConnection: close\r\n\r\n")
        elif path == b"/announced.wav":
            endless(conn, b"HTTP/1.1 200 OK\r\nContent-Type: audio/wav\r\nContent-Length: %d\r\n"
                          b"Connection: close\r\n\r\n" % (128 << 20))
        elif path == b"/missing.wav":
            answer(conn, b"404 Not Found", b"<html><body>no such sound</body></html>")
        elif path == b"/broken.wav":
            answer(conn, b"500 Internal Server Error", b"<html><body>it broke</body></html>")
        elif path == b"/sent":
            with lock:
                body = b"%d" % sent
            conn.sendall(b"HTTP/1.1 200 OK\r\nContent-Length: %d\r\nConnection: close\r\n\r\n" % len(body) + body)
        else:
            answer(conn, b"404 Not Found", b"")
    except OSError:
        pass
    finally:
        conn.close()


def main():
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(("127.0.0.1", 0))
    listener.listen(16)
    print("http %d" % listener.getsockname()[1])
    print("ready", flush=True)

    def accept_loop():
        while True:
            conn, _ = listener.accept()
            threading.Thread(target=serve, args=(conn,), daemon=True).start()

    threading.Thread(target=accept_loop, daemon=True).start()
    sys.stdin.read()


if __name__ == "__main__":
    main()
