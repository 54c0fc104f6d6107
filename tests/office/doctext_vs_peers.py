#!/usr/bin/python3
"""Checks the text of `nimbo doctext` against two Word text readers written
elsewhere, antiword and catdoc.

For every .doc file of the folders given, the main story's text that nimbo
prints is compared with each reader's output that exists (antiword does not
read Word 6/95 files): white space, table rules, picture markers and dashes
are dropped, and the share of characters the two texts have in common (as
multisets, so line wrapping and table cell order do not count) must be at
least 0.95 against the closer of the two. The files in KNOWN differ for the
reason given there and are only required not to crash nimbo. A file nimbo
refuses must exit 1 with a message, never crash. Prints one line per file and
a closing 'N passed, N failed' line; exits 1 on any failure.

Usage: doctext_vs_peers.py NIMBO FOLDER...
"""

import collections
import os
import re
import subprocess
import sys

THRESHOLD = 0.95

# Files whose texts differ from both readers for a known reason.
KNOWN = {
    # The readers print headers, footnotes, comments and text boxes too; doctext prints the main story.
    "Bug41898.doc": "the only text is in a text box",
    "Bug46817.doc": "half the readers' text is in headers, footers and text boxes",
    # The readers print field instructions; doctext shows only the field's result.
    "pageref.doc": "field instructions",
    "test-fields.doc": "field instructions and notes",
    "Bug44431.doc": "field instructions",
    # Both readers take this Word 95 file's 8-bit text as Latin-1; it is Cyrillic (code page 1251).
    "Bug49933.doc": "the readers decode its code page wrongly",
    "word95err.doc": "the readers decode its code page wrongly",
    # Cut down by a fuzzer: its property pages leave text uncovered, which doctext reads with the default
    # properties where the readers split the text otherwise.
    "clusterfuzz-testcase-minimized-POIHWPFFuzzer-4951943183990784.doc": "a fuzzed file whose property pages leave gaps",
}


def text(cmd):
    try:
        done = subprocess.run(cmd, capture_output=True, timeout=300)
    except subprocess.TimeoutExpired:
        return None, "timed out"
    if done.returncode != 0:
        return None, "exit %d" % done.returncode
    out = done.stdout.decode("utf-8", "replace").replace("[pic]", "")
    return re.sub(r"[\s|_-]+", "", out), ""


def shared(a, b):
    if not a and not b:
        return 1.0
    common = sum((collections.Counter(a) & collections.Counter(b)).values())
    return common / max(len(a), len(b))


def main():
    nimbo, folders = sys.argv[1], sys.argv[2:]
    files = []
    for folder in folders:
        if not os.path.isdir(folder):
            print("skipped: %s is not there" % folder)
            return 77
        files += sorted(os.path.join(folder, n) for n in os.listdir(folder) if n.endswith(".doc"))
    passed = failed = 0
    for path in files:
        name = os.path.basename(path)
        done = subprocess.run([nimbo, "doctext", path], capture_output=True, timeout=300)
        if done.returncode not in (0, 1) or b"Sanitizer" in done.stderr or b"runtime error" in done.stderr:
            print("FAIL %s: nimbo exit %d %s" % (name, done.returncode, done.stderr.decode("utf-8", "replace")[-400:]))
            failed += 1
            continue
        if done.returncode == 1:
            if not done.stderr.strip():
                print("FAIL %s: refused without a message" % name)
                failed += 1
            else:
                print("ok   %s: refused: %s" % (name, done.stderr.decode("utf-8", "replace").strip()[:120]))
                passed += 1
            continue
        ours = re.sub(r"[\s|_-]+", "", done.stdout.decode("utf-8", "replace"))
        ratios = []
        for cmd in (["antiword", "-m", "UTF-8.txt", path], ["catdoc", "-d", "utf-8", path]):
            theirs, _ = text(cmd)
            if theirs is not None:
                ratios.append(shared(ours, theirs))
        best = max(ratios, default=None)
        if name in KNOWN:
            print("ok   %s: known difference (%s)" % (name, KNOWN[name]))
            passed += 1
        elif best is None:
            print("ok   %s: neither reader reads it; nimbo gave %d characters" % (name, len(ours)))
            passed += 1
        elif best >= THRESHOLD:
            print("ok   %s: %.3f" % (name, best))
            passed += 1
        else:
            print("FAIL %s: %.3f of the characters shared with the closer reader" % (name, best))
            failed += 1
    print("%d passed, %d failed" % (passed, failed))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
