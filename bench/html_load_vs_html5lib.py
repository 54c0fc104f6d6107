#!/usr/bin/python3
"""Builds the trees of bench/html_load_bench with html5lib (a floor, not a
peer): every page of the English Apache manual, and the same generated
10 MB page; prints seconds, MB/s and the peak resident size of each, each
case in a process of its own, beside the engine's figures when the
benchmark binary is given. Run by hand, not by CI:

    /usr/bin/python3 bench/html_load_vs_html5lib.py build/release/bench/html_load_bench
"""
import json
import pathlib
import resource
import subprocess
import sys
import time

MANUAL = pathlib.Path("/usr/share/doc/apache2-doc/manual/en")


def generated_page():
    # The same text as GeneratedPage() in html_load_bench.cpp.
    parts = ["<!DOCTYPE html><html><head><meta charset=utf-8><title>Generated</title></head><body>\n"]
    size = len(parts[0].encode())
    n = 0
    while size < 10 * 1000 * 1000:
        k = str(n)
        block = ("<div class=s id=s" + k + "><h2>Section " + k + "</h2><p>Text with <b>bold</b>, <i>italic "
                 "caf\u00e9</i>, a <a href=\"#a" + k + "\">link</a> &amp; an entity.<p>Second paragraph of "
                 "plain words to lay out later.</p><ul><li>one<li>two<li>three</ul><table><tr><td>1<td>2"
                 "</tr><tr><td>3<td>4</table><!-- note " + k + " --></div>\n")
        parts.append(block)
        size += len(block.encode())
        n += 1
    parts.append("</body></html>\n")
    return "".join(parts).encode()


def run_case(case):
    import html5lib
    if case == "manual":
        pages = [p.read_bytes() for p in sorted(MANUAL.rglob("*.html")) if p.is_file()]
    else:
        pages = [generated_page()]
    total = sum(len(p) for p in pages)
    start = time.perf_counter()
    for page in pages:
        html5lib.parse(page, treebuilder="etree")
    seconds = time.perf_counter() - start
    peak = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss / 1024.0
    print(json.dumps({"case": case, "seconds": seconds, "mb": total / 1e6, "peakMB": peak, "pages": len(pages)}))


def main():
    if len(sys.argv) > 1 and sys.argv[1] == "--case":
        run_case(sys.argv[2])
        return
    for case in ("manual", "generated"):
        out = subprocess.run([sys.executable, __file__, "--case", case], capture_output=True, text=True, check=True)
        r = json.loads(out.stdout)
        print("html5lib %-9s %7.2f s %7.2f MB/s  peak %6.1f MB  (%d pages, %.2f MB)" %
              (case, r["seconds"], r["mb"] / r["seconds"], r["peakMB"], r["pages"], r["mb"]))
    if len(sys.argv) > 1:
        for name in ("BM_LoadManualPages", "BM_LoadGenerated10MB"):
            out = subprocess.run([sys.argv[1], "--benchmark_filter=" + name, "--benchmark_format=json"],
                                 capture_output=True, text=True, check=True)
            b = json.loads(out.stdout)["benchmarks"][0]
            print("nimbo    %-20s %9.1f ms %7.2f MB/s  peak %6.1f MB" %
                  (name, b["real_time"], b["bytes_per_second"] / 1e6, b["peakMB"]))


if __name__ == "__main__":
    main()
