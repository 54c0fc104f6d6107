#!/usr/bin/python3
# Writes objects-biff5.xls: an Excel 5/95 (BIFF5) workbook laid out record by
# record, as no tool at hand writes drawing objects in that format any more:
# one sheet of a few numbers, an embedded chart (an OBJ record of type 5, its
# chart substream after it: a chart whose area is filled green) anchored
# over columns C to F and rows 2 to 12, a picture object (type 8) with its
# IMDATA, a chart object whose substream is missing, and a line object
# (type 1): the last three this reader keeps unshown. The compound file comes from tests/office/make_compound.py.
# Run: python3 objects_biff5.py objects-biff5.xls
import os
import struct
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "../../../tests/office"))
from make_compound import build  # noqa: E402


def rec(kind, body=b""):
    return struct.pack("<HH", kind, len(body)) + body


def bof(kind):
    return rec(0x0809, struct.pack("<HHHH", 0x0500, kind, 0x0DBB, 0x07CC))


def font(name):
    body = struct.pack("<HHHHHBBBB", 200, 0, 0x7FFF, 400, 0, 0, 0, 0, 0)
    return rec(0x0031, body + bytes([len(name)]) + name.encode("latin-1"))


def xf(style):
    return rec(0x00E0, struct.pack("<HHH", 0, 0, 0xFFF5 if style else 0x0001) + bytes(10))


def number(row, column, value):
    return rec(0x0203, struct.pack("<HHHd", row, column, 15, value))


def obj(kind, ident, anchor):
    # Object count, type, id, flags, the anchor (left column and offset, top
    # row and offset, right column and offset, bottom row and offset), the
    # macro formula's length, six option bytes.
    return rec(0x005D, struct.pack("<IHHH8HH", 1, kind, ident, 0x0014, *anchor, 0) + bytes(6))


def chart():
    out = bof(0x0020)
    out += rec(0x1002, struct.pack("<iiii", 0, 0, 288 << 16, 216 << 16))  # CHART, points
    out += rec(0x1033)  # BEGIN
    out += rec(0x1032, struct.pack("<HH", 0, 3))  # FRAME
    out += rec(0x1033)
    out += rec(0x1007, struct.pack("<BBBBHHH", 0, 0, 0, 0, 0, 0, 0))  # LINEFORMAT: black, solid
    out += rec(0x100A, struct.pack("<BBBBBBBBHH", 0x33, 0x99, 0x66, 0, 255, 255, 255, 0, 1, 0))  # AREAFORMAT
    out += rec(0x1034)  # END
    out += rec(0x1034)
    return out + rec(0x000A)


globals_ = bof(0x0005) + b"".join(font("Arial") for _ in range(5))
globals_ += b"".join(xf(i < 15) for i in range(16))
sheet = bof(0x0010)
sheet += rec(0x0000, struct.pack("<HHHHH", 0, 4, 0, 2, 0))  # DIMENSIONS
for r, (a, b) in enumerate([(10, 30), (40, 25), (50, 15), (20, 35)]):
    sheet += number(r, 0, a) + number(r, 1, b)
sheet += obj(5, 1, (2, 0, 1, 0, 6, 0, 12, 0)) + chart()
sheet += obj(8, 2, (7, 0, 1, 0, 8, 0, 4, 0))
sheet += rec(0x007F, struct.pack("<HHI", 9, 1, 16) + bytes(range(16)))  # IMDATA: a bitmap's first bytes
sheet += obj(5, 3, (7, 0, 6, 0, 9, 0, 10, 0))  # no substream follows
sheet += obj(1, 4, (0, 0, 6, 0, 2, 512, 8, 0))
sheet += rec(0x000A)
name = b"Objects"
boundsheet_size = 4 + 4 + 2 + 1 + len(name)
position = len(globals_) + boundsheet_size + 4
stream = globals_ + rec(0x0085, struct.pack("<IHB", position, 0, len(name)) + name) + rec(0x000A) + sheet
with open(sys.argv[1] if len(sys.argv) > 1 else "objects-biff5.xls", "wb") as f:
    f.write(build([("Book", stream)])[0])
