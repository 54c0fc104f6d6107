#!/usr/bin/python3
"""Writes a long text PDF in the manner of a library's user guide: 134 A4
pages set by ReportLab's page layout in the standard fonts only (none
embedded): Times-Roman body text with bold, italic and Courier words inside
the paragraphs, Helvetica-Bold headings, Courier code listings, bulleted
lists and small tables. Every paragraph line is a text object of its own
that selects its fonts again, as ReportLab writes them. The text comes from
a fixed seed, so that every run writes the same pages.

Usage: bench/make_text_guide.py OUTPUT.pdf  (needs python3-reportlab)
"""
import random
import sys

from reportlab.lib import colors
from reportlab.lib.pagesizes import A4
from reportlab.lib.styles import ParagraphStyle
from reportlab.lib.units import cm
from reportlab.platypus import (ListFlowable, ListItem, PageBreak, Paragraph, Preformatted, SimpleDocTemplate,
                                Spacer, Table, TableStyle)

PAGES = 134
WORDS = ("the document canvas drawing page frame flowable paragraph style font size leading colour table cell "
         "graphics string path line width object stream method class attribute value module report chart "
         "label axis data series template story build layout margin spacing bullet list image text run "
         "encoding character glyph width height origin transform rotate scale translate").split()


def sentence(rng, words):
    parts = []
    for _ in range(words):
        w = rng.choice(WORDS)
        r = rng.random()
        if r < 0.04:
            w = f"<b>{w}</b>"
        elif r < 0.08:
            w = f"<i>{w}</i>"
        elif r < 0.11:
            w = f'<font face="Courier">{w}()</font>'
        parts.append(w)
    text = " ".join(parts)
    return text[0].upper() + text[1:] + "."


def paragraph(rng):
    return " ".join(sentence(rng, rng.randint(8, 18)) for _ in range(rng.randint(3, 7)))


def code(rng):
    lines = []
    for _ in range(rng.randint(4, 10)):
        indent = "    " * rng.randint(0, 2)
        lines.append(f"{indent}c.{rng.choice(WORDS)}({rng.randint(0, 600)}, {rng.randint(0, 800)}, "
                     f"'{rng.choice(WORDS)}')")
    return "\n".join(lines)


def main():
    rng = random.Random(134)
    body = ParagraphStyle("body", fontName="Times-Roman", fontSize=10, leading=12, spaceBefore=3, spaceAfter=3)
    heading1 = ParagraphStyle("h1", fontName="Helvetica-Bold", fontSize=18, leading=22, spaceBefore=12,
                              spaceAfter=6)
    heading2 = ParagraphStyle("h2", fontName="Helvetica-Bold", fontSize=14, leading=18, spaceBefore=10,
                              spaceAfter=4)
    listing = ParagraphStyle("code", fontName="Courier", fontSize=8, leading=9.5, leftIndent=24,
                             backColor=colors.HexColor("#eeeeee"), spaceBefore=4, spaceAfter=4)
    contents = ParagraphStyle("toc", fontName="Times-Roman", fontSize=10, leading=12.5, leftIndent=12)
    story = [Paragraph("A Library for Pages: User Guide", heading1),
             Paragraph("<i>Version 3.6, generated text for benchmarks</i>", body),
             Paragraph("Table of contents", heading2)]
    for chapter in range(1, 19):
        story.append(Paragraph(f"<b>Chapter {chapter}</b> {sentence(rng, 5)[:-1]} "
                               f"<font face=\"Helvetica\">{chapter * 7}</font>", contents))
        for section in range(1, 3):
            story.append(Paragraph(f"{chapter}.{section} {sentence(rng, 6)[:-1]} . . . . . "
                                   f"{chapter * 7 + section}", contents))
    story.append(Paragraph(paragraph(rng), body))
    story.append(PageBreak())
    chapter = 0
    doc = SimpleDocTemplate(sys.argv[1], pagesize=A4, leftMargin=2 * cm, rightMargin=2 * cm, topMargin=2 * cm,
                            bottomMargin=2 * cm, title="User Guide", author="bench/make_text_guide.py",
                            pageCompression=1, invariant=1)

    def footer(canvas, document):
        canvas.saveState()
        canvas.setFont("Times-Roman", 9)
        canvas.drawCentredString(A4[0] / 2, 1.2 * cm, f"Page {document.page}")
        canvas.restoreState()

    # Chapters of sections until the story is long enough: about fifteen
    # flowables a page at these sizes.
    target = PAGES * 15.33
    while len(story) < target:
        chapter += 1
        story.append(Paragraph(f"Chapter {chapter}: {sentence(rng, 4)[:-1]}", heading1))
        for section in range(1, 6):
            if len(story) >= target:
                break
            story.append(Paragraph(f"{chapter}.{section} {sentence(rng, 5)[:-1]}", heading2))
            for _ in range(rng.randint(2, 4)):
                story.append(Paragraph(paragraph(rng), body))
            kind = rng.random()
            if kind < 0.4:
                story.append(Preformatted(code(rng), listing))
            elif kind < 0.7:
                story.append(ListFlowable([ListItem(Paragraph(sentence(rng, 10), body)) for _ in range(4)],
                                          bulletType="bullet", bulletFontName="Times-Roman"))
            else:
                rows = [[rng.choice(WORDS), str(rng.randint(0, 999)), sentence(rng, 4)] for _ in range(5)]
                table = Table([["Name", "Value", "Meaning"]] + rows, colWidths=[3 * cm, 2 * cm, 10 * cm])
                table.setStyle(TableStyle([("FONT", (0, 0), (-1, 0), "Helvetica-Bold", 9),
                                           ("FONT", (0, 1), (-1, -1), "Times-Roman", 9),
                                           ("GRID", (0, 0), (-1, -1), 0.5, colors.grey)]))
                story.append(table)
            story.append(Spacer(1, 4))
    doc.build(story, onFirstPage=footer, onLaterPages=footer)
    print(f"{sys.argv[1]}: {doc.page} pages")


if __name__ == "__main__":
    main()
