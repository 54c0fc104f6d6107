#!/usr/bin/python3
"""A hostile HTTP server on 127.0.0.1: every answer is one a client must
survive without hanging or growing without bound.

Answers by request path on the "http" port:
  /trickle        a complete page written one byte at a time
  /truncated      Content-Length 4000 with 100 bytes, then a close
  /truncchunk     a chunked body that stops in the middle of a chunk
  /endlessheaders header lines for ever (until the client goes)
  /redirect/N     302 to /redirect/N+1, for ever
  /selfredirect   302 to itself
  /badchunk       a chunk size that is no number
  /chunknocrlf    a chunk whose data is not followed by CRLF
  /negchunk       a negative chunk size
  /liesshort      Content-Length 100 with 10 bytes, then a close
  /lieslong       Content-Length 5 with 10 bytes, then a close
  /twolengths     two Content-Length lines that disagree
  /garbage        bytes that are not HTTP
  /closed         closes at once without answering
  /silent         reads the request and never answers
  /slowheaders    header lines a byte at a time, each well within the
                  client's timeout, for ever
  /stallbody      the header block, part of the body, then silence
  /gzipchunked    "Transfer-Encoding: gzip, chunked": PAGE gzipped, then chunked
  /gzipclose      "Transfer-Encoding: gzip" and a wrong Content-Length: PAGE
                  gzipped up to the close
  /brchunked      "Transfer-Encoding: br, chunked" (a coding nobody decodes)
  /chunkedgzip    "Transfer-Encoding: chunked, gzip" (chunked not last)
  /gzipgzip       gzip as transfer and as content coding (compressed twice)
  /login          401 with a Basic challenge
  /ctlconnection  "Connection" values holding control bytes (0x0E, 0x01)
                  between and inside their tokens
  /status/NAME    a status line of the table STATUS_LINES
  /drip           a page of Content-Length 4000 dripped a byte every 20 ms
                  (at most 10 s), never slow enough for a socket timeout
  /cutshort       Content-Length 4000 with 100 bytes, then silence for 2 s
                  and a close; /count/cutshort answers how often it was asked
On the "tls" port: reads the ClientHello, sends the start of a TLS record
and then nothing (a handshake that stalls). On the "tlsmute" port: accepts
and never sends a byte.
Prints "http PORT", "tls PORT", "tlsmute PORT" and "ready"; exits when its
standard input closes.
"""
import gzip
import socket
import sys
import threading
import time

PAGE = b"<html><body><p>a page that came a byte at a time</p></body></html>"

STATUS_LINES = {
    "overflow": b"HTTP/1.1 99999999999999999999 OK",
    "glued": b"HTTP/1.1 200OK",
    "short": b"HTTP/1.1 20 OK",
    "zero": b"HTTP/1.1 000 OK",
    "bare": b"HTTP/1.1 200",
}

counts = {}
counts_lock = threading.Lock()


def chunked(data, size=17):
    out = b""
    for i in range(0, len(data), size):
        piece = data[i:i + size]
        out += b"%x\r\n" % len(piece) + piece + b"\r\n"
    return out + b"0\r\n\r\n"


def read_request(conn):
    data = b""
    while b"\r\n\r\n" not in data:
        chunk = conn.recv(4096)
        if not chunk:
            return None
        data += chunk
    return data[: data.index(b"\r\n\r\n") + 4]


def hold(conn):
    """Keeps the connection open and silent until the client goes."""
    try:
        while conn.recv(4096):
            pass
    except OSError:
        pass


