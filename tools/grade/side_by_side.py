#!/usr/bin/python3
"""Renders page 1 of documents with nimbo and with a peer, side by side.

For grading by eye: every document given (files, or the documents in the
folders given) is rendered at 96 dots per inch by `nimbo render --full-page`
and by a peer (pdftoppm for PDF files; LibreOffice's PDF conversion, then
pdftoppm, for Word, Excel, PowerPoint, metafiles and the rest). Both pictures
are scaled to one width and written beside each other, nimbo's on the left,
as OUT/NAME.png, with the share of pixels that differ by more than a fuzz of
15 % (ImageMagick's compare) as a rough figure of how far they part. Prints a
line per document and writes OUT/grades.tsv (name, nimbo's outcome, the
peer's, the differing share), then the counts: rendered, refused cleanly
(nimbo said why and exited 1), failed otherwise (a crash, a sanitizer report,
a time-out), and how many the peer could not show either.

Usage: tools/grade/side_by_side.py [--nimbo PATH] [--width PIXELS]
           [--jobs N] [--timeout SECONDS] OUT FILE-OR-FOLDER...
Needs: pdftoppm (poppler-utils), soffice (LibreOffice), ImageMagick.
"""

import argparse
import concurrent.futures
import os
import shutil
import subprocess
import sys
import tempfile

DOCUMENT_ENDINGS = (".pdf", ".doc", ".xls", ".ppt", ".wmf", ".emf", ".rtf", ".txt", ".html", ".htm",
                    ".png", ".jpg", ".jpeg", ".gif", ".bmp")


def documents(paths):
    for path in paths:
        if os.path.isdir(path):
            for name in sorted(os.listdir(path)):
                if name.lower().endswith(DOCUMENT_ENDINGS):
                    yield os.path.join(path, name)
        else:
            yield path


def run(args, timeout, **kwargs):
    try:
        return subprocess.run(args, capture_output=True, timeout=timeout, **kwargs)
    except subprocess.TimeoutExpired:
        return None


def render_ours(nimbo, document, out, timeout):
    """(outcome, picture path or None): outcome is "rendered", "refused: ..." or "failed: ..."."""
    done = run([nimbo, "render", document, "--page", "1", "--full-page", "-o", out], timeout)
    if done is None:
        return "failed: timed out", None
    err = done.stderr.decode("utf-8", "replace")
    if "Sanitizer" in err or "runtime error" in err:
        return "failed: sanitizer report", None
    if done.returncode == 0 and os.path.exists(out):
        return "rendered", out
    if done.returncode == 1:
        return "refused: " + (err.strip().splitlines() or ["(no message)"])[-1][:160], None
    return "failed: exit %d" % done.returncode, None


def peer_pdfs(documents_list, work, timeout):
    """The PDF of each non-PDF document, converted by LibreOffice in one run."""
    office = [d for d in documents_list if not d.lower().endswith(".pdf")]
    pdfs = {}
    if office and shutil.which("soffice"):
        profile = os.path.join(work, "profile")
        outdir = os.path.join(work, "pdf")
        os.makedirs(outdir, exist_ok=True)
        # One process converts them all; its own profile keeps the user's away.
        for start in range(0, len(office), 40):
            part = office[start:start + 40]
            run(["soffice", "-env:UserInstallation=file://" + profile, "--headless", "--convert-to", "pdf",
                 "--outdir", outdir, *part], timeout * len(part), env=dict(os.environ, HOME=work))
        for document in office:
            pdf = os.path.join(outdir, os.path.splitext(os.path.basename(document))[0] + ".pdf")
            if os.path.exists(pdf):
                pdfs[document] = pdf
    for document in documents_list:
        if document.lower().endswith(".pdf"):
            pdfs[document] = document
    return pdfs


def render_peer(pdf, out, timeout):
    if pdf is None:
        return "no PDF from the peer", None
    stem = out[: -len(".png")]
    done = run(["pdftoppm", "-r", "96", "-f", "1", "-l", "1", "-singlefile", "-png", pdf, stem], timeout)
    if done is None or done.returncode != 0 or not os.path.exists(out):
        return "the peer failed", None
    return "rendered", out


