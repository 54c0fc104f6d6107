#!/usr/bin/env python3
"""Reads every stream of a 50 MB workbook-like compound file with `nimbo cfb
--md5` (over a seekable open and over one that reads the file once from the
front, as over a network) and with python3-olefile, which also digests every
stream, and prints the wall times, their ratio and nimbo's peak memory; then
reads every stream without digests on both sides (`nimbo cfb FILE STREAM`, a
process per stream, against olefile in one fresh Python process) and compares
the processes' CPU times, which a
loaded machine changes less than wall times; this is the reader's own cost:
with digests both sides spend most of their time in MD5. The
file is written by the tests' writer (tests/office/make_compound.py): a 50 MB
"Workbook" stream, a few small streams in the mini stream and a storage. Each
side runs ROUNDS times, interleaved; the medians are printed. Run by hand, not
by CI, with a release build (and /usr/bin/time, which measures nimbo's peak
memory):

    /usr/bin/python3 bench/cfb_vs_olefile.py build/release/tools/nimbo/nimbo
"""
import hashlib
import os
import resource
import statistics
import subprocess
import sys
import tempfile
import time

import olefile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "office"))
import make_compound  # noqa: E402

ROUNDS = 5
SIZE = 50 * 1024 * 1024


def big_pattern(size):
    block = make_compound.pattern(7, 65536)
    return (block * (size // len(block) + 1))[:size]


def olefile_read(path):
    start = time.perf_counter()
    ole = olefile.OleFileIO(path)
    digests = {}
    for parts in ole.listdir(streams=True, storages=False):
        digests["/".join(parts)] = hashlib.md5(ole.openstream(parts).read()).hexdigest()
    ole.close()
    return time.perf_counter() - start, digests


def children_cpu():
    usage = resource.getrusage(resource.RUSAGE_CHILDREN)
    return usage.ru_utime + usage.ru_stime


OLEFILE_READS = """
import sys, olefile
ole = olefile.OleFileIO(sys.argv[1])
print(sum(len(ole.openstream(p).read()) for p in ole.listdir(streams=True, storages=False)))
"""


def olefile_read_only(path):
    """Reads every stream in a fresh Python process, as nimbo runs fresh."""
    start = children_cpu()
    run = subprocess.run([sys.executable, "-c", OLEFILE_READS, path], capture_output=True, check=True)
    return children_cpu() - start, int(run.stdout)


def nimbo_read_only(nimbo, path, names, check):
    """Reads each stream into /dev/null (a pipe into this script would time
    Python's reads); with check, into a file first, to compare the sizes."""
    size = 0
    if check:
        for name in names:
            with tempfile.TemporaryFile() as out:
                subprocess.run([nimbo, "cfb", path, name.replace("\x05", "\\x05")], stdout=out, check=True)
                size += out.tell()
    start = children_cpu()
    for name in names:
        subprocess.run([nimbo, "cfb", path, name.replace("\x05", "\\x05")], stdout=subprocess.DEVNULL,
                       check=True)
    return children_cpu() - start, size


def nimbo_read(nimbo, path, sequential):
    args = [nimbo, "cfb", path, "--md5"] + (["--sequential"] if sequential else [])
    # The peak memory comes from /usr/bin/time: a child's own rusage would
    # count the memory of this process it was forked from.
    with tempfile.NamedTemporaryFile() as measure:
        start = time.perf_counter()
        run = subprocess.run(["/usr/bin/time", "-f", "%M", "-o", measure.name] + args, capture_output=True)
        elapsed = time.perf_counter() - start
        if run.returncode != 0:
            sys.exit("nimbo cfb failed: %s" % run.stderr.decode()[-300:])
        peak = int(open(measure.name).read().split()[-1])
    out = run.stdout.decode()
    digests = {}
    for line in out.splitlines()[1:]:
        fields = line.split("\t")
        if fields[1] == "stream":
            digests[fields[3].replace("\\x05", "\x05")] = fields[4]
    return elapsed, digests, peak


def main():
    nimbo = sys.argv[1]
    with tempfile.TemporaryDirectory() as folder:
        path = os.path.join(folder, "big.xls")
        streams = [("Workbook", big_pattern(SIZE)),
                   ("\x05SummaryInformation", make_compound.pattern(2, 400)),
                   ("\x05DocumentSummaryInformation", make_compound.pattern(3, 300)),
                   ("_VBA_PROJECT_CUR/VBA/dir", make_compound.pattern(4, 900)),
                   ("_VBA_PROJECT_CUR/PROJECT", make_compound.pattern(5, 6000))]
        with open(path, "wb") as f:
            f.write(make_compound.build(streams)[0])
        times = {"olefile": [], "nimbo seekable": [], "nimbo forward only": []}
        peaks = {"nimbo seekable": 0, "nimbo forward only": 0}
        for _ in range(ROUNDS):
            elapsed, reference = olefile_read(path)
            times["olefile"].append(elapsed)
            for sequential in (False, True):
                name = "nimbo forward only" if sequential else "nimbo seekable"
                elapsed, digests, peak = nimbo_read(nimbo, path, sequential)
                if digests != reference:
                    sys.exit("%s: the digests differ from olefile's" % name)
                times[name].append(elapsed)
                peaks[name] = max(peaks[name], peak)
        reads = {"olefile, reads only": [], "nimbo, reads only": []}
        for round_ in range(ROUNDS):
            elapsed, expected = olefile_read_only(path)
            reads["olefile, reads only"].append(elapsed)
            elapsed, size = nimbo_read_only(nimbo, path, list(reference), round_ == 0)
            if round_ == 0 and size != expected:
                sys.exit("nimbo read %d bytes, olefile %d" % (size, expected))
            reads["nimbo, reads only"].append(elapsed)
        base = statistics.median(times["olefile"])
        print("file: %.1f MB, every stream read and digested; median of %d rounds" %
              (os.path.getsize(path) / 1e6, ROUNDS))
        for name, values in times.items():
            median = statistics.median(values)
            extra = ""
            if name in peaks:
                extra = ", %.1fx faster than olefile, peak RSS %.1f MB" % (base / median, peaks[name] / 1024)
            print("%-20s %7.3f s%s" % (name, median, extra))
        base = statistics.median(reads["olefile, reads only"])
        median = statistics.median(reads["nimbo, reads only"])
        print("every stream read, no digests, CPU time: olefile %.3f s, nimbo %.3f s (a process per stream), "
              "%.1fx faster" %
              (base, median, base / median))


if __name__ == "__main__":
    main()
