#!/usr/bin/python3
"""Tokenizes the cases of testdata/html/html5lib-cases.txt with html5lib's
tokenizer (Debian's python3-html5lib) and prints its tokens in the line format
of the HTML token dump, one block per case:

    == ID
    start "a" "href"="x"
    text "..."

Text runs are merged, names are lower case, a tag without a value has the
value "", parse errors are left out, a self-closed tag ends with " /".

Usage: html5lib_oracle.py CASES-FILE
"""
import sys

from html5lib._tokenizer import HTMLTokenizer
from html5lib.constants import tokenTypes


def quote(text):
    out = ['"']
    for ch in text:
        c = ord(ch)
        if ch in '"\\':
            out.append("\\" + ch)
        elif ch == "\n":
            out.append("\\n")
        elif ch == "\t":
            out.append("\\t")
        elif ch == "\r":
            out.append("\\r")
        elif c < 0x20 or c == 0x7F or 0xD800 <= c <= 0xDFFF:
            out.append("\\u%04x" % c)
        else:
            out.append(ch)
    out.append('"')
    return "".join(out)


def unescape(text):
    return text.replace("\\n", "\n").replace("\\t", "\t").replace("\\\\", "\\")


def tokens(text):
    lines = []
    pending = []
    for tok in HTMLTokenizer(text):
        kind = tok["type"]
        if kind in (tokenTypes["Characters"], tokenTypes["SpaceCharacters"]):
            pending.append(tok["data"])
            continue
        if kind == tokenTypes["ParseError"]:
            continue
        if pending:
            lines.append("text " + quote("".join(pending)))
            pending = []
        if kind == tokenTypes["StartTag"]:
            line = "start " + quote(tok["name"])
            for name, value in tok["data"].items():
                line += " " + quote(name) + "=" + quote(value)
            if tok.get("selfClosing"):
                line += " /"
            lines.append(line)
        elif kind == tokenTypes["EndTag"]:
            lines.append("end " + quote(tok["name"]))
        elif kind == tokenTypes["Comment"]:
            lines.append("comment " + quote(tok["data"]))
        else:
            lines.append("doctype " + quote(tok.get("name") or ""))
    if pending:
        lines.append("text " + quote("".join(pending)))
    return lines


def main():
    with open(sys.argv[1], encoding="utf-8") as f:
        for raw in f:
            raw = raw.rstrip("\n")
            if not raw or raw.startswith("#"):
                continue
            case_id, text = raw.split("\t", 1)
            print("== " + case_id)
            for line in tokens(unescape(text)):
                print(line)


if __name__ == "__main__":
    main()
