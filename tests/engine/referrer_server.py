#!/usr/bin/python3
"""Serves the files of a folder on 127.0.0.1 and notes each request's
path and Referer header, one "path referer" line per request ("-" when the
request carried none), in a log file.

Usage: referrer_server.py PORT FOLDER LOG
"""
import functools
import http.server
import sys


class Handler(http.server.SimpleHTTPRequestHandler):
    def do_GET(self):
        with open(self.server.log_path, "a") as log:
            log.write("%s %s\n" % (self.path, self.headers.get("Referer", "-")))
        super().do_GET()

    def log_message(self, *args):
        pass


def main():
    port, folder, log_path = int(sys.argv[1]), sys.argv[2], sys.argv[3]
    handler = functools.partial(Handler, directory=folder)
    server = http.server.ThreadingHTTPServer(("127.0.0.1", port), handler)
    server.log_path = log_path
    server.serve_forever()


if __name__ == "__main__":
    main()
