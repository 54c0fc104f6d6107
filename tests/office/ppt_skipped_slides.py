#!/usr/bin/env python3
"""nimbo render of a presentation whose drawings cannot be read: deck.ppt with
every FDG record renamed (the shapes then come before their drawing's
record). Every slide is still a page, the render succeeds, and what was left
out is said on standard error; the intact deck says nothing.

Usage: ppt_skipped_slides.py NIMBO DECK.ppt"""
import os
import subprocess
import sys
import tempfile


def render(nimbo, path, out, page):
    return subprocess.run([nimbo, "render", path, "--page", str(page), "-o", out], capture_output=True, text=True,
                          timeout=600)


def main():
    nimbo, deck = sys.argv[1], sys.argv[2]
    data = bytearray(open(deck, "rb").read())
    fdg = b"\x08\xf0\x08\x00\x00\x00"
    renamed = 0
    at = data.find(fdg)
    while at >= 0:
        data[at] = 0x7F
        renamed += 1
        at = data.find(fdg, at + 1)
    failures = []
    if renamed < 3:
        failures.append("deck.ppt has %d FDG records" % renamed)
    with tempfile.TemporaryDirectory() as folder:
        broken = os.path.join(folder, "broken.ppt")
        open(broken, "wb").write(data)
        out = os.path.join(folder, "out.png")
        for page in (1, 3):
            r = render(nimbo, broken, out, page)
            if r.returncode != 0:
                failures.append("page %d: exit %d: %s" % (page, r.returncode, r.stderr.strip()))
            if "3 slides, from slide 1, are drawn without their shapes" not in r.stderr:
                failures.append("page %d: the skipped slides are not told: %r" % (page, r.stderr))
            if "the master's drawing could not be read" not in r.stderr:
                failures.append("page %d: the master is not told: %r" % (page, r.stderr))
        r = render(nimbo, deck, out, 1)
        if r.returncode != 0 or "drawn without" in r.stderr:
            failures.append("the intact deck: exit %d: %r" % (r.returncode, r.stderr))
    for f in failures:
        print(f)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
