#!/usr/bin/env python3
"""Submitted forms against a real server: nimbo form clicks the submit button
of a page whose form posts to httpbin's /post (or gets /get) on 127.0.0.1,
writes the request it sent and prints httpbin's echo. The request body is
parsed back with urllib.parse.parse_qsl (URL encoding) and the email package
(multipart), and httpbin's own parse of what arrived must agree; hostile
field names (quotes, CR and LF) must not add parameters, headers or files.

Usage: submit_echo.py NIMBO
httpbin is started here on a free port and stopped by its process id."""

import email
import email.policy
import json
import os
import shutil
import socket
import subprocess
import sys
import tempfile
import time
import urllib.parse

HOSTILE = 'evil"; filename="x.txt\r\nContent-Type: text/html\r\n\r\nboom'
VALUES = [("user", "Ada Lovelace & co"), ("sym", "50% + 1/2 = ?"), ("uni", "caf\u00e9 \u65e5\u672c"),
          (HOSTILE, "v\r\n--looks-like-a-boundary\r\nmore")]


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def start_httpbin(folder):
    port = free_port()
    log = open(os.path.join(folder, "httpbin.log"), "wb")
    proc = subprocess.Popen([sys.executable, "-m", "httpbin.core", "--port", str(port)],
                            stdout=log, stderr=log, stdin=subprocess.DEVNULL)
    for _ in range(500):
        if proc.poll() is not None:
            sys.exit("httpbin ended at once: see " + log.name)
        try:
            with socket.create_connection(("127.0.0.1", port), timeout=0.2):
                return proc, port
        except OSError:
            time.sleep(0.02)
    proc.terminate()
    sys.exit("httpbin did not start")


def html_attr(text):
    return "".join("&#%d;" % ord(c) if c in "\"'&<>\r\n" else c for c in text)


def page(action, method, enctype):
    fields = "".join('<input type=hidden name="%s" value="%s">' % (html_attr(n), html_attr(v)) for n, v in VALUES)
    # The fields stand in fieldsets (one marked disabled, which is no
    # attribute of a fieldset): their controls are sent, the fieldsets not.
    return ('<html><head><meta charset=utf-8></head><body><form action="%s" method=%s enctype="%s" '
            'accept-charset=utf-8><fieldset disabled><legend>Fields</legend>%s</fieldset>'
            '<fieldset><input type=checkbox name=box value=on checked></fieldset>'
            '<input type=submit name=go value="Send it"><input type=image name=pic alt="Map">'
            '</form></body></html>' % (action, method, enctype, fields))


def run_case(nimbo, folder, port, method, enctype, path, click="click go"):
    html = os.path.join(folder, "page.html")
    with open(html, "w", encoding="utf-8") as f:
        f.write(page("http://127.0.0.1:%d%s" % (port, path), method, enctype))
    steps = os.path.join(folder, "steps.txt")
    with open(steps, "w") as f:
        f.write(click + "\n")
    request = os.path.join(folder, "request.txt")
    if os.path.exists(request):
        os.unlink(request)
    out = subprocess.run([nimbo, "form", html, "--script", steps, "--request", request, "--fetch",
                          "-o", os.path.join(folder, "after.png")], capture_output=True, timeout=120)
    if out.returncode != 0:
        sys.exit("nimbo form failed (%d): %s" % (out.returncode, out.stderr.decode(errors="replace")))
    text = out.stdout.decode("utf-8", errors="replace")
    marker = text.find("response 0 (")
    if marker < 0 or not os.path.exists(request):
        sys.exit("no submission in the report:\n" + text)
    echo = json.loads(text[text.index("\n", marker) + 1:].strip().split("\ncontrols:")[0])
    with open(request, "rb") as f:
        raw = f.read()
    url, rest = raw.split(b"\n", 1)
    header, body = rest.split(b"\r\n\r\n", 1) if rest != b"\r\n" else (b"", b"")
    return url.decode(), header.decode(), body, echo


def expected_fields():
    return VALUES + [("box", "on"), ("go", "Send it")]


def check(condition, what):
    if not condition:
        sys.exit("FAILED: " + what)


