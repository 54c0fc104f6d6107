#!/usr/bin/python3
"""Times Python's html.parser (a floor) and html5lib's tokenizer (for scale)
over the concatenated English Apache manual, the input of html_bench, and
prints MB/s and tokens/s of each beside the engine's figures. Run by hand,
not by CI:

    /usr/bin/python3 bench/html_vs_python.py build/release/bench/html_bench
"""
import html.parser
import json
import pathlib
import subprocess
import sys
import time

from html5lib._tokenizer import HTMLTokenizer

MANUAL = pathlib.Path("/usr/share/doc/apache2-doc/manual/en")


def manual_bytes():
    pages = sorted(p for p in MANUAL.rglob("*.html") if p.is_file())
    return b"".join(p.read_bytes() for p in pages)


class Counter(html.parser.HTMLParser):
    def __init__(self):
        super().__init__(convert_charrefs=True)
        self.tokens = 0

    def handle_starttag(self, tag, attrs):
        self.tokens += 1

    def handle_startendtag(self, tag, attrs):
        self.tokens += 1

    def handle_endtag(self, tag):
        self.tokens += 1

    def handle_data(self, data):
        self.tokens += 1

    def handle_comment(self, data):
        self.tokens += 1

    def handle_decl(self, decl):
        self.tokens += 1

    def handle_pi(self, data):
        self.tokens += 1


def time_html_parser(text):
    start = time.perf_counter()
    parser = Counter()
    for i in range(0, len(text), 4096):
        parser.feed(text[i:i + 4096])
    parser.close()
    return time.perf_counter() - start, parser.tokens


def time_html5lib(text):
    start = time.perf_counter()
    tokens = sum(1 for _ in HTMLTokenizer(text))
    return time.perf_counter() - start, tokens


def main():
    data = manual_bytes()
    text = data.decode("utf-8")
    mb = len(data) / 1e6
    print("input: %.2f MB, %d pages" % (mb, len(list(MANUAL.rglob("*.html")))))
    for name, run in (("html.parser", time_html_parser), ("html5lib", time_html5lib)):
        seconds, tokens = run(text)
        print("%-12s %8.2f MB/s %12.0f tokens/s  (%d tokens, %.2f s)" % (name, mb / seconds, tokens / seconds,
                                                                      tokens, seconds))
    if len(sys.argv) > 1:
        out = subprocess.run([sys.argv[1], "--benchmark_format=json", "--benchmark_repetitions=3",
                              "--benchmark_report_aggregates_only=true"], capture_output=True, text=True,
                             check=True)
        for b in json.loads(out.stdout)["benchmarks"]:
            if b.get("aggregate_name") != "median":
                continue
            line = "%-24s %8.2f MB/s" % (b["run_name"], b["bytes_per_second"] / 1e6)
            if "tokens/s" in b:
                line += " %12.0f tokens/s" % b["tokens/s"]
            print(line)


if __name__ == "__main__":
    main()
