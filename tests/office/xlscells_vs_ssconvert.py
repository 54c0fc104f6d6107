#!/usr/bin/python3
"""nimbo xlscells against gnumeric's reading of the same workbooks.

Usage: xlscells_vs_ssconvert.py NIMBO FIXTURE-DIR [SHARED-XLS-DIR]

Every FIXTURE-DIR/NAME.xls with a NAME.expected.csv (written by ssconvert's CSV
exporter) must print, through nimbo xlscells, the same cells: the same rows,
each with the same texts. Every .xls of SHARED-XLS-DIR (files from the wild,
some broken) must either print or fail cleanly: exit code 0 or 1, no crash and
no sanitizer report.
"""

import concurrent.futures
import csv
import glob
import os
import subprocess
import sys


def run(nimbo, path):
    return subprocess.run([nimbo, "xlscells", path], capture_output=True, timeout=300)


def main():
    nimbo, fixtures = sys.argv[1], sys.argv[2]
    failures = 0
    checked = 0
    for expected_path in sorted(glob.glob(os.path.join(fixtures, "*.expected.csv"))):
        xls = expected_path[: -len(".expected.csv")] + ".xls"
        with open(expected_path, newline="", encoding="utf-8") as f:
            expected = [row for row in csv.reader(f)]
        result = run(nimbo, xls)
        if result.returncode != 0:
            print(f"FAIL {xls}: exit {result.returncode}: {result.stderr.decode(errors='replace')}")
            failures += 1
            continue
        got = [line.split("\t") for line in result.stdout.decode("utf-8").splitlines()]
        width = max((len(r) for r in expected), default=0)
        expected = [r + [""] * (width - len(r)) for r in expected]
        if got != expected:
            print(f"FAIL {xls}:\n  expected {expected}\n  got      {got}")
            failures += 1
        checked += 1
    # Sheets chosen by name and by number (the hidden second sheet counts).
    book = os.path.join(fixtures, "book.xls")
    for sheet, text in (("Second", "two\t22\n"), ("2", "secret\n"), ("3", "two\t22\n")):
        result = subprocess.run([nimbo, "xlscells", book, sheet], capture_output=True, timeout=300)
        if result.returncode != 0 or result.stdout.decode("utf-8") != text:
            print(f"FAIL {book} {sheet}: {result.stdout!r} {result.stderr!r}")
            failures += 1
    result = subprocess.run([nimbo, "xlscells", book, "Nothing"], capture_output=True, timeout=300)
    if result.returncode != 2:
        print(f"FAIL {book} Nothing: exit {result.returncode}")
        failures += 1
    if checked == 0:
        print("no fixtures found")
        return 1
    if len(sys.argv) > 3 and os.path.isdir(sys.argv[3]):
        paths = sorted(glob.glob(os.path.join(sys.argv[3], "*.xls")))
        # Independent files, several nimbo runs at once (the sanitizer build
        # takes seconds a file), judged in file order.
        with concurrent.futures.ThreadPoolExecutor(max_workers=os.cpu_count() or 2) as pool:
            results = list(pool.map(lambda path: run(nimbo, path), paths))
        for path, result in zip(paths, results):
            err = result.stderr.decode(errors="replace")
            if result.returncode not in (0, 1) or "Sanitizer" in err or "runtime error" in err:
                print(f"FAIL {path}: exit {result.returncode}\n{err[-2000:]}")
                failures += 1
    print(f"{checked} fixtures compared, {failures} failures")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
