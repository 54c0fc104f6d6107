#!/usr/bin/python3
"""HTTP client throughput against curl, over loopback from one nginx.

Cases: a 100 MB file sent with Content-Length (identity), the same bytes sent
chunked, a 100 MB text sent gzip-compressed (chunked), and 1,000 small
requests over kept-alive connections (one process fetching 1,000 URLs).
Runs are interleaved (curl, nimbo, curl, nimbo, ...); the best wall time of
each is reported, with nimbo's throughput as a share of curl's and its time
for the small requests as a multiple of curl's.

usage: bench/http_vs_curl.py [NIMBO] [--runs N] [--size-mb M]
NIMBO defaults to build/release/tools/nimbo/nimbo.
"""
import argparse
import hashlib
import os
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wait_port(port):
    for _ in range(500):
        try:
            with socket.create_connection(("127.0.0.1", port), timeout=0.1):
                return
        except OSError:
            time.sleep(0.01)
    sys.exit("nginx did not start")


def run(argv, out=subprocess.DEVNULL):
    start = time.perf_counter()
    subprocess.run(argv, stdout=out, stderr=subprocess.DEVNULL, check=True)
    return time.perf_counter() - start


def digest(argv):
    h = hashlib.sha256()
    with subprocess.Popen(argv, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL) as p:
        for block in iter(lambda: p.stdout.read(1 << 20), b""):
            h.update(block)
    return h.hexdigest()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("nimbo", nargs="?", default="build/release/tools/nimbo/nimbo")
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--size-mb", type=int, default=100)
    args = parser.parse_args()
    nimbo = os.path.abspath(args.nimbo)
    nginx = shutil.which("nginx") or "/usr/sbin/nginx"
    if not os.access(nimbo, os.X_OK) or not shutil.which("curl") or not os.access(nginx, os.X_OK):
        sys.exit("needs %s, curl and nginx (scripts/install-deps.sh)" % nimbo)
    work = tempfile.mkdtemp(prefix="http-bench-")
    os.chmod(work, 0o755)
    www = os.path.join(work, "www")
    os.makedirs(os.path.join(www, "chunked"))
    os.makedirs(os.path.join(work, "tmp"))
    size = args.size_mb << 20
    with open(os.path.join(www, "big.bin"), "wb") as f:
        f.write(os.urandom(size))
    os.link(os.path.join(www, "big.bin"), os.path.join(www, "chunked", "big.bin"))
    with open(os.path.join(www, "big.txt"), "wb") as f:
        line = 0
        written = 0
        while written < size:
            text = ("%08d the quick brown fox jumps over the lazy dog %d\n" % (line, line * 7919)).encode()
            f.write(text)
            written += len(text)
            line += 1
    with open(os.path.join(www, "small.txt"), "wb") as f:
        f.write(b"x" * 1024)
    port = free_port()
    conf = os.path.join(work, "nginx.conf")
    with open(conf, "w") as f:
        f.write("""daemon off; pid %(w)s/nginx.pid; error_log %(w)s/error.log; worker_processes 1;
events { worker_connections 256; }
http {
  access_log off; sendfile on; keepalive_requests 100000;
  types { text/plain txt; application/octet-stream bin; }
  client_body_temp_path %(w)s/tmp; proxy_temp_path %(w)s/tmp; fastcgi_temp_path %(w)s/tmp;
  uwsgi_temp_path %(w)s/tmp; scgi_temp_path %(w)s/tmp;
  server {
    listen 127.0.0.1:%(p)d; root %(w)s/www;
    location /chunked/ { chunked_transfer_encoding on; ssi on; ssi_types *; ssi_min_file_chunk 1m; }
    location = /big.txt { gzip on; gzip_types text/plain; gzip_comp_level 1; }
  }
}
""" % {"w": work, "p": port})
    server = subprocess.Popen([nginx, "-c", conf, "-p", work], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        wait_port(port)
        base = "http://127.0.0.1:%d" % port
        cases = [
            ("identity %d MB" % args.size_mb, [base + "/big.bin"], []),
            ("chunked %d MB" % args.size_mb, [base + "/chunked/big.bin"], []),
            ("gzip %d MB (text)" % args.size_mb, [base + "/big.txt"], ["--compressed"]),
        ]
        small = [base + "/small.txt"] * 1000
        # The bytes both clients deliver must be the same.
        for name, urls, extra in cases:
            a = digest(["curl", "-s", "--noproxy", "*"] + extra + urls)
            b = digest([nimbo, "cat"] + urls)
            if a != b:
                sys.exit("%s: nimbo and curl deliver different bytes" % name)
        print("%-22s %12s %12s %8s" % ("case", "curl", "nimbo", "ratio"))
        for name, urls, extra in cases:
            best = {"curl": 1e9, "nimbo": 1e9}
            for _ in range(args.runs):
                best["curl"] = min(best["curl"], run(["curl", "-s", "--noproxy", "*", "-o", "/dev/null"] + extra + urls))
                best["nimbo"] = min(best["nimbo"], run([nimbo, "cat"] + urls))
            mb = args.size_mb
            print("%-22s %8.0f MB/s %8.0f MB/s %7.2fx  (throughput, nimbo/curl)" %
                  (name, mb / best["curl"], mb / best["nimbo"], best["curl"] / best["nimbo"]))
        best = {"curl": 1e9, "nimbo": 1e9}
        curl_small = ["curl", "-s", "--noproxy", "*"]
        for url in small:
            curl_small += ["-o", "/dev/null", url]
        for _ in range(args.runs):
            best["curl"] = min(best["curl"], run(curl_small))
            best["nimbo"] = min(best["nimbo"], run([nimbo, "cat"] + small))
        print("%-22s %9.0f ms %9.0f ms %7.2fx  (time, nimbo/curl)" %
              ("1000 small keep-alive", best["curl"] * 1000, best["nimbo"] * 1000, best["nimbo"] / best["curl"]))
    finally:
        server.send_signal(signal.SIGTERM)
        server.wait()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
