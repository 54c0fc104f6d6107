#!/usr/bin/python3
"""Writes updatecp.wmf: a small formula picture whose text pieces are placed
the way equation editors write them: each piece is moved to with META_MOVETO
and written by META_EXTTEXTOUT at (0, 0) under the text alignment
TA_UPDATECP | TA_BASELINE, so only the current position says where it goes.
A fraction bar and a square-root sign are drawn as lines.

Usage: testdata/metafile/make_updatecp.py [OUT]   (default updatecp.wmf here)
"""
import os
import struct
import sys

import wmf_file


def record(function, words=(), tail=b""):
    body = b"".join(struct.pack("<h" if w < 0 else "<H", w) for w in words) + tail
    if len(body) % 2:
        body += b"\0"
    return struct.pack("<IH", 3 + len(body) // 2, function) + body


def font(height, face, italic=0):
    name = face.encode("latin-1") + b"\0"
    name += b"\0" * (32 - len(name))
    # height, width, escapement, orientation, weight; italic, underline,
    # strike-out, charset; precisions, quality, pitch; face name.
    return record(0x02FB, (-height, 0, 0, 0, 400), bytes([italic, 0, 0, 0, 0, 0, 0, 0]) + name)


def text_at(x, y, s):
    data = s.encode("latin-1")
    # EXTTEXTOUT at (0, 0): the position comes from the MOVETO before it.
    return record(0x0214, (y, x)) + record(0x0A32, (0, 0, len(data), 0), data)


def main():
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "updatecp.wmf")
    records = [
        record(0x0103, (8,)),              # MM_ANISOTROPIC
        record(0x020B, (0, 0)),            # window origin
        record(0x020C, (600, 1600)),       # window extent 1600 x 600
        record(0x012E, (0x19,)),           # TA_UPDATECP | TA_BASELINE
        record(0x0209, (0, 0)),            # black text
        font(160, "Times New Roman", italic=1),
        record(0x012D, (0,)),
        text_at(60, 340, "t"),
        font(160, "Times New Roman"),
        record(0x012D, (1,)),
        text_at(200, 340, "="),
        text_at(500, 250, "2h"),
        text_at(520, 480, "g"),
        text_at(760, 340, "="),
        text_at(940, 340, "4 s"),
        record(0x02FA, (0, 8, 0, 0, 0)),   # black pen 8 wide
        record(0x012D, (2,)),
        # Fraction bar and the root sign over it.
        record(0x0214, (290, 460)), record(0x0213, (290, 680)),
        record(0x0214, (330, 340)), record(0x0213, (400, 380)), record(0x0213, (120, 440)),
        record(0x0213, (120, 700)),
    ]
    wmf_file.write(out, records, 3, 1600, 600)


if __name__ == "__main__":
    main()
