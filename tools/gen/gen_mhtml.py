#!/usr/bin/python3
"""Makes the web archives of testdata/net/mhtml/ once; they are kept in the tree.

The same small page (an HTML file with a linked style sheet and a PNG picture)
is saved two ways by real tools (and a page with an inline frame whose page is
in the archive too, written with Python's email package as framed-page.mht):
  python-page.mht    written with Python's email package (multipart/related,
                     the page quoted-printable, the sheet 7bit, the picture
                     base64 and named by its Content-ID from the page);
  chromium-page.mht  saved by headless Chromium (chromium-headless-shell, from
                     scripts/install-deps.sh --tests) with its DevTools
                     Page.captureSnapshot, the page served by Python's
                     http.server on 127.0.0.1.
Usage: tools/gen/gen_mhtml.py [OUTPUT-FOLDER]   (default testdata/net/mhtml)
"""
import email.charset
import email.policy
import functools
import http.server
import json
import os
import struct
import subprocess
import sys
import tempfile
import threading
import time
import zlib
from email.mime.image import MIMEImage
from email.mime.multipart import MIMEMultipart
from email.mime.text import MIMEText

STYLE = """body { background-color: #fff8dc; color: #202020 }
h1 { color: #1040c0 }
p.note { color: #008000; background-color: #e0e0ff }
"""


def page(picture):
    return f"""<!DOCTYPE html>
<html><head><meta charset="utf-8"><title>Archived page</title>
<link rel="stylesheet" href="style.css"></head>
<body><h1>Saved page</h1>
<p class="note">Styled from the archive: caf\u00e9.</p>
<p><img src="{picture}" width="64" height="48" alt="picture"></p>
</body></html>
"""


def png(width, height):
    """A picture of four coloured quarters, as PNG bytes."""
    rows = b""
    for y in range(height):
        row = b"\x00"
        for x in range(width):
            left, top = x < width // 2, y < height // 2
            row += bytes((200, 30, 30) if left and top else (30, 30, 200) if top else
                         (30, 160, 30) if left else (240, 200, 0))
        rows += row

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))

    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)) +
            chunk(b"IDAT", zlib.compress(rows)) + chunk(b"IEND", b""))


def python_archive(picture):
    base = "http://archive.test/saved/"
    message = MIMEMultipart("related", type="text/html")
    message["Subject"] = "Archived page"
    message["Snapshot-Content-Location"] = base + "index.html"
    quoted = email.charset.Charset("utf-8")
    quoted.body_encoding = email.charset.QP
    html = MIMEText(page("cid:picture@archive.test"), "html", quoted)
    html["Content-Location"] = base + "index.html"
    sheet = MIMEText(STYLE, "css", "us-ascii")
    sheet["Content-Location"] = base + "style.css"
    image = MIMEImage(picture, "png")
    image["Content-ID"] = "<picture@archive.test>"
    for part in (html, sheet, image):
        message.attach(part)
    return message.as_bytes(policy=email.policy.SMTP)


def framed_archive():
    """A page whose inline frame shows another page of the same archive."""
    base = "http://archive.test/framed/"
    message = MIMEMultipart("related", type="text/html")
    message["Subject"] = "Framed page"
    message["Snapshot-Content-Location"] = base + "index.html"
    outer = MIMEText('<html><body><h1>Outer</h1>'
                     '<iframe src="inner.html" width="300" height="100"></iframe></body></html>', "html", "utf-8")
    outer["Content-Location"] = base + "index.html"
    inner = MIMEText('<html><body style="background: #ffd0d0"><p>Inner page from the archive</p></body></html>',
                     "html", "utf-8")
    inner["Content-Location"] = base + "inner.html"
    for part in (outer, inner):
        message.attach(part)
    return message.as_bytes(policy=email.policy.SMTP)


