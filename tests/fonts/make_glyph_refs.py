#!/usr/bin/python3
# Writes reference renderings of short runs for the glyph painting tests:
# each run's glyph outlines are read with fontTools and filled by cairo (an
# A8 surface: the coverage) at the pixel origins the engine's integer run
# arithmetic gives, so that only the rasterisation differs. Writes ID.pgm per
# case and cases.txt (id|font|face|points|dpi|width|height|ox|oy|text as
# UTF-8 hex).
# Usage: make_glyph_refs.py OUTDIR
import os
import sys

import cairo
from fontTools.pens.basePen import BasePen
from fontTools.ttLib import TTFont

OUT = sys.argv[1]
os.makedirs(OUT, exist_ok=True)

D = "/usr/share/fonts/truetype/"
CASES = [
    # id, font file, face, points, dpi, width, height, origin x, origin y, text
    ("latin12", D + "dejavu/DejaVuSans.ttf", 0, 12, 96, 200, 24, 3, 6, "Hamburgefonstiv 0123"),
    ("latin40", D + "dejavu/DejaVuSans.ttf", 0, 40, 72, 160, 56, 4, 12, "Qg&@"),
    ("accents", D + "dejavu/DejaVuSerif.ttf", 0, 20, 96, 200, 40, 2, 10, "\u00c9\u00e8\u00e7\u00f1 \u00df\u00f8\u00c5"),
    ("italic", D + "liberation2/LiberationSerif-Italic.ttf", 0, 30, 96, 220, 56, 4, 14, "fifty"),
    ("thai", D + "tlwg/Garuda.ttf", 0, 24, 96, 160, 56, 4, 18, "\u0e2a\u0e27\u0e31\u0e2a\u0e14\u0e35"),
    ("cjk", D + "wqy/wqy-microhei.ttc", 0, 24, 96, 120, 44, 2, 10, "\u65e5\u672c\u8a9e"),
    ("tiny", D + "dejavu/DejaVuSans.ttf", 0, 6, 96, 60, 14, 1, 3, "text"),
]


class CairoPen(BasePen):
    def __init__(self, glyphs, cr, k, ox, top):
        super().__init__(glyphs)
        self.cr, self.k, self.ox, self.top = cr, k, ox, top

    def p(self, pt):
        return self.ox + pt[0] * self.k, self.top - pt[1] * self.k

    def _moveTo(self, pt):
        self.cr.move_to(*self.p(pt))

    def _lineTo(self, pt):
        self.cr.line_to(*self.p(pt))

    def _curveToOne(self, a, b, c):
        self.cr.curve_to(*self.p(a), *self.p(b), *self.p(c))

    def _closePath(self):
        self.cr.close_path()


def to_pixels(v, res, units):
    num = v * res + units // 2
    return num // units if num >= 0 else -((-num + units - 1) // units)


def mul_fixed(a, b):
    return (a * b) >> 16


lines = []
for cid, path, face, points, dpi, width, height, ox, oy, text in CASES:
    tt = TTFont(path, fontNumber=face)
    upem = tt["head"].unitsPerEm
    cmap = tt.getBestCmap()
    hmtx = tt["hmtx"]
    glyphs = tt.getGlyphSet()
    size = points * 65536
    scale = (size + 9) // 18
    units = (upem << 18) // scale  # design units per inch at this size
    # The run's origin in 1/65536 inch, as the test passes it.
    tx, ty = ox * 65536 // dpi, oy * 65536 // dpi
    surface = cairo.ImageSurface(cairo.FORMAT_A8, width, height)
    cr = cairo.Context(surface)
    cr.set_source_rgba(0, 0, 0, 1)
    k = points / 72 * dpi / upem
    pen = 0
    for ch in text:
        name = cmap[ord(ch)]
        advance = hmtx[name][0] * 16384 // upem
        step = mul_fixed(advance, scale)
        if ch != " ":
            x = mul_fixed(tx, units) + mul_fixed(pen, units)
            y = mul_fixed(ty, units)
            px, py = to_pixels(x, dpi, units), to_pixels(y, dpi, units)
            glyphs[name].draw(CairoPen(glyphs, cr, k, px, height - py))
            cr.fill()
        pen += step
    surface.flush()
    stride = surface.get_stride()
    data = bytes(surface.get_data())
    with open(os.path.join(OUT, cid + ".pgm"), "wb") as f:
        f.write(b"P5\n%d %d\n255\n" % (width, height))
        for r in range(height):
            f.write(data[r * stride:r * stride + width])
    lines.append("|".join(str(v) for v in (cid, path, face, points, dpi, width, height, ox, oy,
                                            text.encode("utf-8").hex())))

with open(os.path.join(OUT, "cases.txt"), "w") as f:
    f.write("\n".join(lines) + "\n")
