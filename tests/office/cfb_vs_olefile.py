#!/usr/bin/python3
"""Checks `nimbo cfb` against python3-olefile, a reader written elsewhere.

For every compound file given (files, or folders read for *.doc, *.xls, *.ppt
and *.cfb), `nimbo cfb FILE --md5` lists the storages and streams with each
stream's size and MD5 digest, once over a seekable open and once reading the
file from the front only (--sequential). Both listings must equal what
olefile finds: the same paths, types and sizes, and the same bytes in every
stream. A file olefile cannot open, and a file broken on purpose (see
lenient() below), is only required not to crash nimbo (exit 0 or 1, nothing
from the sanitizers): where olefile reads around damage, nimbo reports it. Prints one line per file and a closing
'N passed, N failed' line; exits 1 on any failure.

Usage: cfb_vs_olefile.py NIMBO PATH...
"""

import concurrent.futures
import glob
import hashlib
import os
import subprocess
import sys

import olefile


def shown(name):
    out = []
    for ch in name:
        if ord(ch) < 0x20 or ch in "\\/" or ord(ch) == 0x7F:
            out.append("\\x%02x" % ord(ch))
        else:
            out.append(ch)
    return "".join(out)


def expected(path):
    ole = olefile.OleFileIO(path)
    try:
        rows = []
        for parts in ole.listdir(streams=True, storages=True):
            name = "/".join(shown(p) for p in parts)
            kind = ole.get_type(parts)
            if kind == olefile.STGTY_STORAGE:
                rows.append((name, "storage", 0, ""))
            else:
                data = ole.openstream(parts).read()
                rows.append((name, "stream", len(data), hashlib.md5(data).hexdigest()))
        return sorted(rows)
    finally:
        ole.close()


def listed(nimbo, path, sequential):
    args = [nimbo, "cfb", path, "--md5"] + (["--sequential"] if sequential else [])
    run = subprocess.run(args, capture_output=True, timeout=120)
    if run.returncode not in (0, 1) or b"Sanitizer" in run.stderr or b"runtime error" in run.stderr:
        return None, "exit %d: %s" % (run.returncode, run.stderr.decode("utf-8", "replace")[-400:])
    if run.returncode != 0:
        return [], run.stderr.decode("utf-8", "replace").strip()
    rows = []
    for line in run.stdout.decode("utf-8").splitlines()[1:]:
        fields = line.split("\t")
        if fields[1] == "root":
            continue
        digest = fields[4] if len(fields) > 4 else ""
        rows.append((fields[3], fields[1], int(fields[2]), digest))
    return sorted(rows), ""


def lenient(name):
    """Files where nimbo and olefile may rightly differ."""
    return (name.startswith("hostile-")            # loops and short chains: nimbo refuses them
            or name.startswith("clusterfuzz-")     # found by fuzzing another reader
            or name == "61300.xls"                 # a stream that claims 4 GB in a 60 KB file
            or name == "layout-version4.cfb"       # version 4 is refused
            or name == "layout-sector4096.cfb")    # olefile lists nothing of version 3 with 4096-byte sectors


def files(arguments):
    for arg in arguments:
        if os.path.isdir(arg):
            found = []
            for pattern in ("*.doc", "*.DOC", "*.xls", "*.ppt", "*.cfb"):
                found += glob.glob(os.path.join(arg, pattern))
            yield from sorted(found)
        else:
            yield arg


def check(nimbo, path):
    """(passed, the file's line) for one file."""
    want = None
    reason = "broken on purpose"
    if not lenient(os.path.basename(path)):
        try:
            want = expected(path)
        except Exception as error:  # olefile refuses the file
            reason = str(error)
    problems = []
    for sequential in (False, True):
        got, message = listed(nimbo, path, sequential)
        mode = "sequential" if sequential else "seekable"
        if got is None:
            problems.append("%s: %s" % (mode, message))
        elif want is not None and got != want:
            missing = [r for r in want if r not in got][:3]
            extra = [r for r in got if r not in want][:3]
            problems.append("%s: differs (%s) olefile only %s, nimbo only %s" % (mode, message, missing, extra))
    name = os.path.basename(path)
    if problems:
        return False, "FAIL %s: %s" % (name, "; ".join(problems))
    return True, "ok   %s%s" % (name, "" if want is not None else " (only checked not to crash: %s)" % reason[:60])


def main():
    nimbo = sys.argv[1]
    passed = failed = 0
    # The files are independent: nimbo runs for several at once (the
    # sanitizer build takes seconds a file), the lines printed in file order.
    with concurrent.futures.ThreadPoolExecutor(max_workers=os.cpu_count() or 2) as pool:
        for ok, line in pool.map(lambda path: check(nimbo, path), files(sys.argv[2:])):
            print(line)
            if ok:
                passed += 1
            else:
                failed += 1
    print("%d passed, %d failed" % (passed, failed))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
