#!/usr/bin/python3
"""A small HTTP server on 127.0.0.1 for what real servers never send.

Answers by request path:
  /echo         the request's header block as the body (keep-alive)
  /chunkext     a chunked body with chunk extensions and a trailer (keep-alive)
  /split        an answer written a few bytes at a time
  /silentclose  an answer that promises keep-alive, then a silent close
  /truncgzip    a gzip body cut short, then a close
  /hugeheaders  a header block of 100 KiB
  /liesshort    Content-Length 100 with 10 bytes, then a close
  /lieslong     Content-Length 5 with 10 bytes, then a close
  /badchunk     a chunk size that is no number
  /hugechunk    a chunk size beyond 64 bits
  /badstatus    an answer that is not HTTP
  /closed       closes at once without answering
  /silent       reads the request and never answers
  /connections  the number of connections accepted so far
  /script       a short script (keep-alive)
  /scripthuge   Content-Length of a terabyte with a short script, then a close
  /locate?TEXT  302 to the percent-decoded TEXT as it is (keep-alive)
A request line in the absolute form a proxy is sent ("GET http://host/path")
is answered by its path, so the server also serves as an HTTP proxy.
Prints "http PORT" and "ready"; exits when its standard input closes.
"""
import gzip
import socket
import sys
import threading
import time
import urllib.parse

accepted = 0
lock = threading.Lock()


def read_request(conn):
    data = b""
    while b"\r\n\r\n" not in data:
        chunk = conn.recv(4096)
        if not chunk:
            return None
        data += chunk
    return data[: data.index(b"\r\n\r\n") + 4]


def answer(conn, body, extra=b"", status=b"200 OK"):
    conn.sendall(b"HTTP/1.1 " + status + b"\r\nContent-Length: " + str(len(body)).encode() +
                 b"\r\n" + extra + b"\r\n" + body)


def serve(conn):
    global accepted
    with lock:
        accepted += 1
    try:
        while True:
            request = read_request(conn)
            if request is None:
                return
            path = request.split(b" ")[1]
            if path.startswith(b"http://"):
                path = b"/" + (path.split(b"/", 3) + [b""])[3]
            if path == b"/echo":
                answer(conn, request)
            elif path == b"/chunkext":
                conn.sendall(b"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n"
                             b"5;name=value\r\nhello\r\n6 ; x=1\r\n world\r\n0\r\nX-Trailer: 1\r\n\r\n")
            elif path == b"/split":
                data = (b"HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 11\r\n\r\n"
                        b"split reply")
                conn.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
                for i in range(0, len(data), 3):
                    conn.sendall(data[i:i + 3])
                    time.sleep(0.002)
            elif path == b"/silentclose":
                answer(conn, b"first answer", b"Connection: keep-alive\r\n")
                return
            elif path == b"/truncgzip":
                packed = gzip.compress(b"0123456789" * 2000)
                conn.sendall(b"HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\nConnection: close\r\n\r\n" +
                             packed[: len(packed) // 2])
                return
            elif path == b"/hugeheaders":
                lines = b"".join(b"X-Filler-%06d: %s\r\n" % (i, b"y" * 80) for i in range(1200))
                answer(conn, b"never read", lines)
            elif path == b"/liesshort":
                conn.sendall(b"HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n0123456789")
                return
            elif path == b"/lieslong":
                conn.sendall(b"HTTP/1.1 200 OK\r\nContent-Length: 5\r\nConnection: close\r\n\r\nhelloEXTRA")
                return
            elif path == b"/badchunk":
                conn.sendall(b"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\nhello\r\n0\r\n\r\n")
                return
            elif path == b"/hugechunk":
                conn.sendall(b"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n"
                             b"1ffffffffffffffff\r\nhello\r\n0\r\n\r\n")
                return
            elif path == b"/badstatus":
                conn.sendall(b"SPDY/3 200 OK\r\nContent-Length: 2\r\n\r\nok")
                return
            elif path == b"/closed":
                return
            elif path == b"/silent":
                while conn.recv(4096):
                    pass
                return
            elif path == b"/script":
                answer(conn, b"net script")
            elif path == b"/scripthuge":
                conn.sendall(b"HTTP/1.1 200 OK\r\nContent-Length: 1099511627776\r\n\r\nnet script")
                return
            elif path.startswith(b"/locate?"):
                answer(conn, b"", b"Location: " + urllib.parse.unquote_to_bytes(path[8:]) + b"\r\n",
                       b"302 Found")
            elif path == b"/connections":
                with lock:
                    count = accepted
                answer(conn, str(count).encode(), b"Connection: close\r\n")
                return
            else:
                answer(conn, b"not here", b"", b"404 Not Found")
    except OSError:
        pass
    finally:
        conn.close()


def main():
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(("127.0.0.1", 0))
    listener.listen(64)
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
