#!/usr/bin/env python3
"""Runs the Sputnik ES3 conformance tests through `nimbo js` and checks them
against the list of known failures.

Each test is assembled as the suite's README says: lib/framework.js, then
the test without its leading // comment lines, each $INCLUDE("x.js") replaced
by lib/x.js, $ERROR( and $FAIL( made testFailed(, $PRINT( made testPrint(,
all prefixed with "var strict_mode = false;". A test passes when it runs to
its end without an error or uncaught exception; a test marked @negative
passes only when it fails.

The assembled sources are written to a work folder and run in batches, many
files per `nimbo js --status` process (each file in a fresh runtime and
context), several processes at once. A process that dies leaves the file it
was running without a status line: that file counts as a crash and the rest
of its batch runs again.

The list of known failures (one "TEST REASON..." a line, # comments) may only
shrink: a failure that is not listed, or a listed test that passes, fails the
run. --write-list prints a list for the current failures (reasons kept where
a test was listed before, "unclassified" otherwise).
"""

import argparse
import collections
import concurrent.futures
import os
import re
import subprocess
import sys
import time

INCLUDE = re.compile(r'\$INCLUDE\(\s*"([^"]+)"\s*\);?')


def read(path):
    with open(path, encoding="utf-8", errors="surrogateescape") as f:
        return f.read()


def assemble(suite, test_path, framework, libs):
    text = read(test_path)
    lines = text.split("\n")
    start = 0
    while start < len(lines) and lines[start].lstrip().startswith("//"):
        start += 1
    body = "\n".join(lines[start:])

    def include(m):
        name = m.group(1)
        if name not in libs:
            lib = os.path.join(suite, "lib", name)
            libs[name] = read(lib) if os.path.exists(lib) else None
        if libs[name] is None:
            # A missing helper (environment.js) makes the test fail.
            return 'throw "missing include %s";' % name
        return libs[name]

    body = INCLUDE.sub(include, body)
    body = body.replace("$ERROR(", "testFailed(").replace("$FAIL(", "testFailed(").replace("$PRINT(", "testPrint(")
    source = "var strict_mode = false;\n" + framework + "\n" + body
    return source, "@negative" in text


def load_known(path):
    known = collections.OrderedDict()
    if not os.path.exists(path):
        return known
    for raw in read(path).split("\n"):
        line = raw.strip()
        if not line or line.startswith("#"):
            continue
        name, _, reason = line.partition(" ")
        known[name] = reason.strip() or "unclassified"
    return known


