#!/usr/bin/env python3
"""Checks that the README and the documents in docs/ name only what exists.

Every `nimbo VERB ...` in a code span or a code block must name a verb that
`nimbo help` lists, and each option it gives (`--name` or `-x`) must appear
in that verb's `nimbo VERB -h`; every path of the tree that they name (a code
span or link starting with one of the tree's top folders, or a top-level
file) must exist. A path counts as existing in the source tree, in
the build tree beside NIMBO or in its resources folder, or as a program
whose source (.cpp, .sh, .py) has that name. Paths under build/ and texts
holding a placeholder (`<preset>`, `FILE`, `N`...) are passed over.

Usage: scripts/check-readme.py NIMBO SOURCE_DIR [FILE...]
(the files default to README.md and docs/*.md). Prints each fault as
FILE:LINE: what is wrong, and exits 1 when there is one.
"""

import os
import re
import subprocess
import sys


def run_nimbo(nimbo, args):
    done = subprocess.run([nimbo, *args], capture_output=True, text=True, timeout=60)
    return done.stdout + done.stderr


def known_verbs(nimbo):
    verbs = set()
    listing = False
    for line in run_nimbo(nimbo, ["help"]).splitlines():
        if line.startswith("verbs:"):
            listing = True
            continue
        if listing:
            match = re.match(r"^  ([a-z][a-z0-9]*)\b", line)
            if match:
                verbs.add(match.group(1))
    verbs.add("help")
    return verbs


_help_cache = {}


def verb_options(nimbo, verb):
    if verb not in _help_cache:
        text = run_nimbo(nimbo, [verb, "-h"])
        _help_cache[verb] = set(re.findall(r"(?<![\w-])(--?[A-Za-z][\w-]*)", text))
    return _help_cache[verb]


def code_texts(text):
    """(line number, text) of every code span and code-block line."""
    in_block = False
    for number, line in enumerate(text.splitlines(), 1):
        if line.lstrip().startswith("```"):
            in_block = not in_block
            continue
        if in_block:
            yield number, line
            continue
        for span in re.findall(r"`([^`]+)`", line):
            yield number, span
        for target in re.findall(r"\]\(([^)#\s]+)", line):
            if "://" not in target and not target.startswith("mailto:"):
                yield number, target


def check_command(nimbo, verbs, words):
    """Faults of one `nimbo ...` command's words (after "nimbo")."""
    if not words:
        return []
    verb = words[0]
    if not re.fullmatch(r"[a-z][a-z0-9]*", verb):
        return []  # a placeholder such as VERB
    if verb not in verbs:
        return ["`nimbo %s`: no such verb (nimbo help)" % verb]
    faults = []
    if verb == "help":
        return faults
    options = verb_options(nimbo, verb)
    for word in words[1:]:
        if word in ("|", "&&", ";", ">", "<") or word.startswith(("|", ">")):
            break
        option = word.split("=", 1)[0]
        if re.fullmatch(r"--?[A-Za-z][\w-]*", option) and option not in ("-h", "--help"):
            if option not in options:
                faults.append("`nimbo %s %s`: no such option (nimbo %s -h)" % (verb, option, verb))
    return faults


def exists(roots, word):
    for base in roots:
        where = os.path.join(base, word)
        # A program named by its source (bench/NAME_bench for bench/NAME_bench.cpp).
        if any(os.path.exists(where + end) for end in ("", ".cpp", ".sh", ".py")):
            return True
    return False


def check_path(roots, tops, word):
    word = word.rstrip(".,:;)")
    if word.startswith("./"):
        word = word[2:]
    if not word or word.startswith(("build/", "/", "~", "-")):
        return None
    first = word.split("/", 1)[0]
    if "/" not in word:
        # A top-level file: only names that look like one of ours.
        if not re.fullmatch(r"[\w.-]+\.(sh|md)", word):
            return None
        if word in tops:
            return None
        return "`%s`: no such file" % word
    if first not in tops or not os.path.isdir(os.path.join(roots[0], first)):
        return None
    if re.search(r"[<>*{}\[\]$]|\.\.\.|(?<![a-z])[A-Z]{2,}(?![a-z])|\bN\b", word):
        return None  # a pattern or a placeholder
    if not exists(roots, word):
        return "`%s`: no such file or folder" % word
    return None


def check_file(nimbo, verbs, roots, tops, path):
    faults = []
    with open(path, encoding="utf-8") as handle:
        text = handle.read()
    for number, code in code_texts(text):
        for match in re.finditer(r"(?:^|[\s(])(?:\S*/)?nimbo ([^|;`]*)", code):
            words = match.group(1).split()
            for fault in check_command(nimbo, verbs, words):
                faults.append("%s:%d: %s" % (path, number, fault))
        for word in code.split():
            fault = check_path(roots, tops, word)
            if fault:
                faults.append("%s:%d: %s" % (path, number, fault))
    return faults


def main(argv):
    if len(argv) < 3:
        print(__doc__.strip().splitlines()[-4], file=sys.stderr)
        return 2
    nimbo, root = argv[1], argv[2]
    files = argv[3:]
    if not files:
        files = [os.path.join(root, "README.md")]
        docs = os.path.join(root, "docs")
        if os.path.isdir(docs):
            files += sorted(os.path.join(docs, name) for name in os.listdir(docs) if name.endswith(".md"))
    tops = set(os.listdir(root))
    # Files the build makes (resources, generated tables) count where the
    # build tree holds them: NIMBO is BUILD/tools/nimbo/nimbo.
    build = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(nimbo))))
    roots = [root, build, os.path.join(build, "resources")]
    verbs = known_verbs(nimbo)
    if len(verbs) < 2:
        print("check-readme: %s lists no verbs" % nimbo, file=sys.stderr)
        return 1
    faults = []
    for path in files:
        faults += check_file(nimbo, verbs, roots, tops, path)
    for fault in faults:
        print(fault)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
