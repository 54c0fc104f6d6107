#!/usr/bin/python3
"""PDF text pages drawn at 150 dpi: `nimbo render --full-page --zoom 156`
(a page at 100% is 96 pixels per inch) beside `mutool draw -r 150` and
`pdftoppm -r 150` (peers, only timed), each writing a PNG into the temporary
folder.

The pages: page 1 of a 134-page guide set by ReportLab in the standard fonts
without programs (bench/make_text_guide.py writes it once into the
temporary folder), and text pages of TeX-made manuals of /usr/share/doc
(embedded Type 1 and CFF programs; those not installed are skipped), which
qpdf rewrites once with classic cross-reference tables, as the engine reads
no cross-reference streams.

nimbo runs twice: as installed, where the load converts every page of the
file while the page asked for is drawn as soon as it is whole (the later
pages' conversion and layout share the cores until the drawing is
written), and with pages converted on demand (the setting
"page.on.demand" of section "uMO", written in a settings store of its
own), where only the page shown is converted, as the peers read only it.

Every pair (nimbo and one peer) runs in turn, its order alternated from
round to round, both pinned to the same two cores (taskset); the figure is
the median over the rounds of the pair's ratio, ours over the peer's, of CPU
time (user + system of the process and its threads) and of wall time.

Usage: bench/pdf_text_pages.py [NIMBO] [--rounds N] [--cores A,B]
       (default build/release/tools/nimbo/nimbo, 15 rounds, cores 6,7)
"""
import os
import glob
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
DOCS = [
    ("guide p1 (ReportLab, base-14)", None, 1),
    ("libtasn1 p3 (pdfTeX)", "/usr/share/doc/libtasn1-doc/libtasn1.pdf", 3),
    # the one PDF manual the shared-mime-info package ships
    ("shared-mime-info p5 (pdfTeX)", next(iter(sorted(glob.glob("/usr/share/doc/shared-mime-info/*.pdf"))), ""), 5),
    ("fig2dev p6 (dvips, ghostscript)", "/usr/share/doc/fig2dev/manual.pdf", 6),
]


def timed(command, cores):
    """CPU seconds (user + system) and wall seconds of one run; a command
    may start with its environment (a dictionary)."""
    env = None
    if isinstance(command[0], dict):
        env = dict(os.environ, **command[0])
        command = command[1:]
    start = time.perf_counter()
    # A run that hangs is stopped after 20 seconds and counts as failed.
    process = subprocess.Popen(["timeout", "20", "taskset", "-c", cores] + command, stdout=subprocess.DEVNULL,
                               stderr=subprocess.DEVNULL, env=env)
    _, status, usage = os.wait4(process.pid, 0)
    wall = time.perf_counter() - start
    if os.waitstatus_to_exitcode(status) != 0:
        return None
    return usage.ru_utime + usage.ru_stime, wall


def main():
    args = sys.argv[1:]
    rounds, cores = 15, "6,7"
    for flag in ("--rounds", "--cores"):
        if flag in args:
            i = args.index(flag)
            if flag == "--rounds":
                rounds = int(args[i + 1])
            else:
                cores = args[i + 1]
            del args[i:i + 2]
    nimbo = args[0] if args else "build/release/tools/nimbo/nimbo"
    out = os.path.join(tempfile.gettempdir(), "nimbo-pdf-text")
    os.makedirs(out, exist_ok=True)
    guide = os.path.join(out, "guide-134.pdf")
    if not os.path.exists(guide):
        subprocess.run(["/usr/bin/python3", os.path.join(HERE, "make_text_guide.py"), guide], check=True)
    homes = {}
    for mode, demand in (("all pages", "0"), ("on demand", "1")):
        homes[mode] = os.path.join(out, "home-" + mode.replace(" ", "-"))
        os.makedirs(homes[mode], exist_ok=True)
        subprocess.run([nimbo, "settings", "set-int", "uMO", "page.on.demand", demand], check=True,
                       env=dict(os.environ, HOME=homes[mode]), stdout=subprocess.DEVNULL)
    print(f"ours / peer's, medians of {rounds} alternated pairs on cores {cores}; "
          f"load average {os.getloadavg()[0]:.1f}")
    for label, path, page in DOCS:
        if path is None:
            path = guide
        elif not os.path.exists(path):
            print(f"  (missing: {path})")
            continue
        else:
            classic = os.path.join(out, os.path.basename(path))
            if not os.path.exists(classic):
                subprocess.run(["qpdf", "--object-streams=disable", path, classic], check=True)
            path = classic
        render = [nimbo, "render", path, "--page", str(page), "--full-page", "--zoom", "156",
                  "-o", os.path.join(out, "nimbo.png")]
        peers = {
            "mutool": ["mutool", "draw", "-q", "-r", "150", "-o", os.path.join(out, "mutool.png"), path, str(page)],
            "pdftoppm": ["pdftoppm", "-r", "150", "-png", "-f", str(page), "-l", str(page), path,
                         os.path.join(out, "poppler")],
        }
        for mode, home in homes.items():
            ours = [{"HOME": home}] + render
            for name, peer in peers.items():
                timed(ours, cores)
                timed(peer, cores)
                cpu, wall, mine, theirs = [], [], [], []
                failed = 0
                for r in range(rounds):
                    if r % 2 == 0:
                        a = timed(ours, cores)
                        b = timed(peer, cores)
                    else:
                        b = timed(peer, cores)
                        a = timed(ours, cores)
                    if a is None or b is None:
                        failed += 1  # a failed run is told, not timed
                        continue
                    cpu.append(a[0] / b[0])
                    wall.append(a[1] / b[1])
                    mine.append(a[0])
                    theirs.append(b[0])
                if not cpu:
                    print(f"  {label:32} {mode:9} against {name:8}: every run failed")
                    continue
                print(f"  {label:32} {mode:9} against {name:8}: cpu {statistics.median(cpu):5.2f}x  "
                      f"wall {statistics.median(wall):5.2f}x  (cpu ms: ours {statistics.median(mine) * 1000:4.0f}, "
                      f"theirs {statistics.median(theirs) * 1000:4.0f})" +
                      (f"  {failed} failed run(s) left out" if failed else ""))


if __name__ == "__main__":
    main()