def run_batch(nimbo, files, timeout, stress):
    """Runs files through one process; {file: 'pass'|'fail'|'crash'}."""
    results = {}
    pending = list(files)
    while pending:
        cmd = [nimbo, "js", "--status", "--timeout", str(timeout)]
        if stress:
            cmd += ["--stress", str(stress)]
        cmd += pending
        try:
            proc = subprocess.run(cmd, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                                  timeout=timeout * len(pending) + 60)
            out = proc.stdout
        except subprocess.TimeoutExpired as e:
            out = e.stdout or b""
        for line in out.decode("utf-8", "replace").split("\n"):
            if line.startswith("@@ "):
                parts = line.rsplit(" ", 1)
                results[parts[0][3:]] = parts[1]
        rest = [f for f in pending if f not in results]
        if rest:
            # The first file without a status took the process down.
            results[rest[0]] = "crash"
            rest = rest[1:]
        pending = rest
    return results


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    root = os.path.dirname(os.path.dirname(here))
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--nimbo", required=True)
    # The shared test data: the NIMBO_SHARED_DIR folder, else ../shared beside
    # the checkout.
    shared = os.environ.get("NIMBO_SHARED_DIR") or os.path.join(root, "..", "shared")
    ap.add_argument("--suite", default=os.path.join(shared, "testdata", "sputnik"))
    ap.add_argument("--known", default=os.path.join(root, "tests", "sputnik", "known-failures.txt"))
    ap.add_argument("--work", default=os.path.join(root, "build", "sputnik-work"))
    ap.add_argument("--jobs", type=int, default=min(os.cpu_count() or 2, 8))
    ap.add_argument("--batch", type=int, default=50)
    # Seconds of processor time per test (nimbo js --timeout), after which a
    # test counts as a runaway. The slowest tests need a few seconds in a
    # sanitizer build; the CTest entries pass a limit for their build.
    ap.add_argument("--timeout", type=int, default=60)
    ap.add_argument("--stress", type=int, default=0)
    ap.add_argument("--filter", action="append", default=[],
                    help="run only tests whose path contains this text (repeat for several)")
    ap.add_argument("--write-list", action="store_true")
    ap.add_argument("--verbose", action="store_true")
    args = ap.parse_args()

    suite = os.path.abspath(args.suite)
    conformance = os.path.join(suite, "tests", "Conformance")
    if not os.path.isdir(conformance):
        # Exit status 77: CTest counts the run as skipped, not passed.
        print("sputnik: skipped: no suite at %s (set NIMBO_SHARED_DIR to the shared folder that holds "
              "testdata/sputnik)" % suite)
        return 77
    framework = read(os.path.join(suite, "lib", "framework.js"))
    libs = {}
    tests = []
    for dirpath, _, names in os.walk(conformance):
        for name in names:
            path = os.path.join(dirpath, name)
            if name.endswith(".js") and (not args.filter or any(f in path for f in args.filter)):
                tests.append(os.path.join(dirpath, name))
    tests.sort()
    os.makedirs(args.work, exist_ok=True)
    negative = {}
    by_file = {}
    for path in tests:
        name = os.path.basename(path)[:-3]
        if name in negative:
            print("sputnik: two tests named %s" % name)
            return 1
        source, neg = assemble(suite, path, framework, libs)
        out = os.path.join(args.work, name + ".js")
        with open(out, "w", encoding="utf-8", errors="surrogateescape") as f:
            f.write(source)
        negative[name] = neg
        by_file[out] = name

    # Tests listed as "slow:" take far longer than the rest and are not run.
    known = load_known(args.known)
    skipped = [f for f in by_file if known.get(by_file[f], "").startswith("slow:")]
    for f in skipped:
        del by_file[f]
    files = list(by_file)
    batches = [files[i:i + args.batch] for i in range(0, len(files), args.batch)]
    started = time.time()
    status = {}
    with concurrent.futures.ThreadPoolExecutor(max_workers=max(1, args.jobs)) as pool:
        for results in pool.map(lambda b: run_batch(args.nimbo, b, args.timeout, args.stress), batches):
            for f, s in results.items():
                status[by_file[f]] = s
    elapsed = time.time() - started

    passed = []
    failed = collections.OrderedDict()
    for name in sorted(status):
        ran = status[name]
        ok = ran == "pass"
        if negative[name] and ran != "crash":
            ok = not ok
        if ok:
            passed.append(name)
        else:
            failed[name] = ran

    if args.write_list:
        for name in sorted(list(failed) + [by_name for by_name in known if known[by_name].startswith("slow:")]):
            print("%s %s" % (name, known.get(name, "unclassified")))
        return 0

    unexpected = [n for n in failed if n not in known]
    fixed = [n for n in passed if n in known]
    if args.filter:
        stale = []
    else:
        stale = [n for n in known if n not in status and not known[n].startswith("slow:")]
    for n in unexpected:
        print("sputnik: %s fails (%s) and is not in the known-failures list" % (n, failed[n]))
    for n in fixed:
        print("sputnik: %s passes now: take it off the known-failures list" % n)
    for n in stale:
        print("sputnik: %s is listed but is not a test" % n)
    reasons = collections.Counter(known[n] for n in failed if n in known)
    print("sputnik: %d tests in %.1f s, %d jobs, %d slow ones not run" %
          (len(status), elapsed, args.jobs, len(skipped)))
    for reason, count in reasons.most_common():
        print("  %5d  %s" % (count, reason))
    crashes = [n for n in failed if failed[n] == "crash"]
    if crashes:
        print("sputnik: crashed: %s" % " ".join(crashes[:20]))
    print("sputnik: %d pass, %d fail (%d of them unlisted, %d listed that pass)" %
          (len(passed), len(failed), len(unexpected), len(fixed)))
    return 1 if unexpected or fixed or stale else 0


if __name__ == "__main__":
    sys.exit(main())
