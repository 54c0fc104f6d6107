#!/usr/bin/python3
"""Writes pattern.wmf: three rectangles filled by DIB pattern brushes
(META_DIBCREATEPATTERNBRUSH), as drawing programs of the 16-bit era shade
grey parts: a black-and-white 50 % dither, a sparse 25 % one and an
8-bit-per-pixel pattern of red and yellow stripes, each outlined by a
black pen, beside a plain solid-brush rectangle.

Usage: testdata/metafile/make_pattern.py [OUT]   (default pattern.wmf here)
"""
import os
import struct
import sys

import wmf_file


def record(function, body=b""):
    if len(body) % 2:
        body += b"\0"
    return struct.pack("<IH", 3 + len(body) // 2, function) + body


def words(*values):
    return b"".join(struct.pack("<h" if v < 0 else "<H", v) for v in values)


def dib(bits, palette, rows):
    """An 8 x 8 DIB: a 40-byte header, the palette (RGB triples) and rows of
    pixel bytes, each row padded to four bytes."""
    header = struct.pack("<IiiHHIIiiII", 40, 8, 8, 1, bits, 0, 0, 0, 0, len(palette), 0)
    table = b"".join(struct.pack("BBBB", b, g, r, 0) for r, g, b in palette)
    data = b"".join(row + b"\0" * (-len(row) % 4) for row in rows)
    return header + table + data


def pattern_brush(dib_bytes):
    # BS_DIBPATTERNPT with DIB_RGB_COLORS.
    return record(0x0142, words(5, 0) + dib_bytes)


def main():
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "pattern.wmf")
    black_white = [(0, 0, 0), (255, 255, 255)]
    half = dib(1, black_white, [bytes([0xAA if y % 2 else 0x55]) for y in range(8)])
    quarter = dib(1, black_white, [bytes([0x77 if y % 2 else 0xDD]) for y in range(8)])
    stripes = dib(8, [(255, 0, 0), (255, 255, 0)], [bytes([(x // 2) % 2 for x in range(8)]) for _ in range(8)])
    records = [
        record(0x0103, words(8)),                    # MM_ANISOTROPIC
        record(0x020B, words(0, 0)),                 # window origin
        record(0x020C, words(400, 1600)),            # window extent 1600 x 400
        record(0x02FA, words(0, 6, 0, 0, 0)),        # black pen 6 wide
        record(0x012D, words(0)),
        pattern_brush(half), record(0x012D, words(1)),
        record(0x041B, words(300, 350, 100, 50)),    # rectangle (50, 100)-(350, 300)
        pattern_brush(quarter), record(0x012D, words(2)),
        record(0x041B, words(300, 750, 100, 450)),
        pattern_brush(stripes), record(0x012D, words(3)),
        record(0x041B, words(300, 1150, 100, 850)),
        record(0x02FC, words(0, 0x8000, 0x0000, 0)),  # solid 0x008000 (green)
        record(0x012D, words(4)),
        record(0x041B, words(300, 1550, 100, 1250)),
    ]
    wmf_file.write(out, records, 5, 1600, 400)


if __name__ == "__main__":
    main()
