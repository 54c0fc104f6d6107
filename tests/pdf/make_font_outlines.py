#!/usr/bin/python3
"""Writes testdata/pdf/fonts/*.outlines: the outlines that fontTools draws
for a few glyphs of Debian's fonts-urw-base35, from the Type 1 programs
(.t1) and from the CFF tables of the OpenType files (.otf). The PDF font
program tests compare the outlines of their own Type 1 and CFF readers with
these, point for point.

One line per glyph: the glyph name, its advance width, then the path as
M x y / L x y / C x1 y1 x2 y2 x3 y3 / Z in absolute font units. Glyphs
built from two others (seac and the accent form of endchar) are left out:
the readers keep them empty or as references.

    /usr/bin/python3 tests/pdf/make_font_outlines.py
"""

import os

from fontTools.pens.recordingPen import RecordingPen
from fontTools.t1Lib import T1Font
from fontTools.ttLib import TTFont

T1_DIR = "/usr/share/fonts/type1/urw-base35"
OTF_DIR = "/usr/share/fonts/opentype/urw-base35"
OUT = os.path.join(os.path.dirname(__file__), "..", "..", "testdata", "pdf", "fonts")

FONTS = ["NimbusSans-Regular", "NimbusRoman-Italic", "C059-Bold", "URWGothic-Book", "Z003-MediumItalic"]
GLYPHS = ["A", "a", "g", "S", "ampersand", "eight", "at", "Q", "fi", "percent", "exclam", "zero"]


def fmt(v):
    return "%g" % v


def path_text(pen):
    out = []
    for op, args in pen.value:
        if op == "moveTo":
            out.append("M " + " ".join(fmt(c) for c in args[0]))
        elif op == "lineTo":
            out.append("L " + " ".join(fmt(c) for c in args[0]))
        elif op == "curveTo":
            out.append("C " + " ".join(fmt(c) for p in args for c in p))
        elif op in ("closePath", "endPath"):
            out.append("Z")
        else:
            raise ValueError(op)
    return " ".join(out)


def type1(name):
    font = T1Font(os.path.join(T1_DIR, name + ".t1"))
    font.parse()
    glyphs = font.getGlyphSet()
    lines = []
    for g in GLYPHS:
        if g not in glyphs:
            continue
        cs = font["CharStrings"][g]
        cs.decompile()
        if "seac" in cs.program:
            continue
        pen = RecordingPen()
        glyphs[g].draw(pen)
        lines.append("%s %s %s" % (g, fmt(glyphs[g].width), path_text(pen)))
    return lines


def cff(name):
    font = TTFont(os.path.join(OTF_DIR, name + ".otf"))
    top = font["CFF "].cff.topDictIndex[0]
    lines = []
    for g in GLYPHS:
        if g not in top.CharStrings:
            continue
        cs = top.CharStrings[g]
        cs.decompile()
        if "endchar" in cs.program and len([x for x in cs.program[:cs.program.index("endchar")]
                                            if not isinstance(x, str)]) >= 4 and "rmoveto" not in cs.program:
            continue
        pen = RecordingPen()
        cs.draw(pen)
        lines.append("%s %s %s" % (g, fmt(cs.width), path_text(pen)))
    return lines


def main():
    for name in FONTS:
        for kind, lines in (("t1", type1(name)), ("cff", cff(name))):
            with open(os.path.join(OUT, "%s.%s.outlines" % (name, kind)), "w") as f:
                f.write("\n".join(lines) + "\n")


main()
