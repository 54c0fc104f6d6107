#!/usr/bin/env python3
"""The parts of bench/es3bench.js under nimbo js against a peer, in pairs.

Each part runs ROUNDS times under both engines, the two runs of a round one
after the other on the same cores (taskset), their order alternating from
round to round. For every round the script takes our CPU time (user +
system) over the peer's and our peak resident memory over the peer's, and
prints the medians of those ratios (below 1: nimbo js uses less) beside the
median figures of each. The peer is mujs unless --peer names another
command (another nimbo build: "path/to/nimbo js").

Usage: bench/es3bench_pairs.py [NIMBO] [--peer CMD] [--rounds N] [--cores LIST] [PART...]
       (default build/release/tools/nimbo/nimbo, mujs, 9 rounds, cores 6,7,
       every part but appends, whose string building takes mujs seconds and
       gigabytes)
"""
import os
import shlex
import statistics
import subprocess
import sys
import tempfile

PARTS = ["fib", "objects", "trees", "globals", "join", "sortnumbers", "sortstrings", "indexof", "regexps",
         "replaces", "highlight", "regexpcompile"]


def measure(command, cores):
    """CPU seconds (user + system) and peak resident KiB of one run."""
    # The command runs under /usr/bin/time, a small process: its peak is
    # the command's own, which a fork of this interpreter would inflate.
    # The CPU time comes from wait4, in microseconds.
    with tempfile.NamedTemporaryFile("r") as out:
        pid = os.posix_spawnp("taskset", ["taskset", "-c", cores, "/usr/bin/time", "-f", "%M", "-o", out.name]
                              + command, os.environ,
                              file_actions=[(os.POSIX_SPAWN_OPEN, 1, os.devnull, os.O_WRONLY, 0)])
        _, status, usage = os.wait4(pid, 0)
        if status != 0:
            sys.exit(f"failed: {' '.join(command)}")
        return usage.ru_utime + usage.ru_stime, int(out.read().split()[-1])


def main():
    args = sys.argv[1:]
    options = {"--peer": "mujs", "--rounds": "9", "--cores": "6,7"}
    for name in options:
        if name in args:
            i = args.index(name)
            options[name] = args[i + 1]
            del args[i:i + 2]
    nimbo = args.pop(0) if args and "/" in args[0] else "build/release/tools/nimbo/nimbo"
    parts = args or PARTS
    peer = shlex.split(options["--peer"])
    rounds = int(options["--rounds"])
    source = open(os.path.join(os.path.dirname(os.path.abspath(__file__)), "es3bench.js")).read()
    print(f"nimbo js over {options['--peer']}: medians of {rounds} alternated pairs on cores {options['--cores']}")
    print(f"{'part':14s} {'cpu ms':>8s} {'peer':>8s} {'ratio':>6s}   {'MiB':>6s} {'peer':>6s} {'ratio':>6s}")
    with tempfile.TemporaryDirectory() as work:
        for part in parts:
            script = os.path.join(work, part + ".js")
            with open(script, "w") as f:
                f.write(f'var PART = "{part}";\n' + source)
            ours, theirs = [nimbo, "js", script], peer + [script]
            cpu, rss, ratios, rssRatios = [], [], [], []
            for i in range(rounds):
                if i % 2 == 0:
                    a = measure(ours, options["--cores"])
                    b = measure(theirs, options["--cores"])
                else:
                    b = measure(theirs, options["--cores"])
                    a = measure(ours, options["--cores"])
                cpu.append((a[0], b[0]))
                rss.append((a[1], b[1]))
                ratios.append(a[0] / max(b[0], 1e-6))
                rssRatios.append(a[1] / b[1])
            med = statistics.median
            print(f"{part:14s} {med(c[0] for c in cpu) * 1000:8.1f} {med(c[1] for c in cpu) * 1000:8.1f} "
                  f"{med(ratios):6.2f}   {med(r[0] for r in rss) / 1024:6.1f} {med(r[1] for r in rss) / 1024:6.1f} "
                  f"{med(rssRatios):6.2f}")


if __name__ == "__main__":
    main()
