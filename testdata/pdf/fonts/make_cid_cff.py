#!/usr/bin/python3
"""Writes cid-cff.pdf: a composite font (Type0, Identity-H) whose
descendant is a CID-keyed CFF program (FontFile3 of Subtype CIDFontType0C)
of two Font DICTs: CID 1 a square, CID 9 a triangle, CID 10 a bar (CIDs
whose keys would be the control characters 10 and 11), shown as
<0001 0009 000A>.

    /usr/bin/python3 make_cid_cff.py cid-cff.pdf
"""

import struct
import sys


def num(v):
    if -107 <= v <= 107:
        return bytes([v + 139])
    if 108 <= v <= 1131:
        v -= 108
        return bytes([247 + (v >> 8), v & 255])
    if -1131 <= v <= -108:
        v = -v - 108
        return bytes([251 + (v >> 8), v & 255])
    return b"\x1c" + struct.pack(">h", v)


def int32(v):
    return b"\x1d" + struct.pack(">i", v)


def index(items):
    if not items:
        return b"\x00\x00"
    out = struct.pack(">HB", len(items), 4)
    offset = 1
    out += struct.pack(">I", offset)
    for i in items:
        offset += len(i)
        out += struct.pack(">I", offset)
    return out + b"".join(items)


def path(*points):
    # rmoveto to the first point, rlineto through the others, endchar.
    out = num(points[0][0]) + num(points[0][1]) + b"\x15"
    x, y = points[0]
    for px, py in points[1:]:
        out += num(px - x) + num(py - y) + b"\x05"
        x, y = px, py
    return out + b"\x0e"


def cff():
    glyphs = [b"\x0e",
              path((100, 0), (600, 0), (600, 500), (100, 500)),
              path((100, 0), (600, 0), (350, 600)),
              path((300, -100), (400, -100), (400, 700), (300, 700))]
    cids = [0, 1, 9, 10]
    charset = b"\x00" + b"".join(struct.pack(">H", c) for c in cids[1:])
    fdselect = b"\x00" + bytes([0, 0, 1, 1])
    privates = [num(700) + b"\x14", num(400) + b"\x14"]  # defaultWidthX

    def layout(offsets):
        top = (num(391) + num(392) + num(0) + b"\x0c\x1e" + int32(offsets["charset"]) + b"\x0f" +
               int32(offsets["charstrings"]) + b"\x11" + int32(offsets["fdarray"]) + b"\x0c\x24" +
               int32(offsets["fdselect"]) + b"\x0c\x25")
        fds = [int32(len(p)) + int32(offsets["private%d" % i]) + b"\x12" for i, p in enumerate(privates)]
        parts = [("header", b"\x01\x00\x04\x04"), ("names", index([b"CIDTest"])), ("top", index([top])),
                 ("strings", index([b"Adobe", b"Identity"])), ("gsubrs", index([])),
                 ("charset", charset), ("charstrings", index(glyphs)), ("fdarray", index(fds)),
                 ("private0", privates[0]), ("private1", privates[1]), ("fdselect", fdselect)]
        out, where = b"", {}
        for name, data in parts:
            where[name] = len(out)
            out += data
        return out, where

    data, where = layout({k: 0 for k in ("charset", "charstrings", "fdarray", "fdselect", "private0", "private1")})
    data, again = layout(where)
    assert again == where
    return data


def pdf(out):
    program = cff()
    content = b"BT /F1 72 Tf 72 300 Td <000100090000000A> Tj ET"
    objects = [
        b"<< /Type /Catalog /Pages 2 0 R >>",
        b"<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 400 500] /Contents 4 0 R "
        b"/Resources << /Font << /F1 5 0 R >> >> >>",
        b"<< /Length %d >>\nstream\n" % len(content) + content + b"\nendstream",
        b"<< /Type /Font /Subtype /Type0 /BaseFont /CIDTest /Encoding /Identity-H /DescendantFonts [6 0 R] >>",
        b"<< /Type /Font /Subtype /CIDFontType0 /BaseFont /CIDTest /CIDSystemInfo << /Registry (Adobe) "
        b"/Ordering (Identity) /Supplement 0 >> /FontDescriptor 7 0 R /DW 700 /W [9 [400 400]] >>",
        b"<< /Type /FontDescriptor /FontName /CIDTest /Flags 4 /FontBBox [0 -100 700 700] /ItalicAngle 0 "
        b"/Ascent 700 /Descent -100 /CapHeight 700 /StemV 80 /FontFile3 8 0 R >>",
        b"<< /Subtype /CIDFontType0C /Length %d >>\nstream\n" % len(program) + program + b"\nendstream",
    ]
    data = b"%PDF-1.4\n%\xe2\xe3\xcf\xd3\n"
    offsets = []
    for i, o in enumerate(objects):
        offsets.append(len(data))
        data += b"%d 0 obj\n" % (i + 1) + o + b"\nendobj\n"
    xref = len(data)
    data += b"xref\n0 %d\n0000000000 65535 f \n" % (len(objects) + 1)
    for o in offsets:
        data += b"%010d 00000 n \n" % o
    data += b"trailer\n<< /Size %d /Root 1 0 R >>\nstartxref\n%d\n%%%%EOF\n" % (len(objects) + 1, xref)
    with open(out, "wb") as f:
        f.write(data)


pdf(sys.argv[1])