def side_by_side(ours, peer, width, out):
    """Writes the pair and returns the share of differing pixels (or None)."""
    scratch = out + ".pair"
    os.makedirs(scratch, exist_ok=True)
    a = os.path.join(scratch, "a.png")
    b = os.path.join(scratch, "b.png")
    heights = []
    for picture, target in ((ours, a), (peer, b)):
        if picture:
            args = [picture, "-resize", "%dx" % width, "-background", "white", "-flatten"]
        else:
            args = ["-size", "%dx%d" % (width, width * 4 // 3), "xc:white"]
        subprocess.run(["convert", *args, target], capture_output=True)
        size = subprocess.run(["identify", "-format", "%h", target], capture_output=True, text=True)
        heights.append(int(size.stdout or "0"))
    height = max(heights + [1])
    for target in (a, b):
        subprocess.run(["convert", target, "-background", "white", "-gravity", "north", "-extent",
                        "%dx%d" % (width, height), target], capture_output=True)
    share = None
    if ours and peer:
        compared = subprocess.run(["compare", "-metric", "AE", "-fuzz", "15%", a, b, "null:"],
                                  capture_output=True, text=True)
        try:
            share = float(compared.stderr.split()[0]) / (width * height)
        except (ValueError, IndexError):
            share = None
    subprocess.run(["convert", a, b, "+append", out], capture_output=True)
    shutil.rmtree(scratch, ignore_errors=True)
    return share


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--nimbo", default=os.path.join(os.path.dirname(__file__), "..", "..", "build", "release",
                                                        "tools", "nimbo", "nimbo"))
    parser.add_argument("--width", type=int, default=600)
    parser.add_argument("--jobs", type=int, default=os.cpu_count() or 2)
    parser.add_argument("--timeout", type=int, default=120)
    parser.add_argument("out")
    parser.add_argument("paths", nargs="+")
    options = parser.parse_args()
    os.makedirs(options.out, exist_ok=True)
    found = list(documents(options.paths))
    with tempfile.TemporaryDirectory() as work:
        pdfs = peer_pdfs(found, work, options.timeout)

        def grade(document):
            name = os.path.basename(document)
            ours_png = os.path.join(work, name + ".ours.png")
            peer_png = os.path.join(work, name + ".peer.png")
            ours_outcome, ours = render_ours(options.nimbo, document, ours_png, options.timeout)
            peer_outcome, peer = render_peer(pdfs.get(document), peer_png, options.timeout)
            share = side_by_side(ours, peer, options.width, os.path.join(options.out, name + ".png"))
            return name, ours_outcome, peer_outcome, share

        with concurrent.futures.ThreadPoolExecutor(max_workers=options.jobs) as pool:
            rows = list(pool.map(grade, found))
    counts = {"rendered": 0, "refused": 0, "failed": 0, "peer shows nothing": 0}
    with open(os.path.join(options.out, "grades.tsv"), "w", encoding="utf-8") as table:
        table.write("document\tnimbo\tpeer\tdiffering pixels\n")
        for name, ours_outcome, peer_outcome, share in rows:
            figure = "" if share is None else "%.1f%%" % (100 * share)
            table.write("%s\t%s\t%s\t%s\n" % (name, ours_outcome, peer_outcome, figure))
            print("%-40s %-12s %-10s %s" % (name[:40], ours_outcome.split(":")[0], peer_outcome.split(" ")[0],
                                            figure))
            counts[ours_outcome.split(":")[0]] += 1
            if peer_outcome != "rendered":
                counts["peer shows nothing"] += 1
    print("%d documents: %d rendered, %d refused cleanly, %d failed; the peer showed nothing for %d" %
          (len(rows), counts["rendered"], counts["refused"], counts["failed"], counts["peer shows nothing"]))
    return 1 if counts["failed"] else 0


if __name__ == "__main__":
    sys.exit(main())