def main():
    nimbo = sys.argv[1]
    folder = tempfile.mkdtemp(prefix="torvex-submit-")
    env = os.environ
    for sub in ("config", "device", "home"):
        os.makedirs(os.path.join(folder, sub), exist_ok=True)
    env["XDG_CONFIG_HOME"] = os.path.join(folder, "config")
    env["NIMBO_DIRECTORY"] = os.path.join(folder, "device")
    env["NIMBO_FSROOT"] = os.path.join(folder, "home")
    for name in ("http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY"):
        env.pop(name, None)
    proc, port = start_httpbin(folder)
    try:
        # URL encoding: parse_qsl gives the fields back exactly; httpbin agrees.
        url, header, body, echo = run_case(nimbo, folder, port, "post", "application/x-www-form-urlencoded", "/post")
        check(header == "Content-Type: application/x-www-form-urlencoded", "urlencoded header: " + header)
        pairs = urllib.parse.parse_qsl(body.decode("ascii"), keep_blank_values=True, strict_parsing=True)
        check(pairs == expected_fields(), "urlencoded body parsed back: %r" % pairs)
        check(echo["form"] == dict(expected_fields()), "httpbin's form: %r" % echo["form"])

        # Multipart: one part per field, each with only its disposition; a
        # hostile name stays one quoted name (its quote, CR and LF escaped).
        url, header, body, echo = run_case(nimbo, folder, port, "post", "multipart/form-data", "/post")
        message = email.message_from_bytes(header.encode() + b"\r\n\r\n" + body, policy=email.policy.HTTP)
        check(message.is_multipart() and len(message.get_boundary()) >= 24, "boundary: " + header)
        parts = list(message.iter_parts())
        check(len(parts) == len(expected_fields()), "part count %d" % len(parts))
        escaped = HOSTILE.replace('"', "%22").replace("\r", "%0D").replace("\n", "%0A")
        for part, (name, value) in zip(parts, expected_fields()):
            check(list(part.keys()) == ["Content-Disposition"], "part headers %r" % list(part.keys()))
            check(part.get_filename() is None, "a name made a file name: %r" % part.get_filename())
            got = part.get_param("name", header="content-disposition")
            check(got == (escaped if name == HOSTILE else name), "part name %r" % got)
            check(part.get_payload(decode=True).decode("utf-8") == value, "part value of %r" % name)
        check(echo["files"] == {}, "httpbin saw files: %r" % echo["files"])
        check(echo["form"].get(escaped) == VALUES[3][1], "httpbin's hostile field: %r" % echo["form"])
        check(echo["form"].get("user") == "Ada Lovelace & co", "httpbin's form: %r" % echo["form"])

        # A click on the image button 12 and 6 pixels from its top-left
        # corner sends that point as pic.x and pic.y (and no other button).
        url, header, body, echo = run_case(nimbo, folder, port, "post", "application/x-www-form-urlencoded", "/post",
                                           click="click pic 12 6")
        pairs = urllib.parse.parse_qsl(body.decode("ascii"), keep_blank_values=True, strict_parsing=True)
        clicked = VALUES + [("box", "on"), ("pic.x", "12"), ("pic.y", "6")]
        check(pairs == clicked, "image button's point parsed back: %r" % pairs)
        check(echo["form"] == dict(clicked), "httpbin's form for the image button: %r" % echo["form"])

        # Plain text: name=value lines, sent as they are.
        url, header, body, echo = run_case(nimbo, folder, port, "post", "text/plain", "/post")
        check(header == "Content-Type: text/plain", "text/plain header: " + header)
        check(body.startswith(b"user=Ada Lovelace & co\r\n") and echo["data"] == body.decode("utf-8"),
              "text/plain body %r" % body)

        # GET: the fields become the query of the action.
        url, header, body, echo = run_case(nimbo, folder, port, "get", "multipart/form-data", "/get")
        query = urllib.parse.urlsplit(url).query
        check(header == "" and body == b"", "a GET carries no body")
        check(urllib.parse.parse_qsl(query, keep_blank_values=True) == expected_fields(), "query " + query)
        check(echo["args"]["user"] == "Ada Lovelace & co", "httpbin's args: %r" % echo["args"])
    finally:
        proc.terminate()
        proc.wait(timeout=10)
        shutil.rmtree(folder, ignore_errors=True)
    print("submitted forms parsed back: ok")


main()