def serve_http(conn):
    try:
        request = read_request(conn)
        if request is None:
            return
        path = request.split(b" ")[1].decode("latin-1")
        with counts_lock:
            counts[path] = counts.get(path, 0) + 1
        if path == "/trickle":
            conn.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
            data = (b"HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: %d\r\n"
                    b"Connection: close\r\n\r\n" % len(PAGE)) + PAGE
            for i in range(len(data)):
                conn.sendall(data[i:i + 1])
                time.sleep(0.003)
        elif path == "/slowheaders":
            conn.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
            conn.sendall(b"HTTP/1.1 200 OK\r\n")
            while True:
                for byte in b"X-Slow: a header that never ends\r\n":
                    conn.sendall(bytes([byte]))
                    time.sleep(0.1)
        elif path == "/truncated":
            conn.sendall(b"HTTP/1.1 200 OK\r\nContent-Length: 4000\r\n\r\n" + b"x" * 100)
        elif path == "/truncchunk":
            conn.sendall(b"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n100\r\n" + b"y" * 50)
        elif path == "/endlessheaders":
            conn.sendall(b"HTTP/1.1 200 OK\r\n")
            n = 0
            while True:
                conn.sendall(b"X-Endless-%08d: %s\r\n" % (n, b"z" * 60))
                n += 1
        elif path.startswith("/redirect/"):
            n = int(path[len("/redirect/"):]) + 1
            conn.sendall(b"HTTP/1.1 302 Found\r\nLocation: /redirect/%d\r\nContent-Length: 0\r\n"
                         b"Connection: close\r\n\r\n" % n)
        elif path == "/selfredirect":
            conn.sendall(b"HTTP/1.1 302 Found\r\nLocation: /selfredirect\r\nContent-Length: 0\r\n"
                         b"Connection: close\r\n\r\n")
        elif path == "/badchunk":
            conn.sendall(b"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\nhello\r\n0\r\n\r\n")
        elif path == "/chunknocrlf":
            conn.sendall(b"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n"
                         b"5\r\nhelloXXXXXXXX\r\n0\r\n\r\n")
        elif path == "/negchunk":
            conn.sendall(b"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n-5\r\nhello\r\n0\r\n\r\n")
        elif path == "/liesshort":
            conn.sendall(b"HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n0123456789")
        elif path == "/lieslong":
            conn.sendall(b"HTTP/1.1 200 OK\r\nContent-Length: 5\r\nConnection: close\r\n\r\nhelloEXTRA")
        elif path == "/twolengths":
            conn.sendall(b"HTTP/1.1 200 OK\r\nContent-Length: 5\r\nContent-Length: 50\r\n"
                         b"Connection: close\r\n\r\nhello")
        elif path == "/garbage":
            conn.sendall(bytes(range(256)) * 4)
        elif path == "/closed":
            pass
        elif path == "/silent":
            hold(conn)
        elif path == "/stallbody":
            conn.sendall(b"HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\n" + b"s" * 200)
            hold(conn)
        elif path == "/gzipchunked":
            conn.sendall(b"HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nTransfer-Encoding: gzip, chunked\r\n\r\n" +
                         chunked(gzip.compress(PAGE)))
            hold(conn)
        elif path == "/gzipclose":
            conn.sendall(b"HTTP/1.1 200 OK\r\nTransfer-Encoding: gzip\r\nContent-Length: 3\r\n\r\n" +
                         gzip.compress(PAGE))
        elif path == "/brchunked":
            conn.sendall(b"HTTP/1.1 200 OK\r\nTransfer-Encoding: br, chunked\r\n\r\n" + chunked(b"\x1b\x03\x00"))
            hold(conn)
        elif path == "/chunkedgzip":
            conn.sendall(b"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked, gzip\r\nConnection: close\r\n\r\n" +
                         gzip.compress(chunked(PAGE)))
        elif path == "/gzipgzip":
            conn.sendall(b"HTTP/1.1 200 OK\r\nTransfer-Encoding: gzip, chunked\r\nContent-Encoding: gzip\r\n\r\n" +
                         chunked(gzip.compress(gzip.compress(PAGE))))
            hold(conn)
        elif path == "/login":
            conn.sendall(b"HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Basic realm=\"hostile\"\r\n"
                         b"Content-Length: 0\r\n\r\n")
            hold(conn)
        elif path == "/ctlconnection":
            conn.sendall(b"HTTP/1.1 200 OK\r\nConnection: keep\x0ealive\r\nConnection: \x0e\r\n"
                         b"Connection: \x01close\x0e\r\nContent-Length: 5\r\n\r\nhello")
        elif path.startswith("/status/"):
            conn.sendall(STATUS_LINES[path[len("/status/"):]] + b"\r\nContent-Length: 5\r\nConnection: close\r\n\r\nhello")
        elif path == "/drip":
            conn.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
            conn.sendall(b"HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 4000\r\n\r\n")
            for _ in range(500):
                conn.sendall(b"d")
                time.sleep(0.02)
        elif path == "/cutshort":
            conn.sendall(b"HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: 4000\r\n\r\n" +
                         b"<p>cut</p>" * 10)
            time.sleep(2)
        elif path.startswith("/count/"):
            with counts_lock:
                body = b"%d" % counts.get(path[len("/count"):], 0)
            conn.sendall(b"HTTP/1.1 200 OK\r\nContent-Length: %d\r\nConnection: close\r\n\r\n" % len(body) + body)
        else:
            conn.sendall(b"HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n")
    except OSError:
        pass
    finally:
        conn.close()


def serve_tls_stall(conn):
    try:
        conn.recv(4096)  # the ClientHello
        # A handshake record header announcing 200 bytes, and 3 of them.
        conn.sendall(b"\x16\x03\x03\x00\xc8\x02\x00\x00")
        hold(conn)
    except OSError:
        pass
    finally:
        conn.close()


def serve_mute(conn):
    hold(conn)
    conn.close()


def listen(name, handler):
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(("127.0.0.1", 0))
    listener.listen(64)
    print("%s %d" % (name, listener.getsockname()[1]))

    def accept_loop():
        while True:
            conn, _ = listener.accept()
            threading.Thread(target=handler, args=(conn,), daemon=True).start()

    threading.Thread(target=accept_loop, daemon=True).start()


def main():
    listen("http", serve_http)
    listen("tls", serve_tls_stall)
    listen("tlsmute", serve_mute)
    print("ready", flush=True)
    sys.stdin.read()


if __name__ == "__main__":
    main()