class PipeBrowser:
    """Headless Chromium driven over --remote-debugging-pipe (JSON messages
    ended by NUL bytes on descriptors 3 and 4)."""

    def __init__(self, executable):
        to_browser_r, self.to_browser = os.pipe()
        self.from_browser, from_browser_w = os.pipe()
        self.profile = tempfile.TemporaryDirectory()
        # Descriptors 3 and 4 of the child are the two pipe ends.
        def child_fds():
            os.dup2(to_browser_r, 3)
            os.dup2(from_browser_w, 4)
        self.process = subprocess.Popen(
            [executable, "--no-sandbox", "--headless", "--disable-gpu", "--remote-debugging-pipe",
             "--user-data-dir=" + self.profile.name, "about:blank"],
            preexec_fn=child_fds, pass_fds=(3, 4, to_browser_r, from_browser_w),
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(to_browser_r)
        os.close(from_browser_w)
        self.next_id = 0
        self.buffer = b""

    def send(self, method, params=None, session=None):
        self.next_id += 1
        message = {"id": self.next_id, "method": method, "params": params or {}}
        if session:
            message["sessionId"] = session
        os.write(self.to_browser, json.dumps(message).encode() + b"\0")
        return self.next_id

    def receive(self):
        while b"\0" not in self.buffer:
            more = os.read(self.from_browser, 1 << 16)
            if not more:
                raise RuntimeError("the browser closed its pipe")
            self.buffer += more
        message, self.buffer = self.buffer.split(b"\0", 1)
        return json.loads(message)

    def call(self, method, params=None, session=None):
        wanted = self.send(method, params, session)
        while True:
            message = self.receive()
            if message.get("id") == wanted:
                if "error" in message:
                    raise RuntimeError(f"{method}: {message['error']}")
                return message["result"]

    def wait_event(self, name, timeout=20):
        end = time.time() + timeout
        while time.time() < end:
            if self.receive().get("method") == name:
                return
        raise RuntimeError("no " + name)

    def close(self):
        try:
            self.call("Browser.close")
        except Exception:
            pass
        try:
            self.process.wait(timeout=10)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()
        self.profile.cleanup()


def chromium_archive(picture, executable="/usr/bin/chromium-headless-shell"):
    with tempfile.TemporaryDirectory() as folder:
        with open(os.path.join(folder, "index.html"), "w", encoding="utf-8") as f:
            f.write(page("pic.png"))
        with open(os.path.join(folder, "style.css"), "w") as f:
            f.write(STYLE)
        with open(os.path.join(folder, "pic.png"), "wb") as f:
            f.write(picture)
        class Quiet(http.server.SimpleHTTPRequestHandler):
            def log_message(self, *args):
                pass

        handler = functools.partial(Quiet, directory=folder)
        server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler)
        threading.Thread(target=server.serve_forever, daemon=True).start()
        browser = PipeBrowser(executable)
        try:
            url = f"http://127.0.0.1:{server.server_address[1]}/index.html"
            target = browser.call("Target.createTarget", {"url": "about:blank"})["targetId"]
            session = browser.call("Target.attachToTarget", {"targetId": target, "flatten": True})["sessionId"]
            browser.call("Page.enable", session=session)
            browser.send("Page.navigate", {"url": url}, session)
            browser.wait_event("Page.loadEventFired")
            return browser.call("Page.captureSnapshot", {"format": "mhtml"}, session)["data"].encode("utf-8")
        finally:
            browser.close()
            server.shutdown()


def main():
    out = sys.argv[1] if len(sys.argv) > 1 else "testdata/net/mhtml"
    os.makedirs(out, exist_ok=True)
    picture = png(64, 48)
    with open(os.path.join(out, "python-page.mht"), "wb") as f:
        f.write(python_archive(picture))
    with open(os.path.join(out, "framed-page.mht"), "wb") as f:
        f.write(framed_archive())
    with open(os.path.join(out, "chromium-page.mht"), "wb") as f:
        f.write(chromium_archive(picture))


if __name__ == "__main__":
    main()
