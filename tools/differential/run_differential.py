#!/usr/bin/env python3
"""Runs each script given through `nimbo js` and through Debian's nodejs (as
global code, with print writing its arguments' string forms joined by
spaces) and fails when the two standard outputs differ."""

import argparse
import difflib
import subprocess
import sys

NODE_PRELUDE = r"""
const vm = require('vm');
const fs = require('fs');
globalThis.print = function () {
  var s = [];
  for (var i = 0; i < arguments.length; i++) s.push(String(arguments[i]));
  console.log(s.join(' '));
};
vm.runInThisContext(fs.readFileSync(process.argv[1], 'utf8'), {filename: process.argv[1]});
"""


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--nimbo", required=True)
    ap.add_argument("--node", default="node")
    ap.add_argument("scripts", nargs="+")
    args = ap.parse_args()
    failed = 0
    for script in args.scripts:
        try:
            expected = subprocess.run([args.node, "-e", NODE_PRELUDE, script], stdout=subprocess.PIPE,
                                      stderr=subprocess.PIPE, timeout=60)
        except FileNotFoundError:
            print("differential: no %s to compare with" % args.node)
            return 1
        got = subprocess.run([args.nimbo, "js", "--timeout", "30", script], stdout=subprocess.PIPE,
                             stderr=subprocess.PIPE, timeout=120)
        if expected.returncode != 0:
            print("differential: %s fails under node:\n%s" % (script, expected.stderr.decode(errors="replace")))
            failed += 1
            continue
        want = expected.stdout.decode(errors="replace").splitlines()
        have = got.stdout.decode(errors="replace").splitlines()
        if got.returncode != 0 or want != have:
            failed += 1
            print("differential: %s differs (exit %d):" % (script, got.returncode))
            sys.stdout.write(got.stderr.decode(errors="replace"))
            for line in difflib.unified_diff(want, have, "node", "nimbo", lineterm=""):
                print(line)
        else:
            print("differential: %s matches (%d lines)" % (script, len(want)))
    print("differential: %d of %d scripts match" % (len(args.scripts) - failed, len(args.scripts)))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
